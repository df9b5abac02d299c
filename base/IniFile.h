// TIniFile: a plain INI text file held in memory: sections in square
// brackets, then "key=value" lines. Sections and keys are matched without
// regard to ASCII letter case; values are kept verbatim (trailing blanks
// dropped, leading blanks kept) and never interpreted beyond the typed readers
// below. Lines starting with ';' or '#' are comments and are kept on writing.
//
// Text is UTF-8; a file that is not valid UTF-8 is read as Windows-1252.
// Nothing here throws on bad content: a line that is neither a section, a
// key nor a comment is ignored, and a number that does not parse reads as the
// default. Save() writes atomically (a temporary file in the same folder,
// then a rename) and answers false, leaving the old file, when it cannot.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pv {

class TIniFile {
public:
    // Files larger than this read as no file.
    static constexpr long long kMaxIniFileBytes = 16ll << 20;

    TIniFile() = default;
    // Reads the file; a missing or unreadable file, or one larger than
    // kMaxIniFileBytes, gives an empty one. Loaded() tells whether the file
    // was read.
    explicit TIniFile(std::string path);

    bool Loaded() const { return loaded_; }
    const std::string& Path() const { return path_; }
    // Replaces the content with the text (UTF-8, or Windows-1252 if not valid UTF-8).
    void SetText(std::string_view bytes);
    std::string Text() const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Decimal with an optional sign; anything else, or a value out of the
    // int range, reads as def.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // An integer; 0 is false, any other number true.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Keys of a section in file order.
    std::vector<std::string> Keys(std::string_view section) const;

    // Replaces the file atomically (see base/AtomicFile.h): on failure the
    // previous file is untouched and *error holds the system's reason.
    bool Save(std::string* error = nullptr) const { return SaveTo(path_, error); }
    bool SaveTo(const std::string& path, std::string* error = nullptr) const;

private:
    struct Entry {
        std::string key;    // empty for a comment or blank line
        std::string value;  // the whole line for a comment
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        std::unordered_map<std::string, std::size_t> index;  // lower-case key -> entry
    };
    const Section* FindSection(std::string_view name) const;
    Section& GetSection(std::string_view name);
    const Entry* Find(std::string_view section, std::string_view key) const;

    std::string path_;
    bool loaded_ = false;
    std::vector<Section> sections_;  // the first one, unnamed, holds lines before any section
    std::unordered_map<std::string, std::size_t> sectionIndex_;  // lower-case name -> section
};

}  // namespace pv
