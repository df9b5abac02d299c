/*
 * Builds the main window's widgets and commands from tables. It makes one QAction per action row
 * and per menu-item row, and builds menus from the command-menu rows. It also builds a top panel
 * of quick buttons beside the thumbnail-strip host, a scrolling command bar, stacked pages with
 * image views, and a status bar holding a zoom field. SetupUi sets Window first and creates the
 * commands before anything else, because menus and buttons find their actions by object name
 * through Command. BindButton keeps each button's enabled state, and optionally its text and
 * tooltip, in step with its action.
 */
#include "workspace/MainWindowUi.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "components/FileDialog.h"
#include "components/ImageView.h"
#include "components/NumericField.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/MainActions.h"

namespace pv {
namespace {

// Adds an empty named page to the stack, using the caption as its window title.
QWidget* NewPage(const char* name, const QString& caption, QStackedWidget* pages) {
    auto* page = new QWidget(pages);
    page->setObjectName(QString::fromLatin1(name));
    page->setWindowTitle(caption);
    pages->addWidget(page);
    return page;
}

// Fills the page with a single view and no margins.
TImageView* NewView(const char* name, QWidget* page) {
    auto* view = new TImageView(page);
    view->setObjectName(QString::fromLatin1(name));
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(view);
    return view;
}

}  // namespace

QIcon ProgramIcon(const char* name) {
    return QIcon(QStringLiteral(":/icons/") + QString::fromLatin1(name) + QStringLiteral(".svg"));
}

// Clicking the button triggers the action, and every change of the action resyncs the button's
// enabled state and, when asked, its text and tooltip.
void BindButton(QAbstractButton* button, QAction* action, bool followText, bool followHint) {
    // Not setDefaultAction: that would copy the command's hint over a button's own.
    button->setIcon(action->icon());
    QObject::connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
    // The button is the connection's context, so the sync stops when the button is destroyed.
    const auto sync = [button, action, followText, followHint] {
        button->setEnabled(action->isEnabled());
        if (followText) button->setText(action->text());
        if (followHint) button->setToolTip(action->toolTip());
    };
    QObject::connect(action, &QAction::changed, button, sync);
    // Run once so the button starts out matching the action's present state.
    sync();
}

// Only actions added directly under Window are found; an unknown name gives null.
QAction* TMainWindowUi::Command(const char* name) const {
    return Window->findChild<QAction*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

void TMainWindowUi::SetupUi(QMainWindow& window) {
    // Window must be set before CreateCommands, which parents actions to it and finds them through
    // Command.
    Window = &window;
    CreateCommands();
    CreateMenus();
    auto* central = new QWidget(&window);
    central->setObjectName(QStringLiteral("ClientArea"));
    window.setCentralWidget(central);
    // The top panel spans the full width; below it, the command bar sits left of a column holding
    // the pages over the status bar.
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    CreateTopPanel(central);
    column->addWidget(Panel3);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    // Stretch 1 gives the body all height left over by the fixed-height top panel.
    column->addLayout(body, 1);
    body->addWidget(CreateCommandBar(central));
    auto* centre = new QVBoxLayout;
    centre->setSpacing(0);
    body->addLayout(centre, 1);
    CreatePages(central);
    centre->addWidget(JvPageControl1, 1);
    CreateStatusBar(central);
    centre->addWidget(StatusBar2);

    JvOpenDialog2 = new TFileDialog(TFileDialog::dkOpen, &window);
    JvOpenDialog2->setObjectName(QStringLiteral("JvOpenDialog2"));
    JvOpenDialog2->SetMultiSelect(true);
    JvOpenDialog2->SetDefaultExt(QStringLiteral("jpg"));
    JvOpenDialog2->SetInitialDir(
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    // The strip host exists only after CreateTopPanel, so the thumb panel is made here as its
    // child.
    FThumbPanel = new TThumbPanel(stripHost_);

    window.setMinimumSize(800, 600);
    // resize is bounded by the 800x600 minimum just set, so the width comes out at 800, and the
    // height at 600 unless the menu bar is taller than 52.
    window.resize(792, 548 + window.menuBar()->sizeHint().height());
}

void TMainWindowUi::CreateCommands() {
    for (const TActionRow& row : ActionRows()) {
        auto* a = new QAction(QString::fromUtf8(row.Caption), Window);
        a->setObjectName(QString::fromLatin1(row.Name));
        // An empty hint leaves both the tooltip and the status tip unset.
        if (*row.Hint) {
            a->setToolTip(QString::fromUtf8(row.Hint));
            a->setStatusTip(QString::fromUtf8(row.Hint));
        }
        a->setIcon(ProgramIcon(row.Icon));
        if (row.Shortcut) {
            a->setShortcut(row.Shortcut);
            // Active whichever of the application's windows has focus, including the tool windows.
            a->setShortcutContext(Qt::ApplicationShortcut);
        }
        Window->addAction(a);
    }
    for (const TMenuItemRow& row : MenuItems()) {
        auto* a = new QAction(QString::fromUtf8(row.Caption), Window);
        a->setObjectName(QString::fromLatin1(row.Name));
        if (*row.Icon) a->setIcon(ProgramIcon(row.Icon));
        a->setCheckable(row.Checkable);
        // Checkable items start checked; for the others setChecked has no effect.
        a->setChecked(row.Checkable);
        if (row.Shortcut) {
            // Shown beside the item; the twin command's own shortcut acts.
            a->setShortcut(row.Shortcut);
            // WidgetShortcut keeps the key from also firing here alongside the twin's
            // application-wide shortcut.
            a->setShortcutContext(Qt::WidgetShortcut);
        }
        // The twin is looked up among the actions made in the first loop, so triggering the item
        // triggers its twin.
        if (row.Twin)
            QObject::connect(a, &QAction::triggered, Command(row.Twin), &QAction::trigger);
    }
}

void TMainWindowUi::CreateMenus() {
    QMenuBar* bar = Window->menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    // Submenus are made first, so that the menus holding them find them.
    std::vector<QMenu*> menus;
    const auto rows = CommandMenus();
    for (const TMenuRow& row : rows) {
        auto* m = new QMenu(QString::fromUtf8(row.Caption), Window);
        m->setObjectName(QString::fromLatin1(row.Name));
        if (*row.Icon) m->setIcon(ProgramIcon(row.Icon));
        menus.push_back(m);
    }
    // Entries resolve in order: "|" adds a separator, a command name adds that action, and any
    // other entry is matched against the menu rows' names and adds that submenu; an entry matching
    // nothing adds nothing.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QMenu* m = menus[i];
        for (const char* entry : rows[i].Entries) {
            if (qstrcmp(entry, "|") == 0) {
                m->addSeparator();
                continue;
            }
            if (QAction* a = Command(entry)) {
                m->addAction(a);
                continue;
            }
            for (std::size_t j = 0; j < rows.size(); ++j)
                if (qstrcmp(rows[j].Name, entry) == 0) m->addMenu(menus[j]);
        }
        // Only rows not marked Submenu go on the menu bar, in table order.
        if (!rows[i].Submenu) bar->addMenu(m);
    }
}

void TMainWindowUi::CreateTopPanel(QWidget* central) {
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
    // Each quick button is a 50-pixel square with a 40-pixel icon and never shows the action's
    // text; followHint decides whether it takes the action's tooltip.
    const auto speed = [this, quick, ql](QToolButton*& b, const char* name, const char* command,
                                         bool followHint) {
        b = new QToolButton(quick);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(50, 50);
        b->setIconSize(QSize(40, 40));
        b->setAutoRaise(true);
        ql->addWidget(b);
        BindButton(b, Command(command), false, followHint);
    };
    speed(btnDisplayScript, "btnDisplayScript", "acDisplayScript", false);
    speed(PngSpeedButton1, "PngSpeedButton1", "acZoomFit", true);
    speed(PngSpeedButton2, "PngSpeedButton2", "acZoomM", true);
    speed(PngSpeedButton3, "PngSpeedButton3", "acZoomP", true);
    speed(BtnSave1Image, "BtnSave1Image", "acSaveImage", false);
    // The save button keeps a tooltip of its own rather than the action's.
    BtnSave1Image->setToolTip(QStringLiteral("Sauvegardee l'image actuelle"));
    top->addWidget(quick);
    // Takes the remaining width of the top panel (stretch 1).
    stripHost_ = new QWidget(Panel3);
    stripHost_->setObjectName(QStringLiteral("StripHost"));
    stripHost_->setFixedHeight(80);
    auto* sl = new QHBoxLayout(stripHost_);
    sl->setContentsMargins(0, 0, 0, 0);
    top->addWidget(stripHost_, 1);
}

QWidget* TMainWindowUi::CreateCommandBar(QWidget* central) {
    // The command bar scrolls when the window is too short for every button,
    // so no caption is ever squeezed away.
    auto* barScroll = new QScrollArea(central);
    barScroll->setFrameShape(QFrame::NoFrame);
    barScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    barScroll->setWidgetResizable(true);
    // 136 pixels for the buttons plus the vertical scroll bar's width, so the buttons are not
    // narrowed when the scroll bar appears.
    barScroll->setFixedWidth(136 + barScroll->verticalScrollBar()->sizeHint().width());
    barScroll->setBackgroundRole(QPalette::Midlight);
    // Created without a parent; setWidget below places it in the scroll area.
    JvOutlookBar1 = new QWidget;
    JvOutlookBar1->setObjectName(QStringLiteral("JvOutlookBar1"));
    JvOutlookBar1->setBackgroundRole(QPalette::Midlight);
    JvOutlookBar1->setAutoFillBackground(true);
    auto* bar = new QVBoxLayout(JvOutlookBar1);
    bar->setContentsMargins(4, 6, 4, 6);
    bar->setSpacing(2);
    // Only rows with a positive Bar get a button, ordered by Bar; e.g. rows with Bar 3, 0 and 1
    // give the buttons for 1, then 3.
    std::vector<const TActionRow*> onBar;
    for (const TActionRow& row : ActionRows())
        if (row.Bar > 0) onBar.push_back(&row);
    std::sort(onBar.begin(), onBar.end(),
              [](const TActionRow* a, const TActionRow* b) { return a->Bar < b->Bar; });
    for (const TActionRow* row : onBar) {
        auto* b = new QToolButton(JvOutlookBar1);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(QSize(40, 40));
        b->setAutoRaise(true);
        // Buttons fill the bar's width but keep their own height.
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        BindButton(b, Command(row->Name), true, true);
        bar->addWidget(b);
    }
    // The stretch keeps the buttons packed at the top when there is spare height.
    bar->addStretch(1);
    barScroll->setWidget(JvOutlookBar1);
    return barScroll;
}

void TMainWindowUi::CreatePages(QWidget* central) {
    // Pages are added in the order below, so their stack indices run from selection (0) to logo
    // (4).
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
    // The logo is drawn from the program icon at up to 360 by 200 pixels.
    logo->setPixmap(ProgramIcon("logo").pixmap(QSize(360, 200)));
    auto* ll = new QVBoxLayout(PageLogo);
    ll->addWidget(logo);
}

void TMainWindowUi::CreateStatusBar(QWidget* central) {
    StatusBar2 = new QStatusBar(central);
    StatusBar2->setObjectName(QStringLiteral("StatusBar2"));
    StatusBar2->setFixedHeight(28);
    StatusBar2->setSizeGripEnabled(false);
    // Panel 0 has a fixed width of 200, panel 1 holds the zoom field, and panel 2 takes whatever
    // width is left.
    for (QLabel*& label : FStatusPanels) {
        label = new QLabel(StatusBar2);
        // File names are shown as they are, never as markup.
        label->setTextFormat(Qt::PlainText);
        label->setFrameShape(QFrame::StyledPanel);
        label->setFrameShadow(QFrame::Sunken);
    }
    FStatusPanels[0]->setFixedWidth(200);
    FStatusPanels[2]->setMinimumWidth(50);
    bmZoom = new TNumericField(FStatusPanels[1]);
    bmZoom->setObjectName(QStringLiteral("bmZoom"));
    // The zoom runs from 10 to 500 percent in whole steps, is shown with a percent unit, starts at
    // 100, and does not accept typing.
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
    // Stretch 1 lets the last panel take the remaining width of the status bar.
    StatusBar2->addWidget(FStatusPanels[2], 1);
}

}  // namespace pv
