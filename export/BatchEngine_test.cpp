// The batch pass's per-item permission to replace an existing output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "export/BatchEngine.h"
#include "imaging/file/FI_Image.h"
#include "script/uScript.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a missing
// output never equals "old".
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(BatchEngine, OnlyTheItemsAllowedReplaceTheirExistingOutput) {
    // The process id keeps concurrent runs of the suite out of each other's folders. The folder is
    // wiped first so that leftovers from an aborted run do not count as existing outputs.
    const fs::path root =
        fs::path(::testing::TempDir()) / ("pv-engine-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "out");
    TBitmap32 pixels(16, 12);
    pixels.Fill(Color32(10, 200, 30));
    TFI_Image image;
    ASSERT_TRUE(image.AssignBitmap32(&pixels));
    TScript script;
    std::vector<TBatchItem> items;
    // Each name gets a PNG source and a three-byte "old" file under the name the pass writes for
    // BMP with no suffix. The expectations below rely on a.bmp, b.bmp and c.bmp being those
    // outputs.
    for (const char* n : {"a", "b", "c"}) {
        const std::string src = (root / (std::string(n) + ".png")).string();
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(src, FormatPNG, 0)));
        std::ofstream(root / "out" / (std::string(n) + ".bmp")) << "old";
        items.push_back({src, &script});
    }
    // Only the middle item may replace its existing output when the pass as a whole may not.
    items[1].Overwrite = true;
    // The first pass keeps existing files except b's. The second allows every replacement, so each
    // item's own flag makes no difference there.
    for (bool passWide : {false, true}) {
        TBatchConfig config;
        config.OutputDir = (root / "out").string();
        config.Format = TOutputFormat::Bmp;
        config.Overwrite = passWide;
        // With two jobs, items can finish out of order. OnResult still arrives in input order,
        // which is why the outcomes are compared position by position.
        config.Jobs = 2;
        std::vector<TBatchOutcome> outcomes;
        TBatchHooks hooks;
        // The engine calls the hooks one at a time, so this vector needs no lock.
        hooks.OnResult = [&](const TBatchResult& r) { outcomes.push_back(r.Outcome); };
        RunBatchPass(items, config, hooks);
        if (!passWide) {
            EXPECT_EQ(outcomes,
                      (std::vector<TBatchOutcome>{TBatchOutcome::Left, TBatchOutcome::Saved,
                                                  TBatchOutcome::Left}));
            EXPECT_EQ(Slurp(root / "out" / "a.bmp"), "old");
            // b's file now holds the BMP the pass wrote, not the placeholder.
            EXPECT_NE(Slurp(root / "out" / "b.bmp"), "old");
            EXPECT_EQ(Slurp(root / "out" / "c.bmp"), "old");
        } else {
            EXPECT_EQ(outcomes, std::vector<TBatchOutcome>(3, TBatchOutcome::Saved));
        }
    }
    fs::remove_all(root);
}

TEST(BatchEngine, AWeightSaveReportsTheQualityFoundOrTheSizeAtQuality1) {
    const fs::path root =
        fs::path(::testing::TempDir()) / ("pv-engine-weight-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "out");
    TBitmap32 pixels(200, 150);
    std::uint32_t seed = 7;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            // A linear congruential step gives the same noise on every run. Noise compresses
            // badly, so sizes at neighbouring qualities are far apart.
            seed = seed * 1664525u + 1013904223u;
            pixels.SetPixel(x, y, Color32(seed >> 24, (seed >> 16) & 255, (seed >> 8) & 255));
        }
    TFI_Image image;
    ASSERT_TRUE(image.AssignBitmap32(&pixels));
    const std::string src = (root / "noise.png").string();
    ASSERT_TRUE(test::Succeeded(image.SaveToFile(src, FormatPNG, 0)));
    // The JPEG sizes at qualities 1, 40 and 45 are measured directly, for comparison with what the
    // pass reports.
    const std::int64_t at1 = image.EncodedSize(FormatJPEG, 1, nullptr).Bytes;
    const std::int64_t at40 = image.EncodedSize(FormatJPEG, 40, nullptr).Bytes;
    const std::int64_t at45 = image.EncodedSize(FormatJPEG, 45, nullptr).Bytes;
    TScript script;
    TBatchConfig config;
    config.OutputDir = (root / "out").string();
    // The second field is the weight in KiB, read back below as config.Jpeg.Weight. at40 / 1024 +
    // 1 always lies above at40: for at40 = 30000 it is 30 KiB, or 30720 bytes.
    config.Jpeg = {-1, at40 / 1024 + 1, false, ""};
    // Quality 45 must not fit under that weight, so the test expects the search to settle on
    // exactly 40.
    ASSERT_GT(at45, config.Jpeg.Weight * 1024);
    std::vector<TBatchResult> results;
    TBatchHooks hooks;
    hooks.OnResult = [&](const TBatchResult& r) { results.push_back(r); };
    RunBatchPass({{src, &script}}, config, hooks);
    // The second pass asks for 1 KiB, which this noise is expected to exceed even at quality 1.
    // Overwrite is needed because the first pass left its file at that name.
    config.Jpeg.Weight = 1;
    config.Overwrite = true;
    RunBatchPass({{src, &script}}, config, hooks);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Outcome, TBatchOutcome::Saved);
    EXPECT_EQ(results[0].Quality, 40);
    // An unreachable weight yields a status code rather than a saved outcome. No quality is
    // reported, but the size at quality 1 is, matching the direct measurement at1.
    EXPECT_EQ(results[1].Status.Code, TStatusCode::WeightUnreachable);
    EXPECT_EQ(results[1].Quality, 0);
    EXPECT_EQ(results[1].SmallestBytes, at1);
    fs::remove_all(root);
}

TEST(BatchEngine, AScriptThatLeavesNoPictureFailsThatImageAndWritesNothing) {
    const fs::path root =
        fs::path(::testing::TempDir()) / ("pv-engine-empty-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "out");
    TBitmap32 pixels(16, 12);
    pixels.Fill(Color32(10, 200, 30));
    TFI_Image image;
    ASSERT_TRUE(image.AssignBitmap32(&pixels));
    const std::string src = (root / "a.png").string();
    ASSERT_TRUE(test::Succeeded(image.SaveToFile(src, FormatPNG, 0)));
    TScript script;
    auto crop = std::make_unique<TCropParam>();
    // Left and Right are equal, so the cropped picture has no columns and the frame is empty after
    // the script runs.
    crop->Left = crop->Right = 5;  // a crop with no width
    crop->Bottom = 12;
    ASSERT_EQ(script.Add(std::move(crop)), 0);
    // Each format is tried because the empty-frame check runs before any encoder sees the picture.
    for (TOutputFormat format : {TOutputFormat::Bmp, TOutputFormat::Png, TOutputFormat::Jpeg}) {
        TBatchConfig config;
        config.OutputDir = (root / "out").string();
        config.Format = format;
        std::vector<TBatchResult> results;
        TBatchHooks hooks;
        hooks.OnResult = [&](const TBatchResult& r) { results.push_back(r); };
        RunBatchPass({{src, &script}}, config, hooks);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Outcome, TBatchOutcome::Failed);
        EXPECT_EQ(results[0].Status.Code, TStatusCode::NothingLeft);
        // Process returns before SaveOutput for an empty frame, so no file, not even an empty one,
        // appears for any format.
        EXPECT_TRUE(fs::is_empty(root / "out"));
    }
    fs::remove_all(root);
}

// Someone who can write in the output folder plants a link under an output's
// name, pointing at a file of the user's elsewhere (or at a name where none
// is yet). The link counts as a file there; when it may be replaced, the new
// output takes the link's place and the file it points to stays as it was.
struct TPlantedLink {
    // Names both the test's folder and the generated test name (see the generator at the end).
    const char* name;
    TOutputFormat format;
    bool overwrite;     // the pass, or the wizard's "Tous", allows replacing
    bool targetExists;  // the link points at an existing file
    TBatchOutcome outcome;
};

class PlantedLink : public ::testing::TestWithParam<TPlantedLink> {};

// One run per row of the table below. Each run builds its own folder tree, so the cases share
// nothing.
TEST_P(PlantedLink, IsReplacedItselfAndItsTargetNeverTouched) {
    const TPlantedLink c = GetParam();
    const fs::path root = fs::path(::testing::TempDir()) /
                          ("pv-engine-link-" + std::to_string(::getpid()) + "-" + c.name);
    fs::remove_all(root);
    fs::create_directories(root / "out");
    fs::create_directories(root / "elsewhere");
    TBitmap32 pixels(16, 12);
    pixels.Fill(Color32(10, 200, 30));
    TFI_Image image;
    ASSERT_TRUE(image.AssignBitmap32(&pixels));
    const std::string src = (root / "a.png").string();
    ASSERT_TRUE(test::Succeeded(image.SaveToFile(src, FormatPNG, 0)));
    // The link's target lies outside the output folder. In the "ToNothing" cases it is never
    // created.
    const fs::path target = root / "elsewhere" / "precious.txt";
    if (c.targetExists) std::ofstream(target) << "the user's file";
    TBatchConfig config;
    config.OutputDir = (root / "out").string();
    config.Format = c.format;
    config.Suffix = "_retouched";
    // With a comment set, the output is written again after the first save, and that write too
    // must not go through the link.
    config.Jpeg.ExifComment = "a comment rewrites the output once more";
    config.Overwrite = c.overwrite;
    config.Jobs = 1;
    // The same name PlanBatchPass computes for an item with no subfolder.
    const fs::path output = OutputPath(config.OutputDir, src, config.Suffix, c.format);
    // When the target is missing, the link dangles. The pass's symlink_status check still counts
    // it as an existing output, so the Keep cases end as Left.
    fs::create_symlink(target, output);
    std::vector<TBatchResult> results;
    TBatchHooks hooks;
    hooks.OnResult = [&](const TBatchResult& r) { results.push_back(r); };
    TScript script;
    RunBatchPass({{src, &script}}, config, hooks);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Outcome, c.outcome) << results[0].Status.Detail;
    if (c.targetExists)
        EXPECT_EQ(Slurp(target), "the user's file");
    else
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    std::error_code ec;
    if (c.outcome == TBatchOutcome::Saved) {
        // symlink_status, not status: a link still pointing at a regular file must not pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output, ec)));
        // More than 20 bytes shows an encoded picture was written, not an empty file.
        EXPECT_GT(fs::file_size(output, ec), 20u);
        // A new file's bits, not the link's 0777.
        EXPECT_EQ(fs::status(output, ec).permissions() & fs::perms::others_write, fs::perms::none);
    } else {
        EXPECT_EQ(results[0].Status.Code, TStatusCode::OutputExists);
        // A left output is not touched at all, so the link is still a link.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(output, ec)));
    }
    fs::remove_all(root);
}

// The generator turns each row's name into the test name, so these names must stay letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedLink,
    ::testing::Values(
        TPlantedLink{"JpegOverwriteToAFile", TOutputFormat::Jpeg, true, true, TBatchOutcome::Saved},
        TPlantedLink{"JpegOverwriteToNothing", TOutputFormat::Jpeg, true, false,
                     TBatchOutcome::Saved},
        TPlantedLink{"PngOverwriteToAFile", TOutputFormat::Png, true, true, TBatchOutcome::Saved},
        TPlantedLink{"WebpOverwriteToAFile", TOutputFormat::Webp, true, true, TBatchOutcome::Saved},
        TPlantedLink{"JpegKeepToAFile", TOutputFormat::Jpeg, false, true, TBatchOutcome::Left},
        TPlantedLink{"JpegKeepToNothing", TOutputFormat::Jpeg, false, false, TBatchOutcome::Left},
        TPlantedLink{"BmpKeepToNothing", TOutputFormat::Bmp, false, false, TBatchOutcome::Left}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
