#include "workspace/PictureFolders.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "imaging/file/Extension.h"

namespace pv {

namespace {

// Names compared as a file manager lists them: runs of digits by their
// value, everything else without regard to case; ties by the exact text.
bool NameBefore(const QString& a, const QString& b) {
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i;
            int ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Leading zeros do not count; then the longer run is the larger.
            int si = i;
            int sj = j;
            while (si + 1 < ei && a[si] == QLatin1Char('0')) ++si;
            while (sj + 1 < ej && b[sj] == QLatin1Char('0')) ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            const int c = QStringView(a).mid(si, ei - si).compare(QStringView(b).mid(sj, ej - sj));
            if (c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;
}

}  // namespace

QStringList ExpandPictureFolders(const QStringList& paths, const QStringList& patterns) {
    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isDir()) {
            files.append(path);
            continue;
        }
        QDir folder(info.absoluteFilePath());
        folder.setNameFilters(patterns);
        folder.setFilter(QDir::Files);  // symbolic links to files included
        QStringList names = folder.entryList();
        std::sort(names.begin(), names.end(), NameBefore);
        for (const QString& name : names) files.append(folder.filePath(name));
    }
    return files;
}

QStringList PicturePatterns() {
    QStringList patterns;
    for (const TGraphicExtension& f : TExtension().Formats)
        for (const QString& p : QString::fromStdString(f.Pattern).split(QLatin1Char(';')))
            if (!p.trimmed().isEmpty() && !patterns.contains(p.trimmed(), Qt::CaseInsensitive))
                patterns.append(p.trimmed());
    return patterns;
}

}  // namespace pv
