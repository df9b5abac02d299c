/*
 * Reads the "Misc" section of a language file into a map keyed by lower-cased key, and answers
 * each text from that map or else from the built-in text for the key. The language comes from the
 * first set locale variable. LoadBatchTexts tries the folders in order and keeps the first file
 * that reads. One process-wide set lives in a function-local static; SetBatchTexts replaces it and
 * BatchTexts reads it.
 */
#include "batch/BatchTexts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/IniFile.h"
#include "base/TextCodec.h"
#include "texts/BuiltInTexts.h"

namespace pv {
namespace {

// Copies the text between markers and puts a newline for each "*|*"; for example "a*|*b" gives
// "a\nb", and a value with no marker is copied whole.
std::string LineBreaks(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t at = 0;;) {
        const std::size_t mark = value.find("*|*", at);
        // When no marker is left, substr with a count of npos takes the rest of the value.
        out.append(value.substr(at, mark == std::string_view::npos ? mark : mark - at));
        if (mark == std::string_view::npos) return out;
        out += '\n';
        at = mark + 3;
    }
}

// "fr" in either case, then the end or one of '_', '.', '@', '-': "fr_CA" and "FR" match, but
// "french" and "fy_NL" do not; the && chain stops before reading past a terminator.
bool LocaleIsFrench(const char* value) {
    return value && (value[0] == 'f' || value[0] == 'F') && (value[1] == 'r' || value[1] == 'R') &&
           (value[2] == '\0' || value[2] == '_' || value[2] == '.' || value[2] == '@' ||
            value[2] == '-');
}

// Default-constructed on first use, so it holds only built-in texts until SetBatchTexts runs.
TMessageTexts& Active() {
    static TMessageTexts texts;
    return texts;
}

}  // namespace

// Only the first non-empty value decides: LC_ALL="C" with LC_MESSAGES="fr_FR" gives English, and
// later values are never looked at.
TBatchLanguage LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value && *value)
            return LocaleIsFrench(value) ? TBatchLanguage::French : TBatchLanguage::English;
    }
    return TBatchLanguage::English;
}

TBatchLanguage LanguageFromEnvironment() {
    return LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"));
}

const char* LanguageFileName(TBatchLanguage language) {
    return language == TBatchLanguage::French ? "French.ini" : "English.ini";
}

void TMessageTexts::SetLanguageText(std::string_view bytes) {
    // Cleared first, so no value from an earlier file survives a new one.
    misc_.clear();
    // The program's own reader: the first occurrence of a key wins, a value
    // keeps its leading blanks.
    TIniFile file;
    file.SetText(bytes);
    // Keys are lowered so that Text ignores ASCII case; emplace keeps an existing entry, so of two
    // keys differing only in case, the one Keys lists first stays.
    for (const std::string& key : file.Keys("Misc"))
        misc_.emplace(LowerAscii(key), file.ReadString("Misc", key, {}));
}

bool TMessageTexts::LoadLanguageFile(const std::string& path) {
    std::error_code ec;
    // Directories and missing paths give false here; ec keeps filesystem errors from throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open leaves the stream neither good nor at eof, and false returns before misc_
    // changes.
    if (!in.good() && !in.eof()) return false;
    SetLanguageText(text.str());
    return true;
}

const char* TMessageTexts::BuiltIn(std::string_view key) { return BuiltInText(key); }

std::vector<std::string> TMessageTexts::BuiltInKeys() {
    std::vector<std::string> keys;
    for (const TBuiltInText& t : BuiltInTexts()) keys.emplace_back(t.Key);
    return keys;
}

// An empty file value counts as missing and falls to the built-in text; "*|*" is expanded only in
// file values.
std::string TMessageTexts::Text(std::string_view key) const {
    const auto it = misc_.find(LowerAscii(key));
    if (it != misc_.end() && !it->second.empty()) return LineBreaks(it->second);
    const char* builtIn = BuiltIn(key);
    return builtIn ? builtIn : "";
}

std::string TMessageTexts::Format(const TMessageText& message) const {
    std::string out;
    // Each part is filled with its own arguments, then the results are appended in order.
    for (const TMessagePart& part : message) out += SafeFormat(Text(part.Key), part.Args);
    return out;
}

std::vector<std::string> LanguageFileFolders() {
    std::vector<std::string> folders;
    std::error_code ec;
    // On Linux the link names the running executable; for example /opt/x/bin/tool adds /opt/x/bin
    // and a folder under /opt/x/share. If it cannot be read, both are skipped.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        folders.push_back(exe.parent_path().string());
        folders.push_back((exe.parent_path().parent_path() / "share" / "photo-vantor").string());
    }
#ifdef PV_INSTALL_DATADIR
    folders.push_back(PV_INSTALL_DATADIR "/photo-vantor");
#endif
    return folders;
}

// The first folder whose file loads wins; with none, the result keeps only the built-in texts.
TMessageTexts LoadBatchTexts(TBatchLanguage language, const std::vector<std::string>& folders) {
    TMessageTexts texts;
    for (const std::string& folder : folders) {
        if (texts.LoadLanguageFile(
                (std::filesystem::path(folder) / LanguageFileName(language)).string()))
            break;
    }
    return texts;
}

const TMessageTexts& BatchTexts() { return Active(); }

// Moves the texts in without locking, so no reader may run at the same time.
void SetBatchTexts(TMessageTexts texts) { Active() = std::move(texts); }

}  // namespace pv
