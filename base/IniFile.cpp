/*
 * Parses INI text into a vector of sections, each holding its lines in order together with a
 * lower-case key to position map, and a lower-case section-name map sits beside that vector. Every
 * read goes through FindSection and Find, and every write goes through GetSection, so lookups cost
 * a hash probe each rather than a scan. Comments and blank lines are kept as keyless entries,
 * which lets Text() rebuild the file in its original order. The constructor reads only a regular
 * file within the size cap, and SaveTo hands the bytes of Text() to ReplaceFileAtomically.
 */
#include "base/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <span>

#include "base/AtomicFile.h"
#include "base/TextCodec.h"

namespace pv {
namespace {

// CR is counted as a blank because lines are split only on '\n', so each line of a CRLF file
// arrives with a trailing '\r'.
std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Values lose only their trailing blanks and line end: the message texts of
// the language files begin with a space where they are joined to another
// text (" Niveau de gris -" follows "Couleur :").
std::string_view TrimRight(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// from_chars rejects a leading '+', so it is dropped first; the whole rest must be consumed, so
// "12x" and "0x10" (which stops after "0") fail. A value out of the int range also fails, and out
// is left untouched on every failure; " +3 " becomes 3.
bool ParseInt(std::string_view s, int& out) {
    s = Trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    out = v;
    return true;
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
    // The unnamed first section must exist even when nothing is read, since Text() and SetText
    // rely on it.
    SetText({});
    // A folder or a device given as a file name reads as no file at all
    // (and a pipe is never opened: that would wait for a writer).
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Close-on-exec: a process started meanwhile by another thread does not
    // inherit the file.
    std::FILE* f = std::fopen(path_.c_str(), "rbe");
    if (!f) return;
    // A file far larger than any settings or language file reads as none.
    if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxIniFileBytes) {
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        // fread may return fewer bytes if the file shrank meanwhile; only what was read is kept.
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        loaded_ = !std::ferror(f);
        if (loaded_) SetText(bytes);
    }
    std::fclose(f);
}

void TIniFile::SetText(std::string_view bytes) {
    sections_.clear();
    sectionIndex_.clear();
    sections_.push_back(Section{});
    // The byte order mark is dropped before the UTF-8 check, so a marked UTF-8 file is never taken
    // for Windows-1252.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::string converted;
    if (!IsValidUtf8(bytes)) {
        converted = Cp1252ToUtf8(bytes);
        bytes = converted;
    }
    // GetSection may push_back and move sections_, but current is always reset to the reference it
    // returns, so no stale pointer is used.
    Section* current = &sections_.back();
    while (!bytes.empty()) {
        const auto eol = bytes.find('\n');
        std::string_view line = bytes.substr(0, eol);
        // A last line without '\n' is consumed whole.
        bytes.remove_prefix(eol == std::string_view::npos ? bytes.size() : eol + 1);
        const std::string_view t = Trim(line);
        if (t.empty() || t.front() == ';' || t.front() == '#') {
            // The trimmed text is stored as the value of a keyless entry, which Text() writes back
            // as the whole line.
            current->entries.push_back(Entry{{}, std::string(t)});
        } else if (t.front() == '[' && t.back() == ']') {
            // A repeated name, in any letter case, returns the earlier section, so the entries of
            // both parts merge. A line such as "[G" with no closing bracket and no '=' matches no
            // branch and is dropped.
            current = &GetSection(Trim(t.substr(1, t.size() - 2)));
        } else if (const auto eq = t.find('='); eq != std::string_view::npos && eq > 0) {
            const std::string key(Trim(t.substr(0, eq)));
            const std::string lower = LowerAscii(key);
            const std::string value(TrimRight(t.substr(eq + 1)));
            // The first occurrence of a key wins, as the system's own reader does.
            if (!current->index.count(lower)) {
                // The index stores a position in entries, not a pointer, so it stays valid as
                // entries grows.
                current->index.emplace(lower, current->entries.size());
                current->entries.push_back(Entry{key, value});
            }
        }
    }
}

std::string TIniFile::Text() const {
    std::string out;
    for (const auto& s : sections_) {
        // The unnamed first section gets no header, so its lines come out before any bracketed
        // name.
        if (!s.name.empty()) out += '[' + s.name + "]\n";
        for (const auto& e : s.entries)
            out += e.key.empty() ? e.value + '\n' : e.key + '=' + e.value + '\n';
    }
    return out;
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
    // The empty name never matches, so the unnamed first section cannot be read by name and such
    // reads give the default.
    if (name.empty()) return nullptr;
    const auto it = sectionIndex_.find(LowerAscii(name));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

TIniFile::Section& TIniFile::GetSection(std::string_view name) {
    // The object is non-const here; the cast only undoes FindSection's const so the lookup code
    // exists once.
    if (const Section* s = FindSection(name)) return const_cast<Section&>(*s);
    // The new section is indexed by its lower-case name and keeps the spelling it was given; the
    // reference returned is valid until the next section is added.
    if (!name.empty()) sectionIndex_.emplace(LowerAscii(name), sections_.size());
    sections_.push_back(Section{std::string(name), {}, {}});
    return sections_.back();
}

const TIniFile::Entry* TIniFile::Find(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (!s) return nullptr;
    const auto it = s->index.find(LowerAscii(key));
    return it == s->index.end() ? nullptr : &s->entries[it->second];
}

bool TIniFile::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return Find(section, key) != nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    const Entry* e = Find(section, key);
    return e ? e->value : std::string(def);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    const Entry* e = Find(section, key);
    int v = def;
    // v starts at def, so a missing key or a value that fails ParseInt both give def.
    return e && ParseInt(e->value, v) ? v : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // Only a number is understood: "yes" fails ParseInt and gives back whichever default was
    // passed.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // A value is one line; a line break would start a new key in the file.
    std::string v(value);
    for (char& c : v)
        if (c == '\n' || c == '\r') c = ' ';
    Section& s = GetSection(section);
    const std::string lower = LowerAscii(key);
    if (const auto it = s.index.find(lower); it != s.index.end()) {
        // An existing key keeps its place and original spelling; the trailing blanks are trimmed
        // as a read would trim them, so a value reads back the same after a save and a load.
        s.entries[it->second].value = std::string(TrimRight(v));
        return;
    }
    // A new key goes to the end of its section, so Keys() lists it last.
    s.index.emplace(lower, s.entries.size());
    s.entries.push_back(Entry{std::string(key), std::string(TrimRight(v))});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> TIniFile::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* s = FindSection(section))
        for (const auto& e : s->entries)
            if (!e.key.empty()) keys.push_back(e.key);
    return keys;
}

bool TIniFile::SaveTo(const std::string& path, std::string* error) const {
    // An empty path answers false without setting *error.
    if (path.empty()) return false;
    const std::string text = Text();
    return ReplaceFileAtomically(
        path,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size()),
        error);
}

}  // namespace pv
