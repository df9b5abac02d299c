// Where photo-vantor-batch's images come from and which of them this run
// takes: the file list of --files-from, folders walked by --recursive, the
// share of --shard, and the images an earlier report says are done.
//
// Nothing here decodes or writes an image. Names are kept byte for byte as
// given (no normalisation), so that every node of a cluster that reads the
// same list takes the same decisions.
#pragma once

#include <cstdint>
#include <istream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv {

struct TFileList {
    bool Ok = true;
    std::string Error;  // what is wrong, naming the list (when not Ok)
    std::vector<std::string> Names;
};

// One name a line ("\n"; empty lines are skipped), or with `nul` one name
// before each NUL byte. A NUL in a line-separated list is an error (the list
// was meant for -0). `listName` only names the list in messages.
TFileList ParseFileList(std::string_view bytes, bool nul, const std::string& listName);
// The same from a file, "-" being standard input.
TFileList ReadFileList(const std::string& path, bool nul, std::istream& standardInput);

struct TBatchInput {
    std::string Source;
    // The folder below the output folder that the output goes into, mirroring
    // the source's place below the folder given to --recursive ("" for the
    // output folder itself).
    std::string Subdir;
    // Why this name gives no image (a folder without --recursive, a folder
    // that cannot be read); empty for an image to run.
    std::string Problem;
};

// Each name as an input; with `recursive`, a folder gives every picture below
// it (every file whose extension the image library reads), in byte order of
// the paths, without following links to folders.
std::vector<TBatchInput> ExpandInputs(const std::vector<std::string>& names, bool recursive);

// 64-bit FNV-1a: the same on every machine and in every build.
std::uint64_t StableHash(std::string_view text) noexcept;
// Whether the key falls into share `index` (1..count) of `count`.
bool InShard(std::string_view key, int index, int count) noexcept;

// What a report (BatchReport.h) says was saved: pairs of source and output.
struct TDoneSet {
    bool Ok = true;
    std::string Error;
    std::set<std::pair<std::string, std::string>> Saved;
    // Lines that are not a complete report record (a run killed while
    // writing, a file from elsewhere): 1-based numbers, skipped.
    std::vector<std::size_t> BadLines;
};
TDoneSet ParseDoneReport(std::string_view bytes);
// A missing file is an empty set (the first run of a job); any other failure
// to read it is an error.
TDoneSet ReadDoneReport(const std::string& path);

}  // namespace pv
