/*
 * Parses the text rules of the update check: the META lines of an HTML update page into a
 * TUpdateInfo, dotted version strings, download file names, and the line-per-key release manifest
 * whose signature the caller verifies. ReadUpdatePage passes each line to ReadMetaLine, which uses
 * QuotedField to cut the tag and the value at their quotes. The other functions are independent
 * checks on file names, file ownership and configured addresses, and they share no state between
 * calls.
 */
#include "update/UpdateRules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QUrl>

namespace pv {

namespace {

// Longest field QuotedField accepts: a field of exactly 255 characters passes, and one of 256
// gives an empty result.
constexpr int kMaxField = 255;

// The text from `start` to the next double quote, when that quote lies
// within 255 characters; empty otherwise.
QString QuotedField(const QString& line, qsizetype start) {
    // A start equal to the line's size is allowed, because indexOf then finds no quote and the
    // result is empty.
    if (start < 0 || start > line.size()) return {};
    const qsizetype end = line.indexOf(QLatin1Char('"'), start);
    if (end < 0 || end - start > kMaxField) return {};
    return line.mid(start, end - start);
}

}  // namespace

bool ReadMetaLine(const QString& line, QString* tag, QString* value) {
    // The search is case-sensitive, so a line with a lower-case "meta name" is not a META line and
    // ReadUpdatePage skips it.
    const qsizetype meta = line.indexOf(QLatin1String("META NAME"));
    if (meta < 0) return false;
    // Past "META NAME", the equals sign and the opening quote.
    *tag = QuotedField(line, meta + 9 + 2);
    // CONTENT= is searched from the start of the line, not after the tag, in any letter case; 8 is
    // its length, and the extra 1 skips the opening quote.
    const qsizetype content = line.indexOf(QLatin1String("CONTENT="), 0, Qt::CaseInsensitive);
    *value = content < 0 ? QString() : QuotedField(line, content + 8 + 1);
    return true;
}

TUpdateInfo ReadUpdatePage(const QString& page) {
    TUpdateInfo info;
    const QStringList lines = page.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Lines of a page with CRLF endings lose their carriage return here.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        QString tag;
        QString value;
        if (!ReadMetaLine(line, &tag, &value)) continue;
        // Unknown tags are ignored, and a repeated tag overwrites the earlier value, so the last
        // occurrence wins.
        if (tag == QLatin1String("mxProduct"))
            info.Product = value;
        else if (tag == QLatin1String("mxAuthor"))
            info.Author = value;
        else if (tag == QLatin1String("mxEmail"))
            info.Email = value;
        else if (tag == QLatin1String("mxVersion"))
            info.Version = value;
        else if (tag == QLatin1String("mxDownload"))
            info.Download = value;
        else if (tag == QLatin1String("mxClientSideName"))
            info.ClientSideName = value;
        else if (tag == QLatin1String("mxRedirection"))
            info.Redirection = value;
        else if (tag == QLatin1String("mxRunParameters"))
            info.RunParameters = value;
    }
    return info;
}

bool IsNewerVersion(const QString& current, const QString& web) {
    const QStringList mine = current.split(QLatin1Char('.'));
    const QStringList theirs = web.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < mine.size(); ++i) {
        const qlonglong a = mine[i].trimmed().toLongLong();  // 0 when not a number
        const qlonglong b = i < theirs.size() ? theirs[i].trimmed().toLongLong() : 0;
        // The first differing part decides as a number: 1.10 against 1.9 compares 10 with 9 and
        // answers false, unlike text order.
        if (a != b) return b > a;
    }
    return false;
}

QString LocalFileName(const QString& clientSideName, const QString& downloadUrl) {
    QString name = clientSideName;
    if (name.trimmed().isEmpty()) name = QUrl(downloadUrl).path();
    // Backslashes become slashes, so "..\..\evil.exe" loses its folders as well.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Keeps the text after the last slash; a name that ends in a slash leaves an empty string.
    name = name.section(QLatin1Char('/'), -1);
    if (name == QLatin1String(".") || name == QLatin1String("..")) return {};
    return name.trimmed();
}

bool ReadReleaseManifest(const QByteArray& text, TReleaseManifest* out) {
    // Position in kKeys is also the index into seen and the case of the switch below: 0 product, 1
    // version, 2 file, 3 sha256.
    static const char* const kKeys[] = {"product", "version", "file", "sha256"};
    bool seen[4] = {};
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype end = text.indexOf('\n', at);
        if (end < 0) return false;  // every line ends with a line feed
        const QByteArray line = text.mid(at, end - at);
        const qsizetype eq = line.indexOf('=');
        // An eq of 0 means an empty key, as in "=x"; that case and a line with no '=' are both
        // refused.
        if (eq <= 0) return false;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "signature") {
            // The signature line must end exactly at the end of the text, so any line after it
            // fails.
            if (end + 1 != text.size()) return false;  // the signature comes last
            for (bool s : seen)
                if (!s) return false;
            // Signed is every byte before the signature line, including the line feed that ends
            // the digest line.
            out->Signed = text.left(at);
            out->Signature = QByteArray::fromBase64(value, QByteArray::AbortOnBase64DecodingErrors);
            // A signature that fails Base64 decoding, or decodes to 63 bytes, fails this size
            // test.
            return out->Signature.size() == 64;
        }
        int k = 0;
        while (k < 4 && key != kKeys[k]) ++k;
        // An unknown key (k reaches 4) or a key already seen ends the read as a failure.
        if (k == 4 || seen[k]) return false;
        seen[k] = true;
        switch (k) {
            case 0:
                out->Product = QString::fromUtf8(value);
                break;
            case 1:
                out->Version = QString::fromUtf8(value);
                break;
            case 2:
                out->File = QString::fromUtf8(value);
                break;
            default:
                // The digest must be exactly 64 lower-case hexadecimal digits, so fromHex yields
                // 32 bytes; upper-case digits are refused.
                if (value.size() != 64) return false;
                for (char c : value)
                    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
                out->Sha256 = QByteArray::fromHex(value);
                break;
        }
        at = end + 1;
    }
    // Reaching the end of the text without a signature line fails, even when all four keys were
    // read.
    return false;  // no signature
}

QString ReleaseFileExtension(const QString& name) {
    // Empty names and names that start with a dot are refused, which covers ".deb", ".hidden.deb"
    // and "..".
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) return {};
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return {};
    static const char* const kAllowed[] = {".deb", ".rpm", ".tar.gz", ".tar.xz", ".zip"};
    for (const char* ext : kAllowed) {
        const QLatin1String e(ext);
        // The size test needs at least one character before the extension; the lower-case table
        // entry is returned, so "Photo-Vantor.TAR.GZ" gives ".tar.gz".
        if (name.size() > e.size() && name.endsWith(e, Qt::CaseInsensitive)) return QString(e);
    }
    return {};
}

QString UpdateLocalName(const QString& extension) {
    return QStringLiteral("photo-vantor-update") + extension;
}

bool OwnedByUserAlone(const QString& path, QString* why) {
    struct stat st {};
    // Any failure of stat, including a missing file, is reported as unreadable.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *why = QStringLiteral("%1 cannot be read").arg(path);
        return false;
    }
    // The owner is compared with the effective user id.
    if (st.st_uid != ::geteuid()) {
        *why = QStringLiteral("%1 belongs to another user").arg(path);
        return false;
    }
    // Only the group and other write bits matter: 0644 passes and 0664 or 0646 fails.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        *why = QStringLiteral("others may write %1").arg(path);
        return false;
    }
    return true;
}

QString MakerSiteOrDefault(const QString& configured) {
    const QUrl url(configured.trimmed(), QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        return configured.trimmed();
    return QStringLiteral("https://www.photo-vantor.example");
}

QString AboutWebPage(const QString& site, const QString& languageFileName) {
    QString base = site;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    const bool french =
        languageFileName.compare(QLatin1String("French.ini"), Qt::CaseInsensitive) == 0;
    return base + (french ? QLatin1String("/Logiciels.php") : QLatin1String("/Software.php"));
}

}  // namespace pv
