// The rules of the update check that need no network: reading the update
// information page and the signed release manifest, comparing two versions,
// naming the downloaded file, and which settings may name the update's key
// and site.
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

// The product an update must be for: the manifest's product.
inline constexpr char kUpdateProduct[] = "Photo Vantor";

// The release manifest that scripts/sign-release.sh writes beside each
// release file, as FILE.manifest: UTF-8 lines "key=value" ending in "\n",
//   product=Photo Vantor
//   version=1.2.0.0
//   file=photo-vantor_1.2.0.0_amd64.deb
//   sha256=<the file's SHA-256, 64 lower-case hexadecimal digits>
//   signature=<Base64 of the Ed25519 signature of every line above>
// each key exactly once and the signature last. Only its parts are read
// here; the signature is checked against the maker's key by the caller.
struct TReleaseManifest {
    QString Product;
    QString Version;
    QString File;
    QByteArray Sha256;     // 32 bytes
    QByteArray Signed;     // the bytes the signature covers
    QByteArray Signature;  // 64 bytes
};

// False, *out then partly filled, for any text that is not such a manifest
// (a key missing, repeated or unknown, a line without '=', a digest or a
// signature of the wrong size, anything after the signature).
bool ReadReleaseManifest(const QByteArray& text, TReleaseManifest* out);

// The extension of a release file's name when the name is plain (no folder,
// not "." or "..", not hidden, no control character) and ends with one of
// the extensions a release may have: ".deb", ".rpm", ".tar.gz", ".tar.xz",
// ".zip" (any letter case, answered in lower case). Empty otherwise.
QString ReleaseFileExtension(const QString& name);

// The fixed name a release file is downloaded under, in a folder of its own:
// "photo-vantor-update" followed by its extension.
QString UpdateLocalName(const QString& extension);

// True when the file at path belongs to the user running the program and
// no one else may write it (neither group nor others have the write bit);
// otherwise false, with why in English. A missing file is not such a file.
bool OwnedByUserAlone(const QString& path, QString* why);

// The maker's web site: the configured address when it is an absolute
// HTTPS address, else the built-in one.
QString MakerSiteOrDefault(const QString& configured);

// The about box's web page: "/Logiciels.php" on the maker's site with the
// French language file, "/Software.php" with any other.
QString AboutWebPage(const QString& site, const QString& languageFileName);

}  // namespace pv
