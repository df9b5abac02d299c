// The texts photo-vantor-batch shows, in the user's language.
//
// The tool speaks French when the locale's messages are French (the first of
// LC_ALL, LC_MESSAGES and LANG that is set begins with "fr") and English
// otherwise. Its texts are the program's own: the "Misc" section of the
// language file of that language (French.ini, English.ini), found beside the
// tool or in the installed shared data, read by the same rules as the program
// reads it (keys without regard to ASCII case, the first occurrence wins,
// leading blanks of a value kept, UTF-8 or else Windows-1252). A key the file
// lacks, or a missing file, gives the built-in French text, so the tool never
// prints an empty line for a missing translation.
//
// Not thread-safe while SetBatchTexts runs; reading is safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/ActionKinds.h"

namespace pv {

enum class TBatchLanguage { French, English };

// The language for the locale variables' values (null when unset).
TBatchLanguage LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);
TBatchLanguage LanguageFromEnvironment();
// "French.ini" or "English.ini".
const char* LanguageFileName(TBatchLanguage language);

class TMessageTexts {
public:
    // The built-in French texts only.
    TMessageTexts() = default;

    // Takes the "Misc" values of a language file's bytes over the built-in ones.
    void SetLanguageText(std::string_view bytes);
    // The same from a file; false, changing nothing, when it cannot be read.
    bool LoadLanguageFile(const std::string& path);

    // The value of a "Misc" key ("*|*" a line break); the built-in French text
    // when the language file lacks it; empty for a key nobody knows.
    std::string Text(std::string_view key) const;
    // Each piece's text filled with its arguments, the pieces joined.
    std::string Format(const TMessageText& message) const;

    // The built-in French text of a key; null when there is none.
    static const char* BuiltIn(std::string_view key);
    // Every key with a built-in text.
    static std::vector<std::string> BuiltInKeys();

private:
    std::unordered_map<std::string, std::string> misc_;  // lower-case key -> value
};

// Where language files are looked for: the tool's own folder, then the
// installed shared data.
std::vector<std::string> LanguageFileFolders();
// The texts of the language: its file from the first folder that has it.
TMessageTexts LoadBatchTexts(TBatchLanguage language, const std::vector<std::string>& folders);

// The texts the tool prints with; the built-in French ones until set.
const TMessageTexts& BatchTexts();
void SetBatchTexts(TMessageTexts texts);

}  // namespace pv
