// Every writer of the core meets a full disk: the failure is reported with the
// system's reason, no partial or empty file is left, and a file that was
// there before is unchanged.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "base/AtomicFile.h"
#include "export/SaveOutput.h"
#include "imaging/file/FI_Image.h"
#include "script/uScriptFile.h"
#include "testsupport/core/TestFilesystem.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted so comparisons do not depend on directory order. ".filler" is skipped so only files a
// writer could have left are counted.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != ".filler") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Noise compresses badly, so even PNG needs several megabytes for it.
TBitmap32 Noise(int w, int h) {
    TBitmap32 b(w, h);
    // A fixed seed gives the same noise every run.
    std::mt19937 rng(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(rng() & 255, rng() & 255, rng() & 255));
    return b;
}

struct Writer {
    const char* name;
    const char* file;
    // Writes to path; answers success and leaves the reason in why.
    std::function<bool(const std::string& path, std::string& why)> write;
};

class DiskFull : public ::testing::Test {
protected:
    void SetUp() override {
        // A single 1600 by 1200 noise picture is shared by the three image writers.
        const TBitmap32 pixels = Noise(1600, 1200);
        ASSERT_TRUE(image_.AssignBitmap32(&pixels));
    }
    // The fault is cleared here too, so a test that stops at a failed assertion cannot leave it
    // armed for later tests.
    void TearDown() override { SetWriteFaultForTesting(-1, 0); }

    std::vector<Writer> Writers() {
        // Wraps one format into a Writer that goes through SaveOutput and hands back the status
        // detail as the reason.
        auto save = [this](TOutputFormat format) {
            return [this, format](const std::string& path, std::string& why) {
                TJpegOption option;
                option.Quality = 95;
                const TStatus status = SaveOutput(image_, path, format, option);
                why = status.Detail;
                return status.Ok();
            };
        };
        return {
            {"JPEG", "out.jpg", save(TOutputFormat::Jpeg)},
            {"PNG", "out.png", save(TOutputFormat::Png)},
            {"BMP", "out.bmp", save(TOutputFormat::Bmp)},
            {"script file", "set.tvxScript",
             [](const std::string& path, std::string& why) {
                 std::vector<std::unique_ptr<TImageScript>> images;
                 // Two thousand entries make the script file large, so its write reaches the fault
                 // like the images do.
                 for (int i = 0; i < 2000; ++i) {
                     images.push_back(std::make_unique<TImageScript>("/photos/IMG_" +
                                                                     std::to_string(i) + ".jpg"));
                     images.back()->AddAction(akResize, TResizeParam());
                 }
                 const auto result = WriteScriptFile(path, images);
                 why = result.Message;
                 return result.Ok;
             }},
        };
    }

    TFI_Image image_;
};

TEST_F(DiskFull, AnInjectedFullDiskFailsEveryWriterAndKeepsThePreviousFile) {
    char templ[] = "/tmp/pv-diskfull-XXXXXX";
    // mkdtemp replaces the Xs with a unique name and creates the folder.
    const std::string dir = mkdtemp(templ);
    for (const auto& w : Writers()) {
        SCOPED_TRACE(w.name);
        const std::string path = dir + "/" + w.file;
        // The file each writer must leave unchanged on failure.
        std::ofstream(path, std::ios::binary) << "previous content";
        // Armed just around the writer's call and cleared straight after, so the test's own reads
        // and the next setup are not affected.
        SetWriteFaultForTesting(4096, ENOSPC);
        std::string why;
        EXPECT_FALSE(w.write(path, why));
        SetWriteFaultForTesting(-1, 0);
        // The reason text is the system's message for ENOSPC.
        EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
        EXPECT_EQ(Slurp(path), "previous content");
        // Only the target's name remains: no temporary or partial file beside it.
        EXPECT_EQ(Entries(dir), std::vector<std::string>{w.file});
        // Removed so the next writer starts from an empty folder.
        fs::remove(path);
    }
    fs::remove_all(dir);
}

TEST_F(DiskFull, TheCommentRewriteFailsCleanlyToo) {
    char templ[] = "/tmp/pv-diskfull-XXXXXX";
    const std::string dir = mkdtemp(templ);
    const std::string path = dir + "/photo.jpg";
    // A complete JPEG is written first, with no fault, so there is a file for the comment rewrite
    // to work on.
    ASSERT_TRUE(SaveOutput(image_, path, TOutputFormat::Jpeg, TJpegOption()).Ok());
    const std::string before = Slurp(path);
    SetWriteFaultForTesting(100, ENOSPC);
    EXPECT_FALSE(WriteExifComment(path, "Vacances"));
    SetWriteFaultForTesting(-1, 0);
    EXPECT_EQ(Slurp(path), before);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"photo.jpg"});
    fs::remove_all(dir);
}

TEST_F(DiskFull, ARealFullFilesystemFailsEveryWriterAndLeavesNoFile) {
    // A 600k filesystem that the noise outputs cannot fit into. Where it cannot be mounted, the
    // injected-fault tests stand in.
    test::TSmallFilesystem small("600k");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small filesystem here; the injected fault covers it";
    for (const auto& w : Writers()) {
        SCOPED_TRACE(w.name);
        const std::string path = small.Path(w.file);
        std::string why;
        EXPECT_FALSE(w.write(path, why));
        EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
        // After a real full disk, the folder is empty: no zero-length or partial file is left.
        EXPECT_TRUE(Entries(small.Dir()).empty());
    }
    // A small file that fits, then a large one in its place: the small one stays.
    TFI_Image tiny;
    const TBitmap32 pixels = Noise(8, 8);
    ASSERT_TRUE(tiny.AssignBitmap32(&pixels));
    // An 8 by 8 picture fits in the small filesystem.
    ASSERT_TRUE(SaveOutput(tiny, small.Path("out.png"), TOutputFormat::Png, TJpegOption()).Ok());
    const std::string before = Slurp(small.Path("out.png"));
    // Replacing the small file with the large noise picture fails, and the small file's bytes
    // survive unchanged.
    EXPECT_EQ(SaveOutput(image_, small.Path("out.png"), TOutputFormat::Png, TJpegOption()).Code,
              TStatusCode::CannotWrite);
    EXPECT_EQ(Slurp(small.Path("out.png")), before);
    EXPECT_EQ(Entries(small.Dir()), std::vector<std::string>{"out.png"});
}

}  // namespace
}  // namespace pv
