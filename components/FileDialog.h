// TFileDialog: an open or save dialog that keeps its settings between uses,
// as a named object of its window so that the language files can replace its
// filter ("Filter" property, written as "Text|*.a;*.b|Other|*.c").
//
// Execute shows QFileDialog modally and answers whether the user chose;
// the chosen paths are then in Files() / FileName(). Tests install a hook
// that answers instead of the dialog. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace pv {

class TFileDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
public:
    enum TKind { dkOpen, dkSave };
    TFileDialog(TKind kind, QObject* parent);

    TKind Kind() const { return kind_; }
    QString Filter() const { return filter_; }
    void SetFilter(const QString& filter) { filter_ = filter; }
    QString DefaultExt() const { return defaultExt_; }
    void SetDefaultExt(const QString& ext) { defaultExt_ = ext; }
    QString InitialDir() const { return initialDir_; }
    void SetInitialDir(const QString& dir) { initialDir_ = dir; }
    QString Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }
    // The entry of the filter shown first: 0 the first, 1 the second, ...;
    // -1 the last.
    int FilterIndex() const { return filterIndex_; }
    void SetFilterIndex(int index) { filterIndex_ = index; }
    // The Qt name filter of that entry (empty without a filter).
    QString InitialNameFilter() const;
    // The folder the dialog opens in: InitialDir, or its nearest existing
    // parent when it does not exist (a missing Pictures folder), so that the
    // dialog never takes the folder's last name for a file name.
    QString StartFolder() const;
    bool MultiSelect() const { return multiSelect_; }
    void SetMultiSelect(bool on) { multiSelect_ = on; }
    bool OverwritePrompt() const { return overwritePrompt_; }
    void SetOverwritePrompt(bool on) { overwritePrompt_ = on; }

    // The filter chosen in the dialog, counted from 1 (set by Execute, or by
    // a test's hook).
    int ChosenFilter() const { return chosenFilter_; }
    void SetChosenFilter(int index) { chosenFilter_ = index; }

    bool Execute(QWidget* parent);
    QStringList Files() const { return files_; }
    QString FileName() const { return files_.isEmpty() ? QString() : files_.first(); }

    // Answers for every dialog while set: fills the files and answers true,
    // or answers false for a cancel. An empty hook brings the dialogs back.
    using THook = std::function<bool(TFileDialog& dialog, QStringList& files)>;
    static void SetHook(THook hook);

signals:
    // The dialog shows another folder.
    void FolderChange(const QString& folder);

private:
    TKind kind_;
    QString filter_;
    QString defaultExt_;
    QString initialDir_;
    QString title_;
    int filterIndex_ = 0;
    bool multiSelect_ = false;
    bool overwritePrompt_ = false;
    int chosenFilter_ = 1;
    QStringList files_;
};

// "Text|*.a;*.b|Other|*.c" -> "Text (*.a *.b);;Other (*.c)", order and texts
// kept. A description that already ends with its patterns in brackets is not
// given them a second time; a trailing description without patterns is dropped.
QString FilterToQt(const QString& filter);

}  // namespace pv
