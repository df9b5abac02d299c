/*
 * Checks the download-time text against worked rows. Also checks the weight search's answers and
 * the exact qualities it measures, using a fake encoder that records each call.
 */
#include "export/JpegWeight.h"

#include <gtest/gtest.h>

#include <vector>

namespace pv {
namespace {

TEST(DownloadTime, RoundsHalvesToEven) {
    struct Row {
        std::int64_t kb;
        double rate;
        const char* text;
    };
    // 25200 KB at 56 kbit/s is exactly 3600 s, the first row to show hours; 26000 KB gives 3714.29
    // s, which is 1h1m54s.
    const Row rows[] = {
        {100, 56, "0m14s"},    {100, 512, "0m2s"},     {32, 56, "0m5s"},
        {32, 512, "0m0s"},  // 0.5 s goes to the even 0
        {500, 56, "1m11s"},    {500, 512, "0m8s"},     {3072, 56, "7m19s"},
        {3072, 512, "0m48s"},  {2, 56, "0m0s"},        {0, 56, "0m0s"},
        {25200, 56, "1h0m0s"}, {26000, 56, "1h1m54s"}, {100, 0, "0m0s"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FormatDownloadTime(row.kb, row.rate), row.text) << row.kb << " @ " << row.rate;
    }
}

// An encoder whose size falls by a fixed amount per quality step.
struct FakeEncoder {
    std::int64_t sizeAt100;
    std::int64_t perQuality;
    std::vector<int> tried;
    std::int64_t operator()(int q) {
        tried.push_back(q);
        // Linear in q: with 200 KiB at 100 and 1 KiB per step, quality 60 gives 160 KiB.
        return sizeAt100 - (100 - q) * perQuality;
    }
};

TEST(QualityForWeight, StepsDownByFiveFrom75) {
    struct Row {
        const char* name;
        std::int64_t weightKb;
        int expected;
        std::vector<int> tried;
    };
    // Size at quality q: 100 KiB + q KiB, so 175 KiB at 75 and 110 KiB at 10.
    const Row rows[] = {
        {"already under at 75", 500, 75, {75}},
        {"exactly the size at 75", 175, 75, {75}},
        {"first fit on the way down", 160, 60, {75, 70, 65, 60}},
        {"fits exactly at 10", 110, 10, {75, 70, 65, 60, 55, 50, 45, 40, 35, 30, 25, 20, 15, 10}},
        {"below the size at 10", 109, -1, {75, 70, 65, 60, 55, 50, 45, 40, 35, 30, 25, 20, 15, 10}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh encoder for each row, so tried lists only that row's calls.
        FakeEncoder encoder{200 * 1024, 1024, {}};
        // std::ref makes the std::function call this encoder instead of its own copy, so tried
        // fills here.
        const int q = FindQualityForWeight(std::ref(encoder), row.weightKb, 75);
        EXPECT_EQ(q, row.expected);
        EXPECT_EQ(encoder.tried, row.tried);
    }
}

TEST(QualityForWeight, AStartBelowTenFails) {
    FakeEncoder encoder{10, 0, {}};
    EXPECT_EQ(FindQualityForWeight(std::ref(encoder), 100, 5), -1);
    // A start below 10 returns before sizeAt is called even once.
    EXPECT_TRUE(encoder.tried.empty());
}

}  // namespace
}  // namespace pv
