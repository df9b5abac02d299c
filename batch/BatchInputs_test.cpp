/*
 * Unit tests of BatchInputs: line and NUL file lists and their errors, the fixed hash and how
 * InShard splits names, the walk of a temporary folder tree, and awkward names sent through the
 * report writer and back through ParseDoneReport. The folder test builds its tree under the temp
 * directory, named by process id, and removes it at the end.
 */
#include "batch/BatchInputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "batch/BatchReport.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

TEST(BatchInputs, FileListsByLineOrByNul) {
    using namespace std::string_literals;
    struct Row {
        std::string bytes;
        bool nul;
        std::vector<std::string> names;  // empty with `mentions`: an error
        const char* mentions;
    };
    // Rows cover these cases: a blank line is dropped; a trailing newline adds no name; empty
    // input gives neither names nor an error; a NUL at offset 3 in a line list is an error. In a
    // NUL list, a newline belongs to the name, and "\0\0" adds no empty name.
    const Row rows[] = {
        {"a.jpg\nb c.jpg\n\nd.jpg", false, {"a.jpg", "b c.jpg", "d.jpg"}, ""},
        {"a.jpg\n", false, {"a.jpg"}, ""},
        {"", false, {}, ""},
        {"a\nb\0c"s, false, {}, "NUL byte (at byte 3)"},
        {"line\nbreak.jpg\0other.jpg\0\0"s, true, {"line\nbreak.jpg", "other.jpg"}, ""},
        {"last-without-nul"s, true, {"last-without-nul"}, ""},
    };
    for (const Row& row : rows) {
        const TFileList list = ParseFileList(row.bytes, row.nul, "list.txt");
        // An empty mentions string marks a row that must parse.
        if (*row.mentions) {
            EXPECT_FALSE(list.Ok) << row.bytes;
            EXPECT_NE(list.Error.find("list.txt"), std::string::npos) << list.Error;
            EXPECT_NE(list.Error.find(row.mentions), std::string::npos) << list.Error;
        } else {
            EXPECT_TRUE(list.Ok) << list.Error;
            EXPECT_EQ(list.Names, row.names) << row.bytes;
        }
    }
    std::istringstream in("x.jpg\ny.jpg\n");
    EXPECT_EQ(ReadFileList("-", false, in).Names, (std::vector<std::string>{"x.jpg", "y.jpg"}));
    std::istringstream none;
    // A missing path fails in ReadInputFile, and the message must name the path.
    const TFileList missing = ReadFileList("/nonexistent/list.txt", false, none);
    EXPECT_FALSE(missing.Ok);
    EXPECT_NE(missing.Error.find("/nonexistent/list.txt"), std::string::npos) << missing.Error;
    // "/" is always a folder, so this takes the is_directory branch.
    const TFileList folder = ReadFileList("/", false, none);
    EXPECT_FALSE(folder.Ok);
    EXPECT_NE(folder.Error.find("is a folder"), std::string::npos) << folder.Error;
}

TEST(BatchInputs, ShardsSplitEveryNameOnceAndNeverMove) {
    // FNV-1a's published values: the hash must not depend on the build.
    EXPECT_EQ(StableHash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(StableHash("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(StableHash("foobar"), 0x85944171f73967e8ull);
    // For each count, every one of the 2000 names must be owned by exactly one index in 1..count.
    for (int count : {1, 2, 3, 4, 7}) {
        std::vector<int> sizes(count, 0);
        for (int i = 0; i < 2000; ++i) {
            const std::string name = "photos/" + std::to_string(i) + ".jpg";
            int owners = 0;
            for (int k = 1; k <= count; ++k) {
                if (InShard(name, k, count)) {
                    ++owners;
                    ++sizes[k - 1];
                }
            }
            EXPECT_EQ(owners, 1) << name << " of " << count;
        }
        // Each share must get more than half of an even split: for count 7, more than 2000/7/2 =
        // 142 names.
        for (int size : sizes) EXPECT_GT(size, 2000 / count / 2) << count;  // no share starves
    }
    EXPECT_TRUE(InShard("anything", 0, 0));  // no shard: everything
}

TEST(BatchInputs, FoldersGiveTheirPicturesWithTheirPlaceBelowTheFolder) {
    const fs::path root = fs::temp_directory_path() / ("pv_inputs_" + std::to_string(getpid()));
    fs::remove_all(root);
    // notes.txt has no picture extension, and a.PNG checks that the match ignores case. The empty
    // folder must add nothing.
    for (const char* name :
         {"b.jpg", "a.PNG", "notes.txt", "2024/x.jpg", "2024/06/y.bmp", "2024/06/z.tif"}) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << "x";
    }
    fs::create_directories(root / "empty");
    const std::string r = root.string();
    // lone.jpg does not exist, so stat fails. It passes through as itself, with no Problem, after
    // the folder's entries.
    const auto inputs = ExpandInputs({r, "lone.jpg"}, true);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& input : inputs) {
        EXPECT_EQ(input.Problem, "") << input.Source;
        got.emplace_back(input.Source, input.Subdir);
    }
    // Byte order of full paths puts 2024/06/... before 2024/x.jpg, and the digit '2' puts both
    // before a.PNG and b.jpg.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {r + "/2024/06/y.bmp", "2024/06"},
        {r + "/2024/06/z.tif", "2024/06"},
        {r + "/2024/x.jpg", "2024"},
        {r + "/a.PNG", ""},
        {r + "/b.jpg", ""},
        {"lone.jpg", ""},
    };
    EXPECT_EQ(got, expected);

    // Without recursive, the folder becomes a single input carrying a Problem.
    const auto flat = ExpandInputs({r}, false);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_NE(flat[0].Problem.find("--recursive"), std::string::npos);
    fs::remove_all(root);
}

TEST(BatchInputs, ReportNamesGoThroughUnchanged) {
    // The names hold quotes, a backslash, a newline, a tab, control bytes and bytes outside ASCII,
    // all of which must come back unchanged.
    const std::string names[] = {"plain.jpg",
                                 "été/ça.jpg",
                                 "quote\"back\\slash.jpg",
                                 "line\nbreak\ttab.jpg",
                                 "latin1-\xe9t\xe9.jpg",
                                 "\x01\x7f.jpg",
                                 "emoji-\xf0\x9f\x98\x80.jpg"};
    std::string report;
    for (const std::string& name : names) {
        TBatchResult r;
        r.Source = name;
        r.Output = "out/" + name;
        r.Outcome = TBatchOutcome::Saved;
        r.Bytes = 123;
        r.Quality = 75;
        const std::string line = ReportRecord(r);
        ASSERT_EQ(line.find('\n'), line.size() - 1) << name;  // one line whatever the name
        report += line;
        TReportFields fields;
        // The newline is cut off, as ParseDoneReport cuts it before parsing.
        ASSERT_TRUE(ParseReportRecord(line.substr(0, line.size() - 1), fields)) << line;
        EXPECT_EQ(fields.Source, name);
        EXPECT_EQ(fields.Output, "out/" + name);
        EXPECT_EQ(fields.Status, "saved");
    }
    EXPECT_EQ(JsonString("latin1-\xe9"), "\"latin1-\\udce9\"");
    const TDoneSet done = ParseDoneReport(report);
    // The seven pairs all differ, so the set holds seven, and no line is bad.
    EXPECT_EQ(done.Saved.size(), std::size(names));
    EXPECT_TRUE(done.BadLines.empty());
}

TEST(BatchInputs, DoneReportSkipsWhatIsNotARecord) {
    TBatchResult saved, failed;
    saved.Source = "a.jpg";
    saved.Output = "o/a.jpg";
    saved.Outcome = TBatchOutcome::Saved;
    failed.Source = "b.jpg";
    failed.Output = "o/b.jpg";
    failed.Outcome = TBatchOutcome::Failed;
    failed.Status = TStatus::Failure(TStatusCode::CannotRead, "No such file");
    const std::string cut = ReportRecord(saved).substr(0, 20);
    const std::string bytes = ReportRecord(saved) + ReportRecord(failed) + "\n" + "not json\n" +
                              "{\"source\":\"c.jpg\"}\n" + cut;
    const TDoneSet done = ParseDoneReport(bytes);
    EXPECT_EQ(done.Saved, (std::set<std::pair<std::string, std::string>>{{"a.jpg", "o/a.jpg"}}));
    EXPECT_EQ(done.BadLines, (std::vector<std::size_t>{4, 5, 6}));
    // The failure code of the failed record is written as the reason cannot-read.
    EXPECT_NE(ReportRecord(failed).find("\"reason\":\"cannot-read\""), std::string::npos);
    EXPECT_TRUE(ReadDoneReport("/nonexistent-dir/r.jsonl").Ok);  // the first run: none done
}

}  // namespace
}  // namespace pv
