#include "update/UpdateRules.h"

#include <QUrl>

namespace pv {

namespace {

constexpr int kMaxField = 255;

// The text from `start` to the next double quote, when that quote lies
// within 255 characters; empty otherwise.
QString QuotedField(const QString& line, qsizetype start) {
    if (start < 0 || start > line.size()) return {};
    const qsizetype end = line.indexOf(QLatin1Char('"'), start);
    if (end < 0 || end - start > kMaxField) return {};
    return line.mid(start, end - start);
}

}  // namespace

bool ReadMetaLine(const QString& line, QString* tag, QString* value) {
    const qsizetype meta = line.indexOf(QLatin1String("META NAME"));
    if (meta < 0) return false;
    // Past "META NAME", the equals sign and the opening quote.
    *tag = QuotedField(line, meta + 9 + 2);
    const qsizetype content = line.indexOf(QLatin1String("CONTENT="), 0, Qt::CaseInsensitive);
    *value = content < 0 ? QString() : QuotedField(line, content + 8 + 1);
    return true;
}

TUpdateInfo ReadUpdatePage(const QString& page) {
    TUpdateInfo info;
    const QStringList lines = page.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        QString tag;
        QString value;
        if (!ReadMetaLine(line, &tag, &value)) continue;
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
        if (a != b) return b > a;
    }
    return false;
}

QString LocalFileName(const QString& clientSideName, const QString& downloadUrl) {
    QString name = clientSideName;
    if (name.trimmed().isEmpty()) name = QUrl(downloadUrl).path();
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    if (name == QLatin1String(".") || name == QLatin1String("..")) return {};
    return name.trimmed();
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
