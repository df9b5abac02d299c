// TfrmOrlaV2: the program's main window. It owns the layout (TMainWindowUi),
// routes the commands and the window messages of the tool windows and the
// script list (uMessages.h) to its collaborators, shows the current image
// with its zoom and panning, takes dropped files and lives from the first
// showing to the closing question. The collaborators own the concerns: the
// working set (TWorkingSet) and its strip (TWorkingStrip), the script
// commands (TScriptCommands), the tool protocol (TToolController), scanning
// (TScanCommands), the update check (TUpdateCommands) and the settings
// (TMainSettings).
//
// Modal dialogs go through MessageDlg and TFileDialog, whose hooks let tests
// answer them. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QStringList>
#include <memory>
#include <vector>

#include "workspace/MainSettings.h"
#include "workspace/MainWindowUi.h"
#include "workspace/ScriptCommands.h"
#include "workspace/ToolController.h"
#include "workspace/WorkingSet.h"

class QTimer;

namespace pv {

class TfrmExif;
class TfrmJPEGOption;
class TfrmSaveWizard;
class TImageScript;
class TImageView;
class TToolWindows;
class TWindowMessage;
class TNeighbourPictures;
class TWorkingStrip;
class TScanCommands;
class TUpdateCommands;

class TfrmOrlaV2 : public QMainWindow, private TToolHost, private TScriptHost {
    Q_OBJECT
public:
    explicit TfrmOrlaV2(QWidget* parent = nullptr);
    ~TfrmOrlaV2() override;

    // Forms a new working set from these files, as the image picker does
    // once the user has chosen (the command line uses it too).
    void SelectImages(const QStringList& files);

    // Replaces the working set with the scripts of a script file; answers
    // whether the whole file was read. No question is asked.
    bool LoadScriptFile(const QString& fileName);
    // Opens files named on the command line: a script file loads, pictures
    // form the working set and the first one is shown.
    void OpenFiles(const QStringList& files);

    // Brings the commands' enabled states up to date.
    void ActionList1Update();

    // The tool windows, created after this window; they must outlive it or
    // be handed over again as null before they go.
    void SetToolWindows(TToolWindows* tools);
    TToolController& Tools() { return *FTools; }

    // The windows translated by the language files, in this order.
    static const QStringList& TranslatedForms();

public slots:
    void acSelectImageExecute();
    void acZoomFitExecute();
    void acZoomMExecute();
    void acZoomPExecute();
    void acSaveImageExecute();
    void acPrintExecute();
    void bmZoomChange();
    void SelectCurrentImage() override;

signals:
    // "Appliquer le script" with the strip's image scripts, in strip order;
    // the save wizard takes them over from here. The list owns nothing.
    void ApplyScriptRequested(const std::vector<TImageScript*>& scripts);

protected:
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TfrmOrlaV2TestAccess;

    // Construction (uMainForm.cpp).
    void ConnectCommands();
    void CreateSaveWindows();
    QAction* Command(const char* name) const { return ui.Command(name); }
    QWidget* FindForm(const QString& name) const;

    // Life cycle, settings and languages (MainFormSettings.cpp).
    void FormShow();
    void FormClose();
    void SwitchLanguage(const QString& fileName);
    void ApplyLanguage();

    // The current image and the views (MainFormView.cpp).
    void LoadViewImage(TImageView* view, int index);
    // The current picture's neighbours in the strip are decoded ahead of need.
    void PrepareNeighbours(int index);
    void BringToFront(QWidget* page);
    // The working copy is the source picture with the script, if any, run
    // over it; the preview shows it.
    void ShowWorkingCopy(TImageScript* script);
    void UpdateZoom(bool fit) override;
    void ImgPreviewMouseDown(QMouseEvent* event);
    void ImgPreviewMouseMove(QMouseEvent* event);
    void ImgPreviewMouseUp(QMouseEvent* event);

    // The tool protocol's questions (TToolHost, MainFormCommands.cpp).
    bool HasCurrentImage() const override;
    TImageScript* CurrentScript() const override { return FWorkingSet.CurrentScript(); }
    void ShowResultPage() override;
    void ActionRecorded(int index) override;
    void CommitDone() override;
    void ToggleRefused(const void* action) override;
    void ActionToggled() override;

    // Window messages (MainFormCommands.cpp).
    void WndMessage(TWindowMessage& message);
    void WMScriptSelectImage(TWindowMessage& message);
    void WMScriptApply();

    // The script commands' questions (TScriptHost) and dropped files
    // (MainFormScripts.cpp).
    QStringList StripFiles() const override;
    QString PicturesFolder() const override;
    void EmptyStrip() override;
    void AddPicture(const QString& path) override;
    void ScriptsLoaded() override;
    void ShowScriptResult(TImageScript& script) override;
    void DropFiles(const QStringList& files);

    TMainWindowUi ui;
    QTimer* FUpdateTimer = nullptr;
    // The saving windows, hidden until used.
    TfrmExif* frmExif = nullptr;
    TfrmJPEGOption* frmJPEGOption = nullptr;
    TfrmSaveWizard* frmSaveWizard = nullptr;

    TWorkingSet FWorkingSet;
    TMainSettings FSettings;
    TWorkingStrip* FStrip = nullptr;
    TScriptCommands* FScripts = nullptr;
    std::unique_ptr<TToolController> FTools;
    std::unique_ptr<TNeighbourPictures> FNeighbours;  // null until the settings are read
    TUpdateCommands* FUpdates = nullptr;
    TScanCommands* FScan = nullptr;
    QPoint FDragAnchor;
    int FLastZoom = -1;
    bool FShown = false;
    bool FPanning = false;
};

}  // namespace pv
