// Construction of the main window: its widgets, its collaborators and the
// commands' connections.
#include "workspace/uMainForm.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <functional>
#include <utility>

#include "components/ImageView.h"
#include "components/NumericField.h"
#include "gui/Language.h"
#include "gui/uMessages.h"
#include "save/uJPGSavepreview.h"
#include "save/uSaveWizard.h"
#include "save/ufrmExif.h"
#include "scan/ScanCommands.h"
#include "thumbs/uThumbPanel.h"
#include "tools/ToolTable.h"
#include "update/StartupCheck.h"
#include "workspace/MainActions.h"
#include "workspace/NeighbourPictures.h"
#include "workspace/WorkingStrip.h"

// The icons are compiled into the static library; its resources must be
// registered by hand (outside any namespace, as the macro requires).
static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace pv {

// Builds the list once, on the first call, and hands back the same list every time after: the main
// window, the JPEG options and the save wizard first, then one name per window place in the order
// WindowPlaces() gives, then the print and EXIF windows last.
const QStringList& TfrmOrlaV2::TranslatedForms() {
    static const QStringList forms = [] {
        QStringList list = {QStringLiteral("frmOrlaV2"), QStringLiteral("frmJPEGOption"),
                            QStringLiteral("frmSaveWizard")};
        // The tools, the script list and the align window.
        for (const TWindowPlace& place : WindowPlaces()) list.append(QLatin1String(place.Form));
        list.append({QStringLiteral("frmPrint"), QStringLiteral("frmExif")});
        return list;
    }();
    return forms;
}

// The order of the steps matters. The icon resources are registered before ProgramIcon asks for
// the logo, and the layout is set up before any collaborator is handed its widgets.
TfrmOrlaV2::TfrmOrlaV2(QWidget* parent) : QMainWindow(parent) {
    InitIconResources();
    setObjectName(QStringLiteral("frmOrlaV2"));
    setWindowTitle(QStringLiteral("Photo Vantor"));
    setWindowIcon(ProgramIcon("logo"));
    SetApplicationMainWindow(this);
    ui.SetupUi(*this);
    // Pictures and script files dropped from a file manager.
    setAcceptDrops(true);
    // The save windows come first because TScriptCommands takes the save wizard and TScanCommands
    // takes the JPEG options, both by reference.
    CreateSaveWindows();
    // The strip's hidden box of full tiles goes on the selection page, so ui must already be set
    // up.
    FStrip = new TWorkingStrip(*ui.FThumbPanel, FWorkingSet, ui.PageSelection);
    FScripts =
        new TScriptCommands(FWorkingSet, static_cast<TScriptHost&>(*this), this, *frmSaveWizard);
    connect(FScripts, &TScriptCommands::ApplyScriptRequested, this,
            &TfrmOrlaV2::ApplyScriptRequested);
    FTools = std::make_unique<TToolController>(static_cast<TToolHost&>(*this), *ui.ImgPreview,
                                               *ui.ImgWork, *ui.ImgSource);
    FScan = new TScanCommands(this, *frmJPEGOption);
    // A scanned page joins the strip and the working set, but the picture
    // shown stays current: the next commit, of a tool left open too, goes to
    // it, never to the page.
    connect(FScan, &TScanCommands::PageSaved, this, [this](const QString& path) {
        // The result is ignored: a page that cannot be read is simply not added. The processEvents
        // call lets queued events be handled before control goes back to the scan command.
        FStrip->AddKeepingCurrent(path);
        QCoreApplication::processEvents();
    });
    FUpdates = new TUpdateCommands(this);
    ConnectCommands();

    // primaryScreen can be null, and then the window keeps its default place. For example, a
    // 1920-wide screen at x 0 and an 800-wide window give x = (1920 − 800) / 2 = 560.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
    }
    ui.JvPageControl1->setCurrentWidget(ui.PageLogo);
    ActionList1Update();
    // Enabled states are never stale: after every message and command (see
    // event()) and on a short timer for what changes without either.
    FUpdateTimer = new QTimer(this);
    FUpdateTimer->setInterval(250);
    connect(FUpdateTimer, &QTimer::timeout, this, &TfrmOrlaV2::ActionList1Update);
    FUpdateTimer->start();
    // The filter covers the whole application, so the destructor removes it first, before the
    // members it might reach are gone.
    qApp->installEventFilter(this);
}

TfrmOrlaV2::~TfrmOrlaV2() {
    qApp->removeEventFilter(this);
    // The tool windows are handed back as null, as SetToolWindows requires when this window goes
    // before them.
    FTools->SetToolWindows(nullptr);
    // The global main window is cleared only if it still points here, so a newer main window that
    // set itself is left in place.
    if (ApplicationMainWindow() == this) SetApplicationMainWindow(nullptr);
}

void TfrmOrlaV2::ConnectCommands() {
    // The connection is queued, so the enabled states are refreshed from the event loop after the
    // command's own slots have run, not before them.
    for (const TActionRow& row : ActionRows())
        connect(Command(row.Name), &QAction::triggered, this, &TfrmOrlaV2::ActionList1Update,
                Qt::QueuedConnection);
    // Each command name is paired with what it runs. acApplyScript and acOptimize both end in the
    // same Apply call.
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"acSelectImage", [this] { acSelectImageExecute(); }},
        {"acQuit", [this] { close(); }},  // through the closing question
        {"acZoomFit", [this] { acZoomFitExecute(); }},
        {"acZoomM", [this] { acZoomMExecute(); }},
        {"acZoomP", [this] { acZoomPExecute(); }},
        {"acDisplayScript", [this] { FScripts->ToggleScriptList(); }},
        {"acApplyScript", [this] { FScripts->Apply(); }},
        {"acOptimize", [this] { FScripts->Apply(); }},
        {"acSaveScript", [this] { FScripts->Save(); }},
        {"acLoadScript", [this] { FScripts->AskAndLoad(); }},
        {"acSaveImage", [this] { acSaveImageExecute(); }},
        {"acPrint", [this] { acPrintExecute(); }},
        {"acScan", [this] { FScan->Scan(Command("acScan")->text()); }},
        {"acSelectSource", [this] { FScan->SelectSource(Command("acSelectSource")->text()); }},
        {"Franais1", [this] { SwitchLanguage(QStringLiteral("French.ini")); }},
        {"English1", [this] { SwitchLanguage(QStringLiteral("English.ini")); }},
        // The item has already flipped its own mark.
        {"AutoDisplayScript",
         [this] { FSettings.AutoDisplayScript = !Command("AutoDisplayScript")->isChecked(); }},
        {"Apropos1", [this] { FUpdates->About(FSettings.LanguageFile); }},
        {"Vrifierlesmisesjours1", [this] { FUpdates->CheckNow(); }},
    };
    for (const auto& [name, run] : commands) connect(Command(name), &QAction::triggered, this, run);
    // The tool controller is the context object, so these connections are dropped if it is
    // destroyed. Each lambda keeps its own copy of the row's kind.
    TToolController* tools = FTools.get();
    for (const TToolRow& row : ToolRows())
        connect(Command(row.Command), &QAction::triggered, tools,
                [tools, kind = row.Kind] { tools->OpenTool(kind); });
    connect(ui.ImgPreview, &TImageView::Resized, tools, &TToolController::ImgPreviewResize);
    connect(ui.ImgPreview, &TImageView::MouseDown, this, &TfrmOrlaV2::ImgPreviewMouseDown);
    connect(ui.ImgPreview, &TImageView::MouseMove, this, &TfrmOrlaV2::ImgPreviewMouseMove);
    connect(ui.ImgPreview, &TImageView::MouseUp, this, &TfrmOrlaV2::ImgPreviewMouseUp);
    connect(ui.bmZoom, &TNumericField::Change, this, &TfrmOrlaV2::bmZoomChange);
    connect(ui.FThumbPanel, &TThumbPanel::ImgClick, this, &TfrmOrlaV2::SelectCurrentImage);
    // The keyboard browses the strip; a field being edited keeps its arrows.
    const std::pair<QKeySequence, TStripMove> browsing[] = {
        {Qt::Key_Left, TStripMove::Back},       {Qt::Key_Right, TStripMove::On},
        {Qt::Key_PageUp, TStripMove::PageBack}, {Qt::Key_PageDown, TStripMove::PageOn},
        {Qt::Key_Home, TStripMove::First},      {Qt::Key_End, TStripMove::Last},
    };
    // Each key gets a hidden action added to this window, named Browse followed by the move's
    // number, and it moves the strip.
    for (const auto& [keys, move] : browsing) {
        auto* browse = new QAction(this);
        browse->setObjectName(QStringLiteral("Browse%1").arg(static_cast<int>(move)));
        browse->setShortcut(keys);
        addAction(browse);
        connect(browse, &QAction::triggered, ui.FThumbPanel,
                [strip = ui.FThumbPanel, move] { strip->Browse(move); });
    }
}

// The windows are created in dependency order: the JPEG options take the EXIF window and the save
// wizard takes the JPEG options. All three are then made modal.
void TfrmOrlaV2::CreateSaveWindows() {
    frmExif = new TfrmExif(this);
    frmJPEGOption = new TfrmJPEGOption(frmExif, this);
    frmSaveWizard = new TfrmSaveWizard(frmJPEGOption, this);
    for (QDialog* d : {static_cast<QDialog*>(frmExif), static_cast<QDialog*>(frmJPEGOption),
                       static_cast<QDialog*>(frmSaveWizard)})
        d->setModal(true);
}

// The window's own name answers with the window itself. Any other name returns the first top-level
// widget with that object name, or null when there is none. The const_cast is needed only because
// the method is const.
QWidget* TfrmOrlaV2::FindForm(const QString& name) const {
    if (name == objectName()) return const_cast<TfrmOrlaV2*>(this);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name) return w;
    return nullptr;
}

}  // namespace pv
