// The batch tool over lists, folders, shares and reports, end to end through
// RunBatch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "batch/BatchInputs.h"
#include "batch/BatchReport.h"
#include "batch/BatchRun.h"
#include "imaging/file/FI_Image.h"
#include "script/uScriptFile.h"
#include "testsupport/core/StatusAssert.h"
#include "testsupport/core/TestFilesystem.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Pixels depend on x, y and seed, so pictures made with different seeds have different bytes.
TBitmap32 Pattern(int w, int h, int seed) {
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y,
                       Color32((x * 7 + seed * 13) & 255, (y * 5 + seed) & 255, (x ^ y) & 255));
    return b;
}

std::string Slurp(const fs::path& p) {
    // Read in binary so that bytes compare exactly.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below a folder: its path below it and its bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    // A missing folder gives an empty map, so a tree that was never written can be compared as
    // empty.
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).string()] = Slurp(entry.path());
    return files;
}

// Every line must parse as a record; a line that does not fails the test, but its fields are still
// pushed.
std::vector<TReportFields> ReadReport(const fs::path& path) {
    std::vector<TReportFields> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        TReportFields f;
        EXPECT_TRUE(ParseReportRecord(line, f)) << line;
        records.push_back(f);
    }
    return records;
}

class BatchLists : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process and test name, so tests and parallel test processes do not share
        // files; it is emptied before and after each test.
        dir_ = fs::temp_directory_path() /
               ("pv_lists_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // All three levels are made here, because MakePictures writes into each of them.
        fs::create_directories(dir_ / "src/sub/deeper");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `count` small pictures, some in subfolders; answers their paths.
    std::vector<std::string> MakePictures(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            // i cycles through the three levels and alternates BMP and PNG: p0.bmp in src, p1.png
            // in src/sub, p2.bmp in src/sub/deeper, p3.png in src, and so on. Sizes grow with i.
            const char* folder = i % 3 == 0 ? "src" : i % 3 == 1 ? "src/sub" : "src/sub/deeper";
            const fs::path p =
                dir_ / folder / ("p" + std::to_string(i) + (i % 2 ? ".png" : ".bmp"));
            TFI_Image image;
            const TBitmap32 pixels = Pattern(40 + i, 30 + i % 5, i);
            EXPECT_TRUE(image.AssignBitmap32(&pixels));
            EXPECT_TRUE(
                test::Succeeded(image.SaveToFile(p.string(), i % 2 ? FormatPNG : FormatBMP, 0)));
            paths.push_back(p.string());
        }
        return paths;
    }

    std::string WriteList(const std::vector<std::string>& names, const char* file = "list.txt") {
        // Each name ends with "\n", which makes a line list.
        std::ofstream out(dir_ / file, std::ios::binary);
        for (const auto& n : names) out << n << "\n";
        return (dir_ / file).string();
    }

    TBatchOptions DoOptions(const std::string& out) {
        TBatchOptions o;
        // Three actions; the saved-script test counts them.
        o.Do = "resize-keep=32x32,contrast=20,border=2:#ff0000";
        o.OutputDir = (dir_ / out).string();
        o.Jobs = 2;
        o.Suffix = "_s";
        return o;
    }

    int Run(const TBatchOptions& o, const std::string& input = "") {
        // Both streams are emptied so each run's text is checked on its own. input becomes
        // standard input for a list given as "-".
        out_.str("");
        err_.str("");
        std::istringstream in(input);
        TBatchStreams streams{out_, err_, false};
        streams.In = &in;
        return RunBatch(o, streams);
    }

    fs::path dir_;
    std::ostringstream out_, err_;
};

TEST_F(BatchLists, ShardsTogetherWriteWhatOneRunWrites) {
    const auto pictures = MakePictures(18);
    TBatchOptions one = DoOptions("one");
    one.FilesFrom = WriteList(pictures);
    one.Report = (dir_ / "one.jsonl").string();
    ASSERT_EQ(Run(one), 0) << err_.str();
    const auto expected = Tree(dir_ / "one");
    ASSERT_EQ(expected.size(), 18u);
    const auto records = ReadReport(dir_ / "one.jsonl");
    ASSERT_EQ(records.size(), 18u);
    // Even with two jobs, the report lists sources in the order of the list.
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].Source, pictures[i]);  // input order
        EXPECT_EQ(records[i].Status, "saved");
    }

    // Four shares read the same list from standard input and write into one folder. Together they
    // must give the same file names and bytes as the single run.
    for (int k = 1; k <= 4; ++k) {
        TBatchOptions shard = DoOptions("shards");
        shard.FilesFrom = "-";
        shard.ShardIndex = k;
        shard.ShardCount = 4;
        shard.Jobs = 1;
        std::string list;
        for (const auto& p : pictures) list += p + "\n";
        ASSERT_EQ(Run(shard, list), 0) << err_.str();
    }
    EXPECT_EQ(Tree(dir_ / "shards"), expected);
}

TEST_F(BatchLists, RecursiveMirrorsTheTreeAndDryRunWritesNothing) {
    MakePictures(6);
    // This file has no picture extension, so the walk leaves it out.
    std::ofstream(dir_ / "src/readme.txt") << "not a picture";
    TBatchOptions o = DoOptions("out");
    o.Do = "mirror=h";
    o.ApplyTo = {(dir_ / "src").string()};
    o.Recursive = true;
    o.DryRun = true;
    ASSERT_EQ(Run(o), 0) << err_.str();
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    std::istringstream lines(out_.str());
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);) said.push_back(line);
    ASSERT_EQ(said.size(), 6u) << out_.str();
    // Outputs take the suffix and .jpg. p0.bmp comes first because "p0.bmp" sorts before "p3.png"
    // and before "sub".
    EXPECT_EQ(said[0], (dir_ / "src/p0.bmp").string() + " -> " + (dir_ / "out/p0_s.jpg").string());

    o.DryRun = false;
    ASSERT_EQ(Run(o), 0) << err_.str();
    std::set<std::string> names;
    for (const auto& [name, bytes] : Tree(dir_ / "out")) names.insert(name);
    // The folders below src are mirrored below out.
    EXPECT_EQ(names, (std::set<std::string>{"p0_s.jpg", "p3_s.jpg", "sub/p1_s.jpg", "sub/p4_s.jpg",
                                            "sub/deeper/p2_s.jpg", "sub/deeper/p5_s.jpg"}));

    // Now every output exists, and two sources share a name: the dry run says so.
    fs::copy_file(dir_ / "src/p0.bmp", dir_ / "src/p0.png");
    // p0.bmp and p0.png now both map to out/p0_s.jpg, so one must fail and the dry run exits 1.
    o.DryRun = true;
    EXPECT_EQ(Run(o), 1);
    const std::string text = out_.str();
    EXPECT_NE(text.find("(left: the file exists"), std::string::npos) << text;
    EXPECT_NE(text.find((dir_ / "src/p0.png").string() + " -> " + (dir_ / "out/p0_s.jpg").string() +
                        "  (fails: " + (dir_ / "src/p0.bmp").string()),
              std::string::npos)
        << text;
    // Overwrite changes how the existing file is described, but the clash between the two sources
    // still gives 1.
    o.Overwrite = true;
    EXPECT_EQ(Run(o), 1);
    EXPECT_NE(out_.str().find("(replaces the file there)"), std::string::npos) << out_.str();
}

TEST_F(BatchLists, BadListEntriesAreNamedAndTheRestIsSaved) {
    const auto pictures = MakePictures(2);
    TBatchOptions o = DoOptions("out");
    // Five entries: a picture, a missing file, a folder, the same picture again and a second
    // picture.
    o.FilesFrom = WriteList({pictures[0], (dir_ / "missing.png").string(), (dir_ / "src").string(),
                             pictures[0], pictures[1]});
    o.Report = (dir_ / "r.jsonl").string();
    o.Jobs = 1;
    EXPECT_EQ(Run(o), 1);
    EXPECT_NE(err_.str().find((dir_ / "src").string() + ": is a folder (give --recursive"),
              std::string::npos)
        << err_.str();
    EXPECT_EQ(Tree(dir_ / "out").size(), 2u);
    std::map<std::string, int> statuses;
    for (const auto& r : ReadReport(dir_ / "r.jsonl")) ++statuses[r.Status];
    // Two are saved. The missing file fails as cannot-read and the repeated picture as
    // same-output, while the folder is skipped and named on standard error.
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"saved", 2}, {"failed", 2}, {"skipped", 1}}));
    const std::string report = Slurp(dir_ / "r.jsonl");
    EXPECT_NE(report.find("\"reason\":\"cannot-read\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"reason\":\"same-output\""), std::string::npos) << report;
}

TEST_F(BatchLists, EachBadNameIsReportedByOneShareOnly) {
    const auto pictures = MakePictures(3);
    const std::vector<std::string> names = {pictures[0], (dir_ / "src/sub").string(),
                                            (dir_ / "gone.png").string(), pictures[1], pictures[2]};
    int folderSaid = 0, goneSaid = 0, saved = 0;
    for (int k = 1; k <= 3; ++k) {
        TBatchOptions o = DoOptions("out");
        o.FilesFrom = WriteList(names);
        o.ShardIndex = k;
        o.ShardCount = 3;
        // The exit code is not checked here; only each share's text is.
        Run(o);
        folderSaid += err_.str().find("sub: is a folder") != std::string::npos;
        goneSaid += out_.str().find("gone_s.jpg : ") != std::string::npos;
    }
    saved = static_cast<int>(Tree(dir_ / "out").size());
    // Each bad name lies in exactly one share, so its message appears once over the three runs,
    // and all three pictures are saved.
    EXPECT_EQ(folderSaid, 1);
    EXPECT_EQ(goneSaid, 1);
    EXPECT_EQ(saved, 3);
}

TEST_F(BatchLists, SkipDoneRunsOnlyWhatDidNotSucceed) {
    auto pictures = MakePictures(4);
    const fs::path late = dir_ / "src/late.png";
    pictures.push_back(late.string());
    TBatchOptions o = DoOptions("out");
    o.FilesFrom = WriteList(pictures);
    o.Report = (dir_ / "r.jsonl").string();
    // The report that is read for skipping is the same one being written, so each run builds on
    // the one before.
    o.SkipDone = o.Report;
    EXPECT_EQ(Run(o), 1);  // late.png is not there yet
    EXPECT_EQ(Tree(dir_ / "out").size(), 4u);

    fs::copy_file(pictures[1], late);
    fs::remove(dir_ / "out/p0_s.jpg");  // a saved output gone is not redone: the report says done
    // This run skips the four pairs the report lists as saved, p0 included even though its output
    // was removed, and saves only late.png.
    EXPECT_EQ(Run(o), 0) << err_.str();
    EXPECT_NE(err_.str().find("4 images saved by an earlier run"), std::string::npos) << err_.str();
    EXPECT_EQ(out_.str(), "Enregistrement réussit de " + (dir_ / "out/late_s.jpg").string() + "\n");
    // Five lines from the first run (four saved, one failed) plus one for late.png.
    EXPECT_EQ(ReadReport(dir_ / "r.jsonl").size(), 6u);  // appended

    // Another output folder is other work: nothing is skipped there.
    o.OutputDir = (dir_ / "elsewhere").string();
    // Done pairs include the output path, so under a new folder none match and all five are saved.
    EXPECT_EQ(Run(o), 0) << err_.str();
    EXPECT_EQ(Tree(dir_ / "elsewhere").size(), 5u);
}

TEST_F(BatchLists, ReportThatCannotBeWrittenStopsBeforeAnyImage) {
    const auto pictures = MakePictures(2);
    TBatchOptions o = DoOptions("out");
    o.ApplyTo = pictures;
    o.OutputDir = (dir_ / "out/deeper").string();
    o.Report = (dir_ / "no/such/folder/r.jsonl").string();
    // Status 2: the report cannot be opened, so the run stops before any image and before the
    // output folder is made.
    EXPECT_EQ(Run(o), 2);
    EXPECT_NE(err_.str().find("cannot write the report " + o.Report + ": No such file"),
              std::string::npos)
        << err_.str();
    EXPECT_FALSE(fs::exists(dir_ / "out"));

    // A report inside the output folder is fine.
    o.OutputDir = (dir_ / "new/out").string();
    o.Report = (dir_ / "new/out/r.jsonl").string();
    // The report's folder does not exist beforehand here either, yet the run succeeds.
    ASSERT_EQ(Run(o), 0) << err_.str();
    EXPECT_EQ(ReadReport(o.Report).size(), 2u);

    o.OutputDir = (dir_ / "out").string();
    o.Report = "/dev/full";  // opens, but every line fails: said, and the status is not 0
    EXPECT_EQ(Run(o), 1);
    EXPECT_NE(err_.str().find("cannot write the report /dev/full: No space left on device"),
              std::string::npos)
        << err_.str();
    // The images are still saved when the report's lines fail.
    EXPECT_EQ(Tree(dir_ / "out").size(), 2u);
}

TEST_F(BatchLists, BadListOrSkipFileStopsBeforeAnyImage) {
    MakePictures(1);
    TBatchOptions o = DoOptions("out");
    o.FilesFrom = (dir_ / "absent.txt").string();
    EXPECT_EQ(Run(o), 2);
    EXPECT_NE(err_.str().find("cannot read the file list " + o.FilesFrom), std::string::npos)
        << err_.str();
    o.FilesFrom = "-";
    o.NulSeparated = false;
    // The length 11 keeps the embedded NUL; a string built from the char pointer alone would end
    // at it.
    EXPECT_EQ(Run(o, std::string("a.jpg\0b.jpg", 11)), 2);
    EXPECT_NE(err_.str().find("read with -0"), std::string::npos) << err_.str();
    o.NulSeparated = true;
    o.SkipDone = (dir_ / "src").string();  // a folder is no report
    // With -0 the list parses, so the failure comes from the folder given as the report of done
    // files.
    EXPECT_EQ(Run(o, std::string("a.jpg\0", 6)), 2);
    EXPECT_NE(err_.str().find("cannot read the report"), std::string::npos) << err_.str();
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// A FIFO named as the file list or the report of done files stops the run
// at once, before any image, instead of waiting for a writer.
TEST_F(BatchLists, AFifoAsListOrReportStopsAtOnce) {
    MakePictures(1);
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct TCase {
        const char* name;
        bool list;
        const char* message;
    };
    for (const TCase& c : {TCase{"list", true, "cannot read the file list "},
                           TCase{"report", false, "cannot read the report "}}) {
        SCOPED_TRACE(c.name);
        TBatchOptions o = DoOptions("out");
        if (c.list) {
            o.FilesFrom = fifo;
        } else {
            o.FilesFrom = WriteList({(dir_ / "src/p0.bmp").string()});
            o.SkipDone = fifo;
        }
        int code = 0;
        EXPECT_TRUE(test::ReturnsWithoutAWriter(fifo, [&] { code = Run(o); }));
        EXPECT_EQ(code, 2);
        // The message must name the FIFO and say that it is not a regular file.
        EXPECT_NE(err_.str().find(c.message + fifo + ": not a regular file"), std::string::npos)
            << err_.str();
        EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
}

TEST_F(BatchLists, SavedScriptOpensWithTheActionsForEachImage) {
    const auto pictures = MakePictures(2);
    TBatchOptions o = DoOptions("");
    o.OutputDir.clear();
    o.ApplyTo = pictures;
    o.SaveScript = (dir_ / "made.tvxScript").string();
    ASSERT_EQ(Run(o), 0) << err_.str();
    std::vector<std::unique_ptr<TImageScript>> images;
    // One script entry per image, each with its file name and the three actions of Do.
    ASSERT_TRUE(LoadScriptFile(o.SaveScript, images).Ok());
    ASSERT_EQ(images.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(images[i]->FileName, pictures[i]);
        EXPECT_EQ(images[i]->Script.Count(), 3);
    }

    // Running the saved script gives the bytes --do gives.
    TBatchOptions viaDo = DoOptions("do");
    viaDo.ApplyTo = pictures;
    ASSERT_EQ(Run(viaDo), 0) << err_.str();
    // A fresh options value with only the script, folder and suffix set, so the actions come from
    // the script alone.
    TBatchOptions viaScript;
    viaScript.ScriptFile = o.SaveScript;
    viaScript.OutputDir = (dir_ / "script").string();
    viaScript.Suffix = "_s";
    ASSERT_EQ(Run(viaScript), 0) << err_.str();
    // Both ways must write the same files with the same bytes.
    EXPECT_EQ(Tree(dir_ / "script"), Tree(dir_ / "do"));
}

}  // namespace
}  // namespace pv
