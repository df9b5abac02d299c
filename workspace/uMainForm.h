// TfrmOrlaV2: the program's main window. It holds the menu, the command bar,
// the thumbnail strip of the working set, the three image views, the zoom
// field and the status bar; it owns the working set and the current image's
// buffers, and it receives every window message of the tool windows and the
// script list window (uMessages.h).
//
// The tool windows are handed over once they exist (SetToolWindows); the
// tool protocol lives in TToolController, which the window owns. The script
// list window is still found by its object name among the application's
// top-level windows (frmScriptTool).
//
// Modal dialogs go through MessageDlg and TFileDialog, whose hooks let tests
// answer them. GUI thread only.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

#include "gui/ToolMode.h"
#include "workspace/ScriptCommands.h"
#include "workspace/ToolController.h"
#include "workspace/WorkingSet.h"

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QStatusBar;
class QTimer;
class QToolButton;
class QAbstractButton;

namespace pv {

class TExScrollBox;
class TfrmExif;
class TfrmJPEGOption;
class TfrmSaveWizard;
class TFileDialog;
class TfrmScriptTool;
class TImageScript;
class TImageView;
class TMyThumb;
class TNumericField;
class TThumbPanel;
class TToolWindows;
class TWindowMessage;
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
    void acQuitExecute();
    void acZoomFitExecute();
    void acZoomMExecute();
    void acZoomPExecute();
    void acDisplayScriptExecute();
    void acApplyScriptExecute();
    void acSaveScriptExecute();
    void acLoadScriptExecute();
    void acSaveImageExecute();
    void acOptimizeExecute();
    void acPrintExecute();
    void acScanExecute();
    void acSelectSourceExecute();
    void bmZoomChange();
    void Franais1Click();
    void English1Click();
    void AutoDisplayScriptClick();
    void Apropos1Click();
    void Vrifierlesmisesjours1Click();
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
    void CreateActions();
    void CreateMenu();
    void CreateLayout();
    // The command of that object name (MainActions.h); null for none.
    QAction* Command(const char* name) const;
    void BindButton(QAbstractButton* button, QAction* action, bool followText, bool followHint);
    QWidget* FindForm(const QString& name) const;

    // Life cycle and settings (MainFormSettings.cpp).
    void FormCreate();
    void FormShow();
    // The window's size and place when no settings file says them.
    void FirstStartPlace();
    bool FormCloseQuery();
    void FormClose();
    void SwitchLanguage(const QString& fileName);
    void ApplyLanguage();

    // Working set and views (MainFormWorkingSet.cpp).
    void AddToWorkingSet(TMyThumb* tile);
    void LoadViewImage(TImageView* view, int index);
    void BringToFront(QWidget* page);
    void UpdateZoom(bool fit) override;
    void ClearWorkingSet();
    void ImgPreviewMouseDown(QMouseEvent* event);
    void ImgPreviewMouseMove(QMouseEvent* event);
    void ImgPreviewMouseUp(QMouseEvent* event);
    bool FormMouseWheel(QWheelEvent* event);
    void HideToolWindows();

    // The tool protocol's questions (TToolHost).
    bool HasCurrentImage() const override;
    TImageScript* CurrentScript() const override { return FWorkingSet.CurrentScript(); }
    void ShowResultPage() override;
    void ActionRecorded(int index) override;
    void CommitDone() override;
    void ToggleRefused(const void* action) override;
    void ActionToggled() override;

    // A scanned page joins the strip and the working set, the current picture
    // staying current (MainFormSave.cpp).
    void AddScannedPage(const QString& path);

    // Window messages (MainFormMessages.cpp).
    void WndMessage(TWindowMessage& message);
    void WMScriptSelectImage(TWindowMessage& message);

    // The script commands' questions (TScriptHost, MainFormScripts.cpp).
    QStringList StripFiles() const override;
    QString PicturesFolder() const override;
    void EmptyStrip() override;
    void AddPicture(const QString& path) override;
    void ScriptsLoaded() override;
    void ShowScriptResult(TImageScript& script) override;
    void WMScriptApply();
    void DropFiles(const QStringList& files);

    // Controls.
    QMenu* Script1 = nullptr;
    QMenu* Options1 = nullptr;
    QMenu* Langue1 = nullptr;
    QMenu* Aide1 = nullptr;
    QAction* Afficherlafentredesscripts1 = nullptr;
    QAction* Franais1 = nullptr;
    QAction* English1 = nullptr;
    QAction* AutoDisplayScript = nullptr;
    QAction* Apropos1 = nullptr;
    QAction* Vrifierlesmisesjours1 = nullptr;

    QWidget* Panel3 = nullptr;
    QToolButton* btnDisplayScript = nullptr;
    QToolButton* PngSpeedButton1 = nullptr;
    QToolButton* PngSpeedButton2 = nullptr;
    QToolButton* PngSpeedButton3 = nullptr;
    QToolButton* BtnSave1Image = nullptr;
    QWidget* JvOutlookBar1 = nullptr;
    QStackedWidget* JvPageControl1 = nullptr;
    QWidget* PageSelection = nullptr;
    QWidget* PageOriginal = nullptr;
    QWidget* PageResultat = nullptr;
    QWidget* PageCopie = nullptr;
    QWidget* PageLogo = nullptr;
    TImageView* ImgSource = nullptr;
    TImageView* ImgPreview = nullptr;
    TImageView* ImgWork = nullptr;
    QStatusBar* StatusBar2 = nullptr;
    std::array<QLabel*, 3> FStatusPanels{};
    TNumericField* bmZoom = nullptr;
    TFileDialog* JvOpenDialog2 = nullptr;
    QTimer* FUpdateTimer = nullptr;
    // The saving windows (MainFormSave.cpp), hidden until used.
    TfrmExif* frmExif = nullptr;
    TfrmJPEGOption* frmJPEGOption = nullptr;
    TfrmSaveWizard* frmSaveWizard = nullptr;
    void CreateSaveWindows();

    // Fields.
    TThumbPanel* FThumbPanel = nullptr;
    TExScrollBox* FThumbBox = nullptr;
    TWorkingSet FWorkingSet;
    TScriptCommands* FScripts = nullptr;
    std::unique_ptr<TToolController> FTools;
    QPoint FDragAnchor;
    int FLastZoom = -1;
    // Wheel turns smaller than one notch, kept until they make a whole one.
    int FWheelRest = 0;
    QString FLanguageFile;
    TUpdateCommands* FUpdates = nullptr;
    TScanCommands* FScan = nullptr;
    bool FAutoDisplayScript = false;

    // Positions of the tool windows read from the settings, by section name,
    // kept for the windows that do not exist.
    struct TToolPlace {
        const char* section;
        const char* form;
        QPoint pos;
        QPointer<QWidget> window;  // null until the window is handed over
        // The settings hold a place other than the default one; a tool
        // window without it is placed beside this window at its first showing.
        bool given = false;
    };
    // Moves the place's window to its position and tells it whether that is
    // a place of its own.
    void MoveToPlace(const TToolPlace& place) const;
    QWidget* PlaceWindow(const TToolPlace& place) const;
    std::vector<TToolPlace> FToolPlaces;
    bool FShown = false;
    bool FPanning = false;
};

}  // namespace pv
