/*
 * Runs RunBatch end to end inside a temporary folder per test. Each test writes generated source
 * images and a script file, captures Out and Err in string streams, and checks the printed lines
 * in the tool's French texts, the files written, their pixels or bytes, and the exit status. The
 * fixture's Options and Run give a one-job run without progress, which tests then vary.
 */
#include "batch/BatchRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/BatchEngine.h"
#include "imaging/file/FI_Image.h"
#include "script/uScriptFile.h"
#include "testsupport/core/DamagedFixtures.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Gives deterministic pixels that differ by seed, so each source image and its output can be told
// apart. Each channel is kept within 0..255 by the mask.
TBitmap32 Gradient(int w, int h, int seed) {
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            b.SetPixel(
                x, y,
                Color32((x * 255 / w + seed) & 255, (y * 255 / h) & 255, (x * y + seed * 7) & 255));
        }
    }
    return b;
}

void WriteImage(const fs::path& path, const TBitmap32& pixels, int format) {
    TFI_Image image;
    // ASSERT in a void helper only ends this helper; the calling test goes on.
    ASSERT_TRUE(image.AssignBitmap32(&pixels));
    ASSERT_TRUE(
        test::Succeeded(image.SaveToFile(path.string(), format, format == FormatJPEG ? 90 : 0)));
}

std::string Slurp(const fs::path& p) {
    // Reads the file as raw bytes, giving an empty string for a missing file.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent test processes and tests apart. Leftovers
        // of an earlier crashed run are removed first.
        dir_ = fs::temp_directory_path() /
               ("pv_batch_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "src");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Sources a.png (landscape), b.jpg (portrait), c.bmp, and a script file
    // giving each a keep-aspect resize into 64 x 48 then contrast 20.
    std::string MakeSet() {
        // The three sources have different shapes so that each image's own resize box can be
        // checked.
        WriteImage(dir_ / "src/a.png", Gradient(200, 150, 1), FormatPNG);
        WriteImage(dir_ / "src/b.jpg", Gradient(90, 120, 2), FormatJPEG);
        WriteImage(dir_ / "src/c.bmp", Gradient(64, 64, 3), FormatBMP);
        std::vector<std::unique_ptr<TImageScript>> images;
        for (const char* name : {"a.png", "b.jpg", "c.bmp"}) {
            images.push_back(std::make_unique<TImageScript>((dir_ / "src" / name).string()));
            TResizeParam box;
            box.KeepAspect = true;
            box.Width = 64;
            box.Height = 48;
            images.back()->AddAction(akResize, box);
            TColorParam contrast;
            contrast.Contrast = 20;
            images.back()->AddAction(akColor, contrast);
        }
        return WriteScripts(images);
    }

    std::string WriteScripts(const std::vector<std::unique_ptr<TImageScript>>& images) {
        // Always writes the same set.tvxScript, so a second call replaces the first script file.
        const std::string file = (dir_ / "set.tvxScript").string();
        EXPECT_TRUE(WriteScriptFile(file, images).Ok);
        return file;
    }

    TBatchOptions Options(const std::string& script, const std::string& out) {
        TBatchOptions o;
        o.ScriptFile = script;
        o.OutputDir = (dir_ / out).string();
        // One job by default, so tests that need parallel runs set Jobs themselves.
        o.Jobs = 1;
        return o;
    }

    int Run(const TBatchOptions& o) {
        out_.str("");
        err_.str("");
        // Progress is off, so Err holds only messages.
        return RunBatch(o, {out_, err_, false});
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir_;
    std::ostringstream out_, err_;
};

TEST_F(BatchRun, SavesEveryImageAsTheCoreRunsIt) {
    const std::string script = MakeSet();
    TBatchOptions o = Options(script, "out");
    o.Format = TOutputFormat::Png;
    // The default suffix gives names like a_retravaillée.png, and each written image must equal
    // what RenderImage makes from that image's own script.
    ASSERT_EQ(Run(o), 0) << err_.str();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    const char* names[] = {"a", "b", "c"};
    std::vector<std::unique_ptr<TImageScript>> images;
    ASSERT_TRUE(LoadScriptFile(script, images).Ok());
    for (int i = 0; i < 3; ++i) {
        const fs::path output = dir_ / "out" / (std::string(names[i]) + "_retravaillée.png");
        EXPECT_EQ(lines[i], "Enregistrement réussit de " + output.string());
        TFI_Image written;
        ASSERT_TRUE(test::Succeeded(written.LoadFromFile(output.string())));
        TBitmap32 expected;
        ASSERT_TRUE(RenderImage(images[i]->FileName, images[i]->Script, expected).Ok());
        EXPECT_TRUE(*written.Bitmap() == expected) << names[i];
    }
    // Each image had its own box: the portrait one is 36 x 48, not squeezed
    // into the size the landscape one produced.
    TFI_Image b;
    ASSERT_TRUE(test::Succeeded(b.LoadFromFile((dir_ / "out/b_retravaillée.png").string())));
    // The source is 90 x 120 and the box 64 x 48. Keeping aspect, the height limits the scale to
    // 48 / 120 = 0.4, so the result is 90 * 0.4 = 36 wide.
    EXPECT_EQ(b.Width(), 36);
    EXPECT_EQ(b.Height(), 48);
    EXPECT_TRUE(err_.str().empty());
}

TEST_F(BatchRun, ParallelJobsWriteTheSameBytesInTheSameOrder) {
    const std::string script = MakeSet();
    TBatchOptions one = Options(script, "one");
    one.Jpeg.Quality = 85;
    // The comment keeps its CR LF, and the check below reads it back unchanged.
    one.Jpeg.ExifComment = "Vacances 2007\r\n";
    ASSERT_EQ(Run(one), 0) << err_.str();
    auto linesOne = Lines();
    TBatchOptions three = one;
    three.OutputDir = (dir_ / "three").string();
    three.Jobs = 3;
    ASSERT_EQ(Run(three), 0) << err_.str();
    auto linesThree = Lines();
    ASSERT_EQ(linesOne.size(), 3u);
    for (const char* name : {"a", "b", "c"}) {
        const std::string file = std::string(name) + "_retravaillée.jpg";
        const std::string bytes = Slurp(dir_ / "one" / file);
        ASSERT_FALSE(bytes.empty());
        // One job and three jobs must write byte-identical files.
        EXPECT_EQ(bytes, Slurp(dir_ / "three" / file)) << name;
        TFI_Image image;
        EXPECT_EQ(image.ReadComment((dir_ / "one" / file).string()), "Vacances 2007\r\n");
    }
    for (std::size_t i = 0; i < 3; ++i) {
        // Only the part from the last slash is compared, because the two runs write to different
        // folders.
        EXPECT_EQ(linesThree[i].substr(linesThree[i].rfind('/')),
                  linesOne[i].substr(linesOne[i].rfind('/')));
    }
}

TEST_F(BatchRun, FailuresAreReportedAndTheRestIsSaved) {
    MakeSet();
    std::vector<std::unique_ptr<TImageScript>> images;
    for (const char* name : {"src/a.png", "src/missing.png", "src/a.bmp", "src/c.bmp"}) {
        images.push_back(std::make_unique<TImageScript>((dir_ / name).string()));
        images.back()->AddAction(akMiror, TMirorParam{});
    }
    // a.bmp maps to a_retravaillée.jpg, the same output as a.png, so it fails naming the earlier
    // source.
    fs::copy_file(dir_ / "src/c.bmp", dir_ / "src/a.bmp");
    fs::create_directories(dir_ / "out");
    const std::string existing = (dir_ / "out/c_retravaillée.jpg").string();
    // A file already at c's output must be left untouched unless --overwrite is given.
    std::ofstream(existing) << "keep me";
    TBatchOptions o = Options(WriteScripts(images), "out");
    o.Jobs = 2;
    EXPECT_EQ(Run(o), 1);
    const auto lines = Lines();
    // Lines come in input order even with two jobs: saved, failed (missing source), same output,
    // left.
    ASSERT_EQ(lines.size(), 4u);
    const std::string a = (dir_ / "out/a_retravaillée.jpg").string();
    EXPECT_EQ(lines[0], "Enregistrement réussit de " + a);
    EXPECT_EQ(lines[1].rfind("Problème lors de l'enregistrement de " +
                                 (dir_ / "out/missing_retravaillée.jpg").string() + " : ",
                             0),
              0u)
        << lines[1];
    EXPECT_NE(lines[2].find("même fichier de sortie que l'image " + (dir_ / "src/a.png").string()),
              std::string::npos)
        << lines[2];
    EXPECT_EQ(lines[3].rfind("Enregistrement de " + existing + " annulé", 0), 0u) << lines[3];
    EXPECT_EQ(Slurp(existing), "keep me");

    o.Overwrite = true;
    // Overwrite replaces c's file, but the missing source and the clashing output still make the
    // exit status 1.
    EXPECT_EQ(Run(o), 1);
    EXPECT_EQ(Lines()[3], "Enregistrement réussit de " + existing);
    EXPECT_NE(Slurp(existing), "keep me");
}

TEST_F(BatchRun, UnreachableWeightFailsThatImageOnly) {
    WriteImage(dir_ / "src/noise.png", Gradient(300, 300, 9), FormatPNG);
    WriteImage(dir_ / "src/flat.png", TBitmap32(16, 16), FormatPNG);
    std::vector<std::unique_ptr<TImageScript>> images;
    images.push_back(std::make_unique<TImageScript>((dir_ / "src/noise.png").string()));
    images.push_back(std::make_unique<TImageScript>((dir_ / "src/flat.png").string()));
    TBatchOptions o = Options(WriteScripts(images), "out");
    o.Jpeg.ByQuality = false;
    // The noisy 300 x 300 image cannot reach this weight and fails, writing no file. The flat 16 x
    // 16 image reaches it and is saved.
    o.Jpeg.Weight = 1;
    EXPECT_EQ(Run(o), 1);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Problème"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "out/noise_retravaillée.jpg"));
    EXPECT_EQ(lines[1].rfind("Enregistrement réussit", 0), 0u);
}

TEST_F(BatchRun, ApplyToRunsTheFirstScriptOverOtherImages) {
    const std::string script = MakeSet();
    WriteImage(dir_ / "other.png", Gradient(120, 160, 5), FormatPNG);
    TBatchOptions o = Options(script, "out");
    o.Format = TOutputFormat::Bmp;
    o.Suffix = "";
    // Both names take the first script's 64 x 48 box. With an empty suffix, the outputs are named
    // other.bmp and a.bmp.
    o.ApplyTo = {(dir_ / "other.png").string(), (dir_ / "src/a.png").string()};
    ASSERT_EQ(Run(o), 0) << err_.str();
    ASSERT_EQ(Lines().size(), 2u);
    TFI_Image other;
    ASSERT_TRUE(test::Succeeded(other.LoadFromFile((dir_ / "out/other.bmp").string())));
    // 120 x 160 scaled by 48 / 160 = 0.3 gives 36 x 48.
    EXPECT_EQ(other.Width(), 36);
    EXPECT_EQ(other.Height(), 48);
    EXPECT_TRUE(fs::exists(dir_ / "out/a.bmp"));
}

TEST_F(BatchRun, UnusableScriptFilesExitWithTwoAndSayWhere) {
    const std::string script = MakeSet();
    std::string bytes = Slurp(script);
    // Overwriting ten bytes of the valid script file must produce an error that names the same
    // offset and the bad value.
    bytes.replace(1044, 10, "abcdefghij");
    const std::string damaged = (dir_ / "damaged.tvxScript").string();
    std::ofstream(damaged, std::ios::binary) << bytes;
    EXPECT_EQ(Run(Options(damaged, "out")), 2);
    EXPECT_NE(err_.str().find("byte 1044"), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("'abcdefghij' n'est pas une valeur entière correcte"),
              std::string::npos);
    EXPECT_TRUE(out_.str().empty());
    // An unusable script file stops the run before the output folder is made.
    EXPECT_FALSE(fs::exists(dir_ / "out"));

    const std::string notScript = (dir_ / "src/a.png").string();
    EXPECT_EQ(Run(Options(notScript, "out")), 2);
    EXPECT_NE(err_.str().find("Ce fichier n'est pas un fichier script valide"), std::string::npos);
    EXPECT_EQ(Run(Options((dir_ / "absent").string(), "out")), 2);
    EXPECT_NE(err_.str().find("absent"), std::string::npos);

    std::ofstream(dir_ / "file") << "x";
    // The output folder would lie under a regular file, so it cannot be created and the run exits
    // 2.
    EXPECT_EQ(Run(Options(script, "file/out")), 2);
    EXPECT_NE(err_.str().find("output folder"), std::string::npos);
}

TEST_F(BatchRun, TheProgressBarGoesToTheErrorStreamOnly) {
    TBatchOptions o = Options(MakeSet(), "out");
    o.Jobs = 2;
    ASSERT_EQ(RunBatch(o, {out_, err_, true}), 0);
    // The bar ends at 3/3 on Err. Out must hold no carriage return or bar bracket.
    EXPECT_NE(err_.str().find("] 3/3"), std::string::npos);
    EXPECT_EQ(out_.str().find('\r'), std::string::npos);
    EXPECT_EQ(out_.str().find('['), std::string::npos);
    EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(BatchRun, ListPrintsTheScripts) {
    TBatchOptions o = Options(MakeSet(), "out");
    o.List = true;
    ASSERT_EQ(Run(o), 0);
    EXPECT_EQ(out_.str(), (dir_ / "src/a.png").string() +
                              "\n  [x] Redimensionnement : 64 x 48\n  [x] Couleur : Contraste : "
                              "20\n" +
                              (dir_ / "src/b.jpg").string() +
                              "\n  [x] Redimensionnement : 64 x 48\n  [x] Couleur : Contraste : "
                              "20\n" +
                              (dir_ / "src/c.bmp").string() +
                              "\n  [x] Redimensionnement : 64 x 48\n  [x] Couleur : Contraste : "
                              "20\n");
    // Listing writes nothing and creates no output folder.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(BatchRun, DamagedImagesFailOneByOneAndTheRestIsSaved) {
    WriteImage(dir_ / "src/good.png", Gradient(40, 30, 4), FormatPNG);
    fs::create_directories(dir_ / "damaged");
    const auto damaged = test::DamagedImages((dir_ / "damaged").string());
    // Each damaged fixture carries a name, a path and whether it must fail.
    ASSERT_GE(damaged.size(), 20u);
    std::vector<std::unique_ptr<TImageScript>> images;
    for (const test::TDamagedImage& file : damaged) {
        images.push_back(std::make_unique<TImageScript>(file.Path));
        TColorParam grey;
        grey.Gray = true;
        images.back()->AddAction(akColor, grey);
    }
    images.push_back(std::make_unique<TImageScript>((dir_ / "src/good.png").string()));
    TBatchOptions o = Options(WriteScripts(images), "out");
    o.Jobs = 2;
    EXPECT_EQ(Run(o), 1) << err_.str();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), damaged.size() + 1);
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        // A file that still holds a picture may be saved; one that cannot
        // fails with its own line.
        const bool failed = lines[i].rfind("Problème lors de l'enregistrement de ", 0) == 0;
        const bool saved = lines[i].rfind("Enregistrement réussit de ", 0) == 0;
        // A damaged file may still be saved unless it is marked MustFail. Either way it gets one
        // line naming it, and its output exists exactly when the line says saved.
        EXPECT_TRUE(failed || (saved && !damaged[i].MustFail)) << lines[i];
        const std::string stem = fs::path(damaged[i].Name).stem().string();
        EXPECT_NE(lines[i].find(stem), std::string::npos) << lines[i];
        EXPECT_EQ(fs::exists(dir_ / "out" / (stem + "_retravaillée.jpg")), saved) << lines[i];
    }
    // The good image after all the damaged ones is still saved.
    EXPECT_EQ(lines.back(),
              "Enregistrement réussit de " + (dir_ / "out/good_retravaillée.jpg").string());
}

TEST_F(BatchRun, ImagesOverTheSizeLimitAreRefusedWithTheReason) {
    WriteImage(dir_ / "src/wide.png", Gradient(300, 20, 5), FormatPNG);
    WriteImage(dir_ / "src/tall.jpg", Gradient(20, 300, 5), FormatJPEG);
    WriteImage(dir_ / "src/small.png", Gradient(100, 20, 6), FormatPNG);
    std::vector<std::unique_ptr<TImageScript>> images;
    for (const char* name : {"wide.png", "tall.jpg", "small.png"})
        images.push_back(std::make_unique<TImageScript>((dir_ / "src" / name).string()));
    TBatchOptions o = Options(WriteScripts(images), "out");
    o.Format = TOutputFormat::Png;
    // A side limit of 200 refuses the 300 x 20 and 20 x 300 sources and lets the 100 x 20 one
    // through.
    o.Limits.MaxSide = 200;
    EXPECT_EQ(Run(o), 1);
    // The limits are process-wide, so they are reset before the next test runs.
    SetImageLimits(TImageLimits{});
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("image too large (300 \u00d7 20)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("image too large (20 \u00d7 300)"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("Enregistrement réussit", 0), 0u) << lines[2];
}

}  // namespace
}  // namespace pv
