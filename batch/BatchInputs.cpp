/*
 * Turns the names a batch run is given into inputs to run. A file list is split on newlines or NUL
 * bytes, folders are walked for files whose extension the image library reads, and a name that
 * gives no image keeps its reason in Problem. Names pass through byte for byte, and a walked
 * folder's pictures come sorted, with any error about the walk placed after them. StableHash and
 * InShard split names into shares, and ParseDoneReport reads an earlier report into the source and
 * output pairs it lists as saved.
 */
#include "batch/BatchInputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "base/TextCodec.h"
#include "batch/BatchReport.h"
#include "imaging/file/Extension.h"
#include "imaging/file/InputFile.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Lower-case extensions (without the dot) of every format the image library reads.
const std::unordered_set<std::string>& PictureExtensions() {
    // Built on the first call only. Each listing's Extensions is comma separated, so for
    // "jpg,jpeg" the loop takes [0,3) and then [4,8); the last piece ends at size() because find
    // gives npos. The comma > start test drops the empty pieces that ",," or a trailing comma
    // would make.
    static const std::unordered_set<std::string> extensions = [] {
        std::unordered_set<std::string> set;
        for (const TFormatListing& format : LibraryFormats()) {
            std::size_t start = 0;
            while (start <= format.Extensions.size()) {
                std::size_t comma = format.Extensions.find(',', start);
                if (comma == std::string::npos) comma = format.Extensions.size();
                if (comma > start)
                    set.insert(LowerAscii(format.Extensions.substr(start, comma - start)));
                // When comma reached size(), start becomes size()+1, which ends the loop.
                start = comma + 1;
            }
        }
        return set;
    }();
    return extensions;
}

bool IsPictureName(const fs::path& path) {
    // extension() keeps the dot, so a size below 2 means no extension or a bare dot. "a.PNG" gives
    // "PNG", which is lowered to "png" before the lookup.
    std::string ext = path.extension().string();
    if (ext.size() < 2) return false;
    return PictureExtensions().count(LowerAscii(ext.substr(1))) > 0;
}

// Appends rather than replaces, so the caller's earlier inputs keep their place. Pictures are
// gathered first and sorted, which gives byte order of full paths: root/2024/06/y.bmp comes before
// root/2024/x.jpg because '0' sorts before 'x'. A root that cannot be opened becomes one input
// with a Problem and nothing more.
void Walk(const std::string& root, std::vector<TBatchInput>& inputs) {
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> found;  // source, subdir
    std::vector<TBatchInput> problems;
    // With directory_options::none, links to folders are listed but not entered.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) {
        inputs.push_back({root, "", "the folder cannot be read: " + ec.message()});
        return;
    }
    // increment(ec) reports failure in ec instead of throwing. The loop then stops, and ec stays
    // set for the check after it.
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        // typeError is not examined, so an entry whose type cannot be read counts as not a regular
        // file and is passed over.
        if (!it->is_regular_file(typeError) || !IsPictureName(it->path())) continue;
        // Subdir is the parent of the path below root: root/2024/06/y.bmp gives "2024/06", and a
        // picture directly in root gives "".
        const fs::path relative = it->path().lexically_relative(root);
        found.emplace_back(it->path().string(), relative.parent_path().string());
    }
    if (ec) {
        // The walk stops at a folder it cannot enter: said, never skipped quietly.
        problems.push_back({root, "", "the folder cannot be read entirely: " + ec.message()});
    }
    std::sort(found.begin(), found.end());
    for (auto& [source, subdir] : found) inputs.push_back({source, subdir, ""});
    // The walk's problem comes after the pictures found before it stopped, so those pictures still
    // run.
    inputs.insert(inputs.end(), problems.begin(), problems.end());
}

std::string ReadAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Runs between separators that are empty are dropped, so "a\n\nb\n" gives a and b. With nul, a
// last name that has no NUL after it is still kept. Without nul, a NUL anywhere fails the whole
// list with its offset and no names: "a\nb\0c" reports byte 3.
TFileList ParseFileList(std::string_view bytes, bool nul, const std::string& listName) {
    TFileList list;
    const char separator = nul ? '\0' : '\n';
    if (!nul) {
        const std::size_t zero = bytes.find('\0');
        if (zero != std::string_view::npos) {
            list.Ok = false;
            list.Error = listName + " holds a NUL byte (at byte " + std::to_string(zero) +
                         "): a list of NUL-separated names is read with -0";
            return list;
        }
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find(separator, start);
        if (end == std::string_view::npos) end = bytes.size();
        if (end > start) list.Names.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

TFileList ReadFileList(const std::string& path, bool nul, std::istream& standardInput) {
    // "-" reads standard input to its end before the split.
    if (path == "-") return ParseFileList(ReadAll(standardInput), nul, "the standard input");
    std::error_code ec;
    // Checked first so that a folder gets its own message. If is_directory fails, it answers
    // false, and the read below reports the cause.
    if (fs::is_directory(path, ec)) {
        TFileList list;
        list.Ok = false;
        list.Error = "the file list " + path + " is a folder";
        return list;
    }
    std::string bytes, why;
    if (!ReadInputFile(path, SIZE_MAX, bytes, why)) {
        TFileList list;
        list.Ok = false;
        list.Error = "cannot read the file list " + path + ": " + why;
        return list;
    }
    return ParseFileList(bytes, nul, path);
}

// A name that stat cannot find, or that is not a folder, passes through with an empty Problem, and
// reading it later reports any failure. Output follows the order of names, with a walked folder's
// sorted pictures in its place. stat follows links, so a link to a folder counts as a folder here.
std::vector<TBatchInput> ExpandInputs(const std::vector<std::string>& names, bool recursive) {
    std::vector<TBatchInput> inputs;
    inputs.reserve(names.size());
    for (const std::string& name : names) {
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            inputs.push_back({name, "", ""});
        } else if (recursive) {
            Walk(name, inputs);
        } else {
            inputs.push_back(
                {name, "", "is a folder (give --recursive to take the pictures in it)"});
        }
    }
    return inputs;
}

std::uint64_t StableHash(std::string_view text) noexcept {
    std::uint64_t hash = 14695981039346656037ull;
    // Each byte is taken as unsigned char, so bytes above 0x7f hash alike whether char is signed
    // or not. The unsigned multiply wraps modulo 2^64.
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Shares are 1-based: index k takes the keys whose hash modulo count is k-1, so with count 4 each
// key falls in exactly one of 1..4. A count of 0 or 1 takes every key, whatever the index.
bool InShard(std::string_view key, int index, int count) noexcept {
    if (count <= 1) return true;
    return StableHash(key) % static_cast<std::uint64_t>(count) ==
           static_cast<std::uint64_t>(index - 1);
}

// number counts every line, blank ones included, although blank or whitespace-only lines are
// skipped without being marked bad. A last line with no newline is marked bad even when it would
// parse. Only records whose status is "saved" enter Saved; other records are dropped without a
// note.
TDoneSet ParseDoneReport(std::string_view bytes) {
    TDoneSet done;
    std::size_t start = 0, number = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        const bool complete = end != std::string_view::npos;
        if (!complete) end = bytes.size();
        ++number;
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        TReportFields fields;
        if (!complete || !ParseReportRecord(line, fields)) {
            done.BadLines.push_back(number);
            continue;
        }
        if (fields.Status == "saved") done.Saved.emplace(fields.Source, fields.Output);
    }
    return done;
}

TDoneSet ReadDoneReport(const std::string& path) {
    std::error_code ec;
    // Only a path known not to exist gives an empty set. If exists itself fails, ec is set, and
    // the read below reports why.
    if (!fs::exists(path, ec) && !ec) return {};
    if (fs::is_directory(path, ec)) {
        TDoneSet done;
        done.Ok = false;
        done.Error = "cannot read the report " + path + ": it is a folder";
        return done;
    }
    std::string bytes, why;
    if (!ReadInputFile(path, SIZE_MAX, bytes, why)) {
        TDoneSet done;
        done.Ok = false;
        done.Error = "cannot read the report " + path + ": " + why;
        return done;
    }
    return ParseDoneReport(bytes);
}

}  // namespace pv
