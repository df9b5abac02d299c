// The strip's tile workers: every tile of a batch handed over once with its
// index, a new batch dropping the waiting work of the last, and workers that
// stop with their owner even while work waits.
#include "thumbs/TileWorkers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "imaging/file/FI_Image.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

class TileWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        TBitmap32 b(64, 48);
        b.Fill(0xFF336699u);
        TFI_Image image;
        ASSERT_TRUE(image.AssignBitmap32(&b));
        png = dir.filePath(QStringLiteral("a.png")).toStdString();
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(png, FormatPNG, 0)));
        options.Side = 32;
        options.ReadCache = options.WriteCache = false;
    }

    // Collects what the workers hand over.
    struct TInbox {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<TTileWorkers::TResult> results;
        TTileWorkers::TDone Done() {
            return [this](TTileWorkers::TResult&& r) {
                std::lock_guard lock(mutex);
                results.push_back(std::move(r));
                arrived.notify_all();
            };
        }
        // Waits (bounded) until `count` results of the batch are in.
        std::vector<TTileWorkers::TResult> Batch(std::uint64_t batch, std::size_t count) {
            std::unique_lock lock(mutex);
            arrived.wait_for(lock, std::chrono::seconds(60),
                             [&] { return Of(batch).size() >= count; });
            return Of(batch);
        }
        std::vector<TTileWorkers::TResult> Of(std::uint64_t batch) {
            std::vector<TTileWorkers::TResult> out;
            for (const auto& r : results)
                if (r.Batch == batch) out.push_back({r.Batch, r.Index, {}, r.Status});
            return out;
        }
    };

    QTemporaryDir dir;
    std::string png;
    TTileOptions options;
};

TEST_F(TileWorkersTest, EveryTileOfABatchArrivesOnceWithItsIndex) {
    TInbox inbox;
    TTileWorkers workers(2, inbox.Done());
    const std::string missing = dir.filePath(QStringLiteral("missing.png")).toStdString();
    const std::vector<std::string> files = {png, missing, png, png, missing, png};
    const std::uint64_t batch = workers.Start(files, options);
    EXPECT_NE(batch, 0u);
    const auto results = inbox.Batch(batch, files.size());
    ASSERT_EQ(results.size(), files.size());
    std::set<int> seen;
    for (const auto& r : results) {
        EXPECT_TRUE(seen.insert(r.Index).second) << "index " << r.Index << " twice";
        ASSERT_GE(r.Index, 0);
        ASSERT_LT(r.Index, static_cast<int>(files.size()));
        // A missing file fails with its reason; a picture makes a tile.
        EXPECT_EQ(r.Status.Ok(), files[static_cast<std::size_t>(r.Index)] == png) << r.Index;
        if (!r.Status.Ok()) EXPECT_EQ(r.Status.Code, TStatusCode::CannotRead);
    }
}

TEST_F(TileWorkersTest, ANewBatchDropsTheWorkTheLastOneHadNotStarted) {
    TInbox inbox;
    TTileWorkers workers(2, inbox.Done());
    const std::vector<std::string> many(200, png);
    const std::uint64_t first = workers.Start(many, options);
    const std::uint64_t second = workers.Start({png, png}, options);
    EXPECT_NE(first, second);
    ASSERT_EQ(inbox.Batch(second, 2).size(), 2u);
    // At most the tiles being made when the second batch came: one per worker
    // (and whatever was done before it).
    std::lock_guard lock(inbox.mutex);
    EXPECT_LT(inbox.Of(first).size(), many.size());
}

TEST_F(TileWorkersTest, WorkersStopWithTheirOwnerWhileWorkWaits) {
    TInbox inbox;
    std::size_t handed = 0;
    {
        TTileWorkers workers(2, inbox.Done());
        workers.Start(std::vector<std::string>(500, png), options);
    }
    // Nothing is handed over once the owner is gone.
    {
        std::lock_guard lock(inbox.mutex);
        handed = inbox.results.size();
    }
    EXPECT_LT(handed, 500u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(inbox.mutex);
    EXPECT_EQ(inbox.results.size(), handed);
}

}  // namespace
}  // namespace pv
