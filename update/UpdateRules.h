// The rules of the update check that need no network: reading the update
// information page and comparing two versions.
#pragma once

#include <QString>
#include <QStringList>

namespace pv {

struct TUpdateInfo {
    QString Product;         // mxProduct
    QString Author;          // mxAuthor
    QString Email;           // mxEmail
    QString Version;         // mxVersion
    QString Download;        // mxDownload
    QString ClientSideName;  // mxClientSideName
    QString Redirection;     // mxRedirection
    QString RunParameters;   // mxRunParameters
};

// One line of the page: when it holds "META NAME", its tag and value. The
// tag starts two characters after "META NAME" (past '=' and the opening
// quote) and runs to the next quote; the value starts past "CONTENT=" (any
// letter case) and its opening quote, and runs to the next quote. A tag or a
// value whose closing quote is not within 255 characters is empty. Answers
// false for a line without "META NAME".
bool ReadMetaLine(const QString& line, QString* tag, QString* value);

// Every META line of the page, the known tags filled in (a later line
// replaces an earlier one of the same tag).
TUpdateInfo ReadUpdatePage(const QString& page);

// True when `web` is newer than `current`: both are split at their dots and
// compared part by part from the left as integers (a part that is not a
// number counts as 0); the first differing part decides. Parts that
// `current` lacks count as 0, parts past the end of `current` are not
// compared.
bool IsNewerVersion(const QString& current, const QString& web);

// The file name a download is saved under: the last path component of the
// page's local name ('/' and '\\' both separate), or of the download
// address when the page names none; empty when nothing usable remains.
QString LocalFileName(const QString& clientSideName, const QString& downloadUrl);

// The maker's web site: the configured address when it is an absolute
// HTTPS address, else the built-in one.
QString MakerSiteOrDefault(const QString& configured);

// The about box's web page: "/Logiciels.php" on the maker's site with the
// French language file, "/Software.php" with any other.
QString AboutWebPage(const QString& site, const QString& languageFileName);

}  // namespace pv
