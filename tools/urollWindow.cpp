/*
 * Implements the base of the floating tool windows: a frameless, always-on-top widget filled by a
 * TRollPanel whose signals drive dragging, rolling up, pinning and fading. Subclasses put their
 * controls in Body(), may add Valider and Annuler through AddOkCancel, and report to the main
 * window through PostPreview, PostCommit and PostCancel, each stamped with the next value of
 * FSerial. At most one TAlphaThread exists at a time. NewFadeThread stops and replaces it, and its
 * callback applies each alpha through SetAlphaValue. On showing, the window grows to fit its
 * layout and is then pulled back inside a screen.
 */
#include "tools/urollWindow.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScreen>
#include <QToolButton>

#include "components/AlphaThread.h"
#include "components/RollPanel.h"
#include "gui/uMessages.h"

namespace pv {
namespace {

QIcon ToolIcon(const char* name) {
    return QIcon(QStringLiteral(":/icons/") + QString::fromLatin1(name) + QStringLiteral(".svg"));
}

}  // namespace

TfrmRollTool::TfrmRollTool(const char* formName, const QString& caption, int clientWidth,
                           int clientHeight, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QString::fromLatin1(formName));
    setWindowTitle(caption);
    // A tool window closing must not end the application, even when it is the last visible window.
    setAttribute(Qt::WA_QuitOnClose, false);
    SpkRollPanel1 = new TRollPanel(this);
    SpkRollPanel1->move(0, 0);
    SpkRollPanel1->SetCaption(caption);
    SpkRollPanel1->SetDesignSize(clientWidth, clientHeight);
    // FormCreate: the pin shows pinned; fading stays off until it is clicked.
    SpkRollPanel1->SetPinedUp(true);
    resize(clientWidth, clientHeight);
    connect(SpkRollPanel1, &TRollPanel::MouseDown, this, &TfrmRollTool::SpkRollPanel1MouseDown);
    connect(SpkRollPanel1, &TRollPanel::MouseMove, this, &TfrmRollTool::SpkRollPanel1MouseMove);
    connect(SpkRollPanel1, &TRollPanel::MouseUp, this, &TfrmRollTool::SpkRollPanel1MouseUp);
    connect(SpkRollPanel1, &TRollPanel::DblClick, this, &TfrmRollTool::SpkRollPanel1DblClick);
    connect(SpkRollPanel1, &TRollPanel::Resized, this, &TfrmRollTool::SpkRollPanel1Resize);
    connect(SpkRollPanel1, &TRollPanel::MouseEnter, this, &TfrmRollTool::SpkRollPanel1MouseEnter);
    connect(SpkRollPanel1, &TRollPanel::MouseLeave, this, &TfrmRollTool::SpkRollPanel1MouseLeave);
    connect(SpkRollPanel1, &TRollPanel::PinUp, this, &TfrmRollTool::SpkRollPanel1PinUp);
    connect(SpkRollPanel1, &TRollPanel::Minimize, this, &TfrmRollTool::SpkRollPanel1Minimize);
    connect(SpkRollPanel1, &TRollPanel::Close, this, &QWidget::close);
    // A screen that goes away, or shrinks, takes no tool window with it.
    const auto follow = [this] {
        if (isVisible()) KeepOnScreen();
    };
    connect(qApp, &QGuiApplication::screenRemoved, this, follow, Qt::QueuedConnection);
    for (QScreen* s : QGuiApplication::screens())
        connect(s, &QScreen::availableGeometryChanged, this, follow, Qt::QueuedConnection);
    // Screens plugged in later get the same watch on their available area, since the loop above
    // only covered the screens present at construction.
    connect(qApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen* s) {
        connect(s, &QScreen::availableGeometryChanged, this, follow, Qt::QueuedConnection);
    });
    // A fade still running when the program ends is stopped before the window goes.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (FAlphaThread) FAlphaThread->Stop();
    });
}

TfrmRollTool::~TfrmRollTool() {
    if (FAlphaThread) FAlphaThread->Stop();
}

QWidget* TfrmRollTool::Body() const { return SpkRollPanel1->Body(); }

void TfrmRollTool::AddOkCancel(QBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The lambda assigns through a reference, so OkBtn and CancelButton are set before the
    // connects below use them.
    const auto button = [this, row](QToolButton*& b, const char* name, const char* icon,
                                    const QString& hint) {
        b = new QToolButton(Body());
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(ToolIcon(icon));
        b->setIconSize(QSize(20, 20));
        b->setToolTip(hint);
        b->setAutoRaise(true);
        row->addWidget(b);
    };
    button(OkBtn, "OkBtn", "check", QStringLiteral("Valider"));
    button(CancelButton, "CancelButton", "cancel", QStringLiteral("Annuler"));
    connect(OkBtn, &QToolButton::clicked, this, &TfrmRollTool::OkBtnClick);
    connect(CancelButton, &QToolButton::clicked, this, &TfrmRollTool::CancelButtonClick);
    layout->addLayout(row);
}

void TfrmRollTool::Unroll() { SpkRollPanel1->SetRollMode(TRollPanel::TRollMode::Unrolled); }

void TfrmRollTool::SetAlphaValue(int alpha) {
    FAlpha = alpha;
    setWindowOpacity(alpha / 255.0);
    emit AlphaApplied(alpha);
}

void TfrmRollTool::PostPreview() {
    // Every message takes the next serial, but only previews record theirs. After a preview then a
    // commit, PreviewSerial() is 1 while the commit carried 2.
    FPreviewSerial = ++FSerial;
    PostOwnedMessage(ApplicationMainWindow(), WM_ACTION_PREVIEW, ActionKind(), Param(), this,
                     FPreviewSerial);
}

void TfrmRollTool::PostCommit() {
    PostOwnedMessage(ApplicationMainWindow(), WM_ACTION_COMMIT, ActionKind(), Param(), this,
                     ++FSerial);
}

void TfrmRollTool::PostCancel() {
    // A cancel carries kind 0 and no parameter object.
    PostOwnedMessage(ApplicationMainWindow(), WM_ACTION_CANCEL, 0, nullptr, this, ++FSerial);
}

void TfrmRollTool::OkBtnClick() { PostCommit(); }

void TfrmRollTool::CancelButtonClick() { PostCancel(); }

void TfrmRollTool::closeEvent(QCloseEvent* event) {
    // FormClose: closing by the user gives the tool up.
    event->accept();
    // Only windows that built the Valider/Annuler row post a cancel on close; with OkBtn null the
    // window just closes.
    if (OkBtn) PostCancel();
}

void TfrmRollTool::keyPressEvent(QKeyEvent* event) {
    // Return, Enter and Escape act only when OkBtn exists; otherwise the key goes to QWidget's own
    // handling.
    if (OkBtn && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        OkBtnClick();
        return;
    }
    if (OkBtn && event->key() == Qt::Key_Escape) {
        CancelButtonClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmRollTool::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // FitBody runs first so that KeepOnScreen clamps the window at its grown size.
    FitBody();
    KeepOnScreen();
}

void TfrmRollTool::FitBody() {
    QLayout* layout = Body()->layout();
    // Nothing is measured while the panel is rolled up or rolling, because its height then is not
    // that of the unrolled body.
    if (!layout || SpkRollPanel1->RollMode() != TRollPanel::TRollMode::Unrolled ||
        SpkRollPanel1->Rolling())
        return;
    layout->activate();
    const QSize need = layout->minimumSize();
    // Sizes only grow, by an 8-pixel margin across and kBodyTop plus 4 down. For example, a
    // 144-wide panel whose layout needs 150 becomes 158 wide, while a layout needing 100 leaves it
    // at 144.
    const int w = std::max(SpkRollPanel1->width(), need.width() + 8);
    const int h = std::max(SpkRollPanel1->height(), need.height() + TRollPanel::kBodyTop + 4);
    if (w != SpkRollPanel1->width() || h != SpkRollPanel1->height()) {
        SpkRollPanel1->SetDesignSize(w, h);
        resize(w, h);
    }
}

void TfrmRollTool::KeepOnScreen() {
    // A position stored on a larger or another screen must not leave the
    // window out of reach.
    QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
    // screenAt answers null when the window's centre is on no screen, so the primary screen is
    // used instead.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QPoint p = pos();
    // The max keeps the upper bound at or above the lower one, as std::clamp requires, for a
    // window wider than the area; such a window goes to the left edge. For example, on a 1920-wide
    // area starting at 0, a 300-wide window is limited to x from 0 to 1620, so x = 1800 becomes
    // 1620.
    p.setX(std::clamp(p.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
    p.setY(std::clamp(p.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
    if (p != pos()) move(p);
}

void TfrmRollTool::SpkRollPanel1MouseDown(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Only a left press in the caption strip starts a drag. grabMouse keeps the move events coming
    // when the pointer leaves the panel.
    if (event->button() == Qt::LeftButton && p.y() < SpkRollPanel1->CaptionHeight()) {
        SpkRollPanel1->grabMouse();
        FLastPos = p;
        FStartPos = p;
        FDragging = true;
    } else {
        // Any other press zeroes FLastPos.y, so a double click that follows it does not roll the
        // window.
        FLastPos.setY(0);
    }
}

void TfrmRollTool::SpkRollPanel1MouseMove(QMouseEvent* event) {
    if (!FDragging) return;
    const QPoint p = event->position().toPoint();
    FLastPos = p;
    // Positions are in panel coordinates, which travel with the window, so each event is measured
    // against the press point. For example, a press at (10,5) and a move at (14,7) shift the
    // window by (4,2).
    move(pos() + (p - FStartPos));
}

void TfrmRollTool::SpkRollPanel1MouseUp(QMouseEvent* event) {
    if (FDragging && event->button() == Qt::LeftButton) {
        SpkRollPanel1->releaseMouse();
        move(pos() + (event->position().toPoint() - FStartPos));
        FDragging = false;
        // The tag is 1 after a finished caption drag and 0 after any other release.
        SpkRollPanel1->SetTag(1);
    } else {
        SpkRollPanel1->SetTag(0);
    }
}

void TfrmRollTool::ToggleRoll() {
    SpkRollPanel1->SetRollMode(SpkRollPanel1->RollMode() == TRollPanel::TRollMode::Unrolled
                                   ? TRollPanel::TRollMode::RolledUp
                                   : TRollPanel::TRollMode::Unrolled);
}

void TfrmRollTool::SpkRollPanel1DblClick(QMouseEvent*) {
    // The roll toggles only when the last press was strictly inside the caption strip. The reset
    // means a further double click needs a new caption press first.
    if (FLastPos.y() > 0 && FLastPos.y() < SpkRollPanel1->CaptionHeight()) ToggleRoll();
    FLastPos.setY(0);
}

void TfrmRollTool::SpkRollPanel1Minimize() { ToggleRoll(); }

void TfrmRollTool::SpkRollPanel1Resize() {
    // The window takes the panel's size, so rolling up shrinks it and unrolling restores it.
    resize(SpkRollPanel1->width(), SpkRollPanel1->height());
}

void TfrmRollTool::NewFadeThread(int alpha, int target) {
    // The old thread is stopped before the unique_ptr replaces, and so destroys, it.
    if (FAlphaThread) FAlphaThread->Stop();
    // A value handed over just before the pin stopped the fading arrives
    // late: it must not make the pinned window translucent again.
    FAlphaThread = std::make_unique<TAlphaThread>(
        this,
        [this](int a) {
            // FadeEnabled is read when each value arrives, not when the thread was made.
            if (FAlphaThread && FAlphaThread->FadeEnabled) SetAlphaValue(a);
        },
        alpha, target);
    FAlphaThread->start();
}

void TfrmRollTool::SpkRollPanel1MouseEnter() {
    // A running fade is retargeted rather than replaced: its current value is set to its previous
    // target and its new target is kMaxAlpha.
    if (FAlphaThread && FAlphaThread->isRunning()) {
        FAlphaThread->Alpha = FAlphaThread->TargetAlpha.load();
        FAlphaThread->TargetAlpha = TAlphaThread::kMaxAlpha;
    } else if (!FAlphaThread) {
        // With no thread yet, one is made that goes from kMaxAlpha to kMaxAlpha, so the window
        // stays opaque.
        NewFadeThread(TAlphaThread::kMaxAlpha, TAlphaThread::kMaxAlpha);
    } else {
        const bool fade = FAlphaThread->FadeEnabled;
        // A finished thread is replaced by one rising from kMinAlpha. FadeEnabled is copied over
        // because the new thread starts with its own value.
        NewFadeThread(TAlphaThread::kMinAlpha, TAlphaThread::kMaxAlpha);
        FAlphaThread->FadeEnabled = fade;
    }
}

bool TfrmRollTool::PointerOverPanel() const {
    const QPoint p = SpkRollPanel1->mapFromGlobal(QCursor::pos());
    return SpkRollPanel1->rect().contains(p);
}

void TfrmRollTool::SpkRollPanel1MouseLeave() {
    // Moving onto one of the panel's own controls is not a leave.
    if (PointerOverPanel()) return;
    if (FAlphaThread && FAlphaThread->isRunning()) {
        FAlphaThread->Alpha = FAlphaThread->TargetAlpha.load();
        FAlphaThread->TargetAlpha = TAlphaThread::kMinAlpha;
    } else if (!FAlphaThread) {
        NewFadeThread(TAlphaThread::kMaxAlpha, TAlphaThread::kMaxAlpha);
    } else {
        const bool fade = FAlphaThread->FadeEnabled;
        NewFadeThread(TAlphaThread::kMaxAlpha, TAlphaThread::kMinAlpha);
        FAlphaThread->FadeEnabled = fade;
    }
}

void TfrmRollTool::SpkRollPanel1PinUp() {
    // The pin flips FadeEnabled on an existing thread. The first click only creates one, without
    // flipping.
    if (FAlphaThread)
        FAlphaThread->FadeEnabled = !FAlphaThread->FadeEnabled;
    else
        NewFadeThread(TAlphaThread::kMaxAlpha, TAlphaThread::kMaxAlpha);
    // Whenever fading ends up off, the window is forced fully opaque at once, whatever value it
    // had.
    if (!FAlphaThread->FadeEnabled) SetAlphaValue(255);
    update();
}

}  // namespace pv
