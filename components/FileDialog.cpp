/*
 * Wraps QFileDialog in open and save dialogs whose settings stay in the object between calls to
 * Execute. Execute first asks a hook shared by all instances, which answers instead of the dialog
 * when set. Otherwise it builds a modal QFileDialog from the title, StartFolder, the converted
 * filter and InitialNameFilter, then keeps the chosen paths, the chosen filter counted from 1, and
 * the folder of the first path for the next run. FilterToQt turns the "Text|patterns" form into
 * Qt's ";;" list, which InitialNameFilter indexes.
 */
#include "components/FileDialog.h"

#include <algorithm>

#include <QFileDialog>
#include <QFileInfo>

namespace pv {
namespace {

// A function-local static, so the hook is built on first use and shared by every TFileDialog.
TFileDialog::THook& Hook() {
    static TFileDialog::THook hook;
    return hook;
}

}  // namespace

TFileDialog::TFileDialog(TKind kind, QObject* parent) : QObject(parent), kind_(kind) {}

void TFileDialog::SetHook(THook hook) { Hook() = std::move(hook); }

QString FilterToQt(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // Parts are read in description and pattern pairs; i + 1 < size drops a trailing description,
    // e.g. "A|*.a|B" has three parts and only i = 0 is used.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString text = parts[i].trimmed();
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) p = p.trimmed();
        const QString joined = patterns.join(QLatin1Char(' '));
        if (joined.isEmpty()) continue;
        // Qt reads the patterns from the entry's last brackets; a description
        // that already shows its patterns does not get them twice.
        if (text.endsWith(QLatin1Char(')'))) {
            const qsizetype open = text.lastIndexOf(QLatin1Char('('));
            // Takes the text between the last '(' and the final ')', e.g. "Images (*.png;*.jpg)"
            // gives "*.png *.jpg", which equals joined, so the text is cut to "Images" before the
            // patterns are appended again. Without '(' open is -1 and the open >= 0 test keeps the
            // text.
            QString inner = text.mid(open + 1, text.size() - open - 2);
            inner.replace(QLatin1Char(';'), QLatin1Char(' '));
            if (open >= 0 && inner.simplified() == joined) text = text.left(open).trimmed();
        }
        text += QStringLiteral(" (") + joined + QLatin1Char(')');
        out << text;
    }
    return out.join(QStringLiteral(";;"));
}

QString TFileDialog::InitialNameFilter() const {
    const QStringList filters = FilterToQt(filter_).split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    if (filters.isEmpty()) return {};
    // Any negative index means the last entry, and values past either end are clamped, e.g. 5 with
    // three entries picks the third.
    const int i = filterIndex_ < 0 ? static_cast<int>(filters.size()) - 1 : filterIndex_;
    return filters.at(std::clamp(i, 0, static_cast<int>(filters.size()) - 1));
}

QString TFileDialog::StartFolder() const {
    QString dir = initialDir_;
    // Climbs parent folders until one exists, e.g. a missing ".../Pictures" opens its parent. It
    // answers empty once absolutePath stops changing.
    while (!dir.isEmpty() && !QFileInfo(dir).isDir()) {
        const QString up = QFileInfo(dir).absolutePath();
        if (up == dir) return {};
        dir = up;
    }
    return dir;
}

bool TFileDialog::Execute(QWidget* parent) {
    // Cleared first, so a cancel leaves Files() and FileName() empty.
    files_.clear();
    if (Hook()) {
        QStringList files;
        // The hook's false is a cancel. True with no files also answers false.
        if (!Hook()(*this, files)) return false;
        files_ = files;
        return !files_.isEmpty();
    }
    QFileDialog dialog(parent, title_, StartFolder(), FilterToQt(filter_));
    dialog.setObjectName(objectName());
    dialog.setDefaultSuffix(defaultExt_);
    if (const QString first = InitialNameFilter(); !first.isEmpty()) dialog.selectNameFilter(first);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (kind_ == dkOpen) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(multiSelect_ ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The overwrite prompt is shown only when overwritePrompt_ is set.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !overwritePrompt_);
    }
    connect(&dialog, &QFileDialog::directoryEntered, this, &TFileDialog::FolderChange);
    if (dialog.exec() != QDialog::Accepted) return false;
    files_ = dialog.selectedFiles();
    // indexOf gives -1 for an unknown filter, which becomes 0 and is raised to 1.
    chosenFilter_ = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter())) + 1;
    if (chosenFilter_ < 1) chosenFilter_ = 1;
    // The next Execute starts in the folder of the first chosen file.
    if (!files_.isEmpty()) initialDir_ = QFileInfo(files_.first()).absolutePath();
    return !files_.isEmpty();
}

}  // namespace pv
