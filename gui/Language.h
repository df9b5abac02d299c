// The language files: window texts by form and object name, message texts
// in the "Misc" section, and the program-wide active language file.
//
// A language file is an INI file (see TIniFile) found in the program's
// directory, or beside the installed program's shared data. Window texts sit
// in a section named after the window's object name, under keys
// "<form>.<object>.Caption|Hint|Filter", "<form>.<memo>.lines[i]" and
// "<form>.<list>.items[i]"; the caption of the window itself is
// "<form>.Caption". Message texts are in "Misc"; "*|*" in a value is a line
// break ("\r\n").
//
// GUI thread only. The active file lives until the next LoadLanguageFile.
#pragma once

#include <QList>
#include <QString>
#include <initializer_list>
#include <memory>

#include "base/IniFile.h"
#include "base/SafeFormat.h"

class QWidget;

namespace pv {

class TLanguageFile {
public:
    explicit TLanguageFile(TIniFile ini) : ini_(std::move(ini)) {}
    const TIniFile& Ini() const { return ini_; }
    bool Exists(const QString& section, const QString& key) const;
    // Value of section/key; empty when the key is absent.
    QString Value(const QString& section, const QString& key) const;

private:
    TIniFile ini_;
};

// Replaces the active language file with the named one from the program's
// directory (or the installed data folder); none when there is no such file.
// Answers the new active file, or nullptr.
TLanguageFile* LoadLanguageFile(const QString& fileName);
TLanguageFile* ActiveLanguageFile();
void SetActiveLanguageFile(std::unique_ptr<TLanguageFile> file);

// Applies the window texts of the active file to each window of the list
// (null entries are skipped). A missing key or an empty value leaves a text
// as it is, except for memo lines: there a present key replaces the line even
// when empty, and "fsdef" counts as absent.
void TranslateForms(const QList<QWidget*>& windows);
void TranslateForms(const QList<QWidget*>& windows, const TLanguageFile& file);

// The built-in text when no language file is active; otherwise the "Misc"
// value of the key (empty when the key is missing), its "*|*" turned into
// line breaks.
QString TranslateText(const QString& builtIn, const char* key);
// The "*|*" rebuilding on its own.
QString RebuildLineBreaks(const QString& value);

// TranslateText, then the arguments filled in safely (see SafeFormat).
QString TranslateFormat(const QString& builtIn, const char* key,
                        std::initializer_list<TFormatArg> args);
QString FormatText(const QString& format, std::initializer_list<TFormatArg> args);

// The toolkit's own dialogs and buttons (file and print dialogs, "Cancel"...)
// speak the language the active language file names in its "Misc" key
// rToolkitLanguage ("fr", "en"...); French when no file is active, English
// when the file names none. Their texts come from the toolkit's translation
// files (Debian's qt6-translations-l10n); a language without one stays
// English. Answers whether a translation is now installed.
bool ApplyToolkitLanguage();
bool SetToolkitLanguage(const QString& code);

}  // namespace pv
