// Construction of the main window: commands, menu, layout.
#include "workspace/uMainForm.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "components/FileDialog.h"
#include "components/ImageView.h"
#include "components/NumericField.h"
#include "gui/Language.h"
#include "gui/uMessages.h"
#include "scan/ScanCommands.h"
#include "script/uScript.h"
#include "thumbs/uThumbPanel.h"
#include "tools/ToolTable.h"
#include "update/StartupCheck.h"
#include "workspace/MainActions.h"

// The icons are compiled into the static library; its resources must be
// registered by hand (outside any namespace, as the macro requires).
static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace pv {
namespace {

QIcon Icon(const char* name) {
    return QIcon(QStringLiteral(":/icons/") + QString::fromLatin1(name) + QStringLiteral(".svg"));
}

QWidget* NewPage(const char* name, const QString& caption, QStackedWidget* pages) {
    auto* page = new QWidget(pages);
    page->setObjectName(QString::fromLatin1(name));
    page->setWindowTitle(caption);
    pages->addWidget(page);
    return page;
}

TImageView* NewView(const char* name, QWidget* page) {
    auto* view = new TImageView(page);
    view->setObjectName(QString::fromLatin1(name));
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(view);
    return view;
}

}  // namespace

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

TfrmOrlaV2::TfrmOrlaV2(QWidget* parent) : QMainWindow(parent) {
    InitIconResources();
    setObjectName(QStringLiteral("frmOrlaV2"));
    setWindowTitle(QStringLiteral("Photo Vantor"));
    setWindowIcon(Icon("logo"));
    SetApplicationMainWindow(this);
    CreateActions();
    CreateMenu();
    CreateLayout();
    CreateSaveWindows();
    FScripts =
        new TScriptCommands(FWorkingSet, static_cast<TScriptHost&>(*this), this, *frmSaveWizard);
    connect(FScripts, &TScriptCommands::ApplyScriptRequested, this,
            &TfrmOrlaV2::ApplyScriptRequested);
    FScan = new TScanCommands(this, *frmJPEGOption);
    FUpdates = new TUpdateCommands(this);
    connect(FScan, &TScanCommands::PageSaved, this, &TfrmOrlaV2::AddScannedPage);
    FormCreate();

    // Enabled states are never stale: after every message and command (see
    // event()) and on a short timer for what changes without either.
    FUpdateTimer = new QTimer(this);
    FUpdateTimer->setInterval(250);
    connect(FUpdateTimer, &QTimer::timeout, this, &TfrmOrlaV2::ActionList1Update);
    FUpdateTimer->start();
    qApp->installEventFilter(this);
}

TfrmOrlaV2::~TfrmOrlaV2() {
    qApp->removeEventFilter(this);
    FTools->SetToolWindows(nullptr);
    if (ApplicationMainWindow() == this) SetApplicationMainWindow(nullptr);
}

QAction* TfrmOrlaV2::Command(const char* name) const {
    return findChild<QAction*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

void TfrmOrlaV2::CreateActions() {
    for (const TActionRow& row : ActionRows()) {
        auto* a = new QAction(QString::fromUtf8(row.Caption), this);
        a->setObjectName(QString::fromLatin1(row.Name));
        if (*row.Hint) {
            a->setToolTip(QString::fromUtf8(row.Hint));
            a->setStatusTip(QString::fromUtf8(row.Hint));
        }
        a->setIcon(Icon(row.Icon));
        if (row.Shortcut) {
            a->setShortcut(row.Shortcut);
            a->setShortcutContext(Qt::ApplicationShortcut);
        }
        addAction(a);
        connect(a, &QAction::triggered, this, &TfrmOrlaV2::ActionList1Update, Qt::QueuedConnection);
    }
    connect(Command("acSelectImage"), &QAction::triggered, this, &TfrmOrlaV2::acSelectImageExecute);
    connect(Command("acQuit"), &QAction::triggered, this, &TfrmOrlaV2::acQuitExecute);
    connect(Command("acZoomFit"), &QAction::triggered, this, &TfrmOrlaV2::acZoomFitExecute);
    connect(Command("acZoomM"), &QAction::triggered, this, &TfrmOrlaV2::acZoomMExecute);
    connect(Command("acZoomP"), &QAction::triggered, this, &TfrmOrlaV2::acZoomPExecute);
    connect(Command("acDisplayScript"), &QAction::triggered, this,
            &TfrmOrlaV2::acDisplayScriptExecute);
    connect(Command("acApplyScript"), &QAction::triggered, this, &TfrmOrlaV2::acApplyScriptExecute);
    connect(Command("acSaveScript"), &QAction::triggered, this, &TfrmOrlaV2::acSaveScriptExecute);
    connect(Command("acLoadScript"), &QAction::triggered, this, &TfrmOrlaV2::acLoadScriptExecute);
    connect(Command("acSaveImage"), &QAction::triggered, this, &TfrmOrlaV2::acSaveImageExecute);
    connect(Command("acOptimize"), &QAction::triggered, this, &TfrmOrlaV2::acOptimizeExecute);
    connect(Command("acPrint"), &QAction::triggered, this, &TfrmOrlaV2::acPrintExecute);
    connect(Command("acScan"), &QAction::triggered, this, &TfrmOrlaV2::acScanExecute);
    connect(Command("acSelectSource"), &QAction::triggered, this,
            &TfrmOrlaV2::acSelectSourceExecute);
    // Pictures and script files dropped from a file manager.
    setAcceptDrops(true);
}

void TfrmOrlaV2::CreateMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    const auto menu = [this, bar](QMenu*& m, const char* name, const QString& caption) {
        m = new QMenu(caption, this);
        m->setObjectName(QString::fromLatin1(name));
        bar->addMenu(m);
    };
    const auto item = [this](const char* name, const QString& caption, const char* icon) {
        auto* a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        if (icon) a->setIcon(Icon(icon));
        return a;
    };

    for (const TMenuRow& row : CommandMenus()) {
        QMenu* m = nullptr;
        menu(m, row.Name, QString::fromUtf8(row.Caption));
        for (const char* entry : row.Entries) {
            if (qstrcmp(entry, "|") == 0)
                m->addSeparator();
            else
                m->addAction(Command(entry));
        }
    }
    Script1 = findChild<QMenu*>(QStringLiteral("Script1"));
    // The item's caption is set at run time while the command itself has none.
    Afficherlafentredesscripts1 = item("Afficherlafentredesscripts1", QString(), "displayscript");
    Afficherlafentredesscripts1->setShortcut(Qt::Key_F2);
    Afficherlafentredesscripts1->setShortcutContext(Qt::WidgetShortcut);
    connect(Afficherlafentredesscripts1, &QAction::triggered, Command("acDisplayScript"),
            &QAction::trigger);
    Script1->addAction(Afficherlafentredesscripts1);

    menu(Options1, "Options1", QStringLiteral("Options"));
    Langue1 = new QMenu(QStringLiteral("Langue"), this);
    Langue1->setObjectName(QStringLiteral("Langue1"));
    Langue1->setIcon(Icon("language"));
    Options1->addMenu(Langue1);
    Franais1 = item("Franais1", QStringLiteral("Français"), nullptr);
    English1 = item("English1", QStringLiteral("English"), nullptr);
    Langue1->addActions({Franais1, English1});
    Options1->addSeparator();
    AutoDisplayScript = item("AutoDisplayScript", QStringLiteral("Masquer les scripts"), nullptr);
    AutoDisplayScript->setCheckable(true);
    AutoDisplayScript->setChecked(true);
    Options1->addAction(AutoDisplayScript);
    connect(Franais1, &QAction::triggered, this, &TfrmOrlaV2::Franais1Click);
    connect(English1, &QAction::triggered, this, &TfrmOrlaV2::English1Click);
    connect(AutoDisplayScript, &QAction::triggered, this, &TfrmOrlaV2::AutoDisplayScriptClick);

    menu(Aide1, "Aide1", QStringLiteral("&Aide"));
    Apropos1 = item("Apropos1", QStringLiteral("A propos"), "about");
    Vrifierlesmisesjours1 =
        item("Vrifierlesmisesjours1", QStringLiteral("Vérifier les mises à jours"), "update");
    Aide1->addAction(Apropos1);
    Aide1->addSeparator();
    Aide1->addAction(Vrifierlesmisesjours1);
    connect(Apropos1, &QAction::triggered, this, &TfrmOrlaV2::Apropos1Click);
    connect(Vrifierlesmisesjours1, &QAction::triggered, this,
            &TfrmOrlaV2::Vrifierlesmisesjours1Click);
}

void TfrmOrlaV2::BindButton(QAbstractButton* button, QAction* action, bool followText,
                            bool followHint) {
    // Not setDefaultAction: that would copy the command's hint over a button's own.
    button->setIcon(action->icon());
    connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
    const auto sync = [button, action, followText, followHint] {
        button->setEnabled(action->isEnabled());
        if (followText) button->setText(action->text());
        if (followHint) button->setToolTip(action->toolTip());
    };
    connect(action, &QAction::changed, button, sync);
    sync();
}

void TfrmOrlaV2::CreateLayout() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Panel3 = new QWidget(central);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFixedHeight(80);
    auto* top = new QHBoxLayout(Panel3);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    auto* quick = new QWidget(Panel3);
    quick->setObjectName(QStringLiteral("QuickButtons"));
    auto* ql = new QHBoxLayout(quick);
    ql->setContentsMargins(2, 15, 2, 15);
    ql->setSpacing(1);
    const auto speed = [quick, ql](QToolButton*& b, const char* name) {
        b = new QToolButton(quick);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(50, 50);
        b->setIconSize(QSize(40, 40));
        b->setAutoRaise(true);
        ql->addWidget(b);
    };
    speed(btnDisplayScript, "btnDisplayScript");
    speed(PngSpeedButton1, "PngSpeedButton1");
    speed(PngSpeedButton2, "PngSpeedButton2");
    speed(PngSpeedButton3, "PngSpeedButton3");
    speed(BtnSave1Image, "BtnSave1Image");
    BindButton(btnDisplayScript, Command("acDisplayScript"), false, false);
    BindButton(PngSpeedButton1, Command("acZoomFit"), false, true);
    BindButton(PngSpeedButton2, Command("acZoomM"), false, true);
    BindButton(PngSpeedButton3, Command("acZoomP"), false, true);
    BindButton(BtnSave1Image, Command("acSaveImage"), false, false);
    BtnSave1Image->setToolTip(QStringLiteral("Sauvegardee l'image actuelle"));
    top->addWidget(quick);
    auto* stripHost = new QWidget(Panel3);
    stripHost->setObjectName(QStringLiteral("StripHost"));
    stripHost->setFixedHeight(80);
    auto* sl = new QHBoxLayout(stripHost);
    sl->setContentsMargins(0, 0, 0, 0);
    top->addWidget(stripHost, 1);
    column->addWidget(Panel3);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    column->addLayout(body, 1);

    // The command bar scrolls when the window is too short for every button,
    // so no caption is ever squeezed away.
    auto* barScroll = new QScrollArea(central);
    barScroll->setFrameShape(QFrame::NoFrame);
    barScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    barScroll->setWidgetResizable(true);
    barScroll->setFixedWidth(136 + barScroll->verticalScrollBar()->sizeHint().width());
    barScroll->setBackgroundRole(QPalette::Midlight);
    JvOutlookBar1 = new QWidget;
    JvOutlookBar1->setObjectName(QStringLiteral("JvOutlookBar1"));
    JvOutlookBar1->setBackgroundRole(QPalette::Midlight);
    JvOutlookBar1->setAutoFillBackground(true);
    auto* bar = new QVBoxLayout(JvOutlookBar1);
    bar->setContentsMargins(4, 6, 4, 6);
    bar->setSpacing(2);
    std::vector<const TActionRow*> onBar;
    for (const TActionRow& row : ActionRows())
        if (row.Bar > 0) onBar.push_back(&row);
    std::sort(onBar.begin(), onBar.end(),
              [](const TActionRow* a, const TActionRow* b) { return a->Bar < b->Bar; });
    for (const TActionRow* row : onBar) {
        QAction* a = Command(row->Name);
        auto* b = new QToolButton(JvOutlookBar1);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(QSize(40, 40));
        b->setAutoRaise(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        BindButton(b, a, true, true);
        bar->addWidget(b);
    }
    bar->addStretch(1);
    barScroll->setWidget(JvOutlookBar1);
    body->addWidget(barScroll);

    auto* centre = new QVBoxLayout;
    centre->setSpacing(0);
    body->addLayout(centre, 1);
    JvPageControl1 = new QStackedWidget(central);
    JvPageControl1->setObjectName(QStringLiteral("JvPageControl1"));
    PageSelection = NewPage("PageSelection", QStringLiteral("Sélection"), JvPageControl1);
    PageOriginal = NewPage("PageOriginal", QStringLiteral("Original"), JvPageControl1);
    PageResultat = NewPage("PageResultat", QStringLiteral("Résultat"), JvPageControl1);
    PageCopie = NewPage("PageCopie", QStringLiteral("Copie de travail"), JvPageControl1);
    PageLogo = NewPage("PageLogo", QStringLiteral("Logo"), JvPageControl1);
    ImgSource = NewView("ImgSource", PageOriginal);
    ImgPreview = NewView("ImgPreview", PageResultat);
    ImgWork = NewView("ImgWork", PageCopie);
    ImgPreview->SetScaleMode(TScaleMode::smOptimal);
    auto* logo = new QLabel(PageLogo);
    logo->setObjectName(QStringLiteral("ImgLogo"));
    logo->setAlignment(Qt::AlignCenter);
    logo->setPixmap(QIcon(QStringLiteral(":/icons/logo.svg")).pixmap(QSize(360, 200)));
    auto* ll = new QVBoxLayout(PageLogo);
    ll->addWidget(logo);
    centre->addWidget(JvPageControl1, 1);

    StatusBar2 = new QStatusBar(central);
    StatusBar2->setObjectName(QStringLiteral("StatusBar2"));
    StatusBar2->setFixedHeight(28);
    StatusBar2->setSizeGripEnabled(false);
    for (std::size_t i = 0; i < FStatusPanels.size(); ++i) {
        auto* label = new QLabel(StatusBar2);
        label->setFrameShape(QFrame::StyledPanel);
        label->setFrameShadow(QFrame::Sunken);
        FStatusPanels[i] = label;
    }
    FStatusPanels[0]->setFixedWidth(200);
    FStatusPanels[1]->setFixedWidth(60);
    FStatusPanels[2]->setMinimumWidth(50);
    bmZoom = new TNumericField(FStatusPanels[1]);
    bmZoom->setObjectName(QStringLiteral("bmZoom"));
    bmZoom->SetRange(10, 500);
    bmZoom->SetIncrement(1);
    bmZoom->SetDecimals(0);
    bmZoom->SetUnit(QStringLiteral("%"));
    bmZoom->SetValue(100);
    bmZoom->SetTypingEnabled(false);
    // Room for every zoom the field can show ("500 %"), whatever the font.
    FStatusPanels[1]->setFixedWidth(
        std::max(60, bmZoom->sizeHint().width() + 2 * FStatusPanels[1]->frameWidth()));
    auto* zl = new QHBoxLayout(FStatusPanels[1]);
    zl->setContentsMargins(0, 0, 0, 0);
    zl->addWidget(bmZoom);
    StatusBar2->addWidget(FStatusPanels[0]);
    StatusBar2->addWidget(FStatusPanels[1]);
    StatusBar2->addWidget(FStatusPanels[2], 1);
    centre->addWidget(StatusBar2);
    connect(bmZoom, &TNumericField::Change, this, &TfrmOrlaV2::bmZoomChange);

    JvOpenDialog2 = new TFileDialog(TFileDialog::dkOpen, this);
    JvOpenDialog2->setObjectName(QStringLiteral("JvOpenDialog2"));
    JvOpenDialog2->SetMultiSelect(true);
    JvOpenDialog2->SetDefaultExt(QStringLiteral("jpg"));
    JvOpenDialog2->SetInitialDir(
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));

    FThumbPanel = new TThumbPanel(stripHost);
    FTools = std::make_unique<TToolController>(static_cast<TToolHost&>(*this), *ImgPreview,
                                               *ImgWork, *ImgSource);
    TToolController* tools = FTools.get();
    for (const TToolRow& row : ToolRows())
        if (auto* command =
                findChild<QAction*>(QLatin1String(row.Command), Qt::FindDirectChildrenOnly))
            connect(command, &QAction::triggered, tools,
                    [tools, kind = row.Kind] { tools->OpenTool(kind); });
    connect(ImgPreview, &TImageView::Resized, tools, &TToolController::ImgPreviewResize);
    connect(ImgPreview, &TImageView::MouseDown, this, &TfrmOrlaV2::ImgPreviewMouseDown);
    connect(ImgPreview, &TImageView::MouseMove, this, &TfrmOrlaV2::ImgPreviewMouseMove);
    connect(ImgPreview, &TImageView::MouseUp, this, &TfrmOrlaV2::ImgPreviewMouseUp);

    setMinimumSize(800, 600);
    resize(792, 548 + menuBar()->sizeHint().height());
}

QWidget* TfrmOrlaV2::FindForm(const QString& name) const {
    if (name == objectName()) return const_cast<TfrmOrlaV2*>(this);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name) return w;
    return nullptr;
}

}  // namespace pv
