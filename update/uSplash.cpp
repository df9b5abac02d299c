/*
 * Builds the product's splash window, which also serves as the about box. It shows a 416 by 136
 * drawn picture with a version label on it, and a close button placed below the picture, so the
 * button shows only after PrepareAsAboutBox makes the window taller. The window's height is the
 * state the methods share. At exactly the picture's height the window acts as a splash. When
 * taller, it draws a frame and opens WebPage on a left click, through the process-wide hook when
 * one is set and otherwise through the desktop's URL handler.
 */
#include "update/uSplash.h"

#include <QDesktopServices>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

#include "pvversion.h"

namespace pv {

namespace {

constexpr int kPictureWidth = 416;
constexpr int kPictureHeight = 136;

TfrmSplash::TOpenUrlHook& OpenUrlHook() {
    // One hook for every TfrmSplash; it stays empty until SetOpenUrlHook sets it.
    static TfrmSplash::TOpenUrlHook hook;
    return hook;
}

QPixmap ProductPicture() {
    QPixmap picture(kPictureWidth, kPictureHeight);
    picture.fill(QColor(166, 202, 240));
    QPainter p(&picture);
    const QPixmap logo = QIcon(QStringLiteral(":/icons/logo.svg")).pixmap(104, 104);
    // A missing logo resource leaves the picture without a logo rather than failing.
    if (!logo.isNull()) p.drawPixmap(16, 16, logo);
    QFont font = p.font();
    font.setPointSize(22);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(40, 60, 110));
    p.drawText(QRect(136, 16, kPictureWidth - 150, 70), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Photo Vantor"));
    return picture;
}

}  // namespace

TfrmSplash::TfrmSplash(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Site officiel"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setAutoFillBackground(true);
    resize(kPictureWidth, kPictureHeight);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, kPictureWidth, kPictureHeight);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(ProductPicture());
    Image1->setCursor(Qt::PointingHandCursor);
    // Left-button releases on the picture are handled in eventFilter below.
    Image1->installEventFilter(this);

    lblVersion = new QLabel(QStringLiteral("V0.0"), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    QFont bold = lblVersion->font();
    bold.setBold(true);
    lblVersion->setFont(bold);
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblVersion->setGeometry(kPictureWidth - 160, kPictureHeight - 30, 150, 20);
    // Clicks on the version text pass through to the picture beneath it.
    lblVersion->setAttribute(Qt::WA_TransparentForMouseEvents);

    btnClose = new QPushButton(QStringLiteral("Fermer"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFlat(true);
    // A top of 168 lies below the 136-pixel picture, so the button is outside the splash and shows
    // only in the taller about box.
    btnClose->setGeometry((kPictureWidth - 75) / 2, 168, 75, 22);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    lblVersion->setText(ProductVersion());
}

QString TfrmSplash::ProductVersion() {
    const QString v = QStringLiteral(PV_PRODUCT_VERSION);
    return v.isEmpty() ? QStringLiteral("1.0") : v;
}

void TfrmSplash::PrepareAsAboutBox() {
    setObjectName(QStringLiteral("frmSplash"));
    // setWindowFlags hides a window that is already visible, so the box must be shown after this
    // call.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // The button's bottom is 189 (168 + 22 - 1), so the about box is 198 pixels tall, with 8
    // pixels below the button.
    setFixedSize(kPictureWidth, btnClose->geometry().bottom() + 1 + 8);
    setWindowOpacity(1.0);
}

void TfrmSplash::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    // The about box's lower area has the colour of the windows behind it; a
    // thin frame shows where the box ends even without window decorations.
    if (height() == kPictureHeight) return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TfrmSplash::SetOpenUrlHook(TOpenUrlHook hook) { OpenUrlHook() = std::move(hook); }

void TfrmSplash::OpenWebPage() {
    // Only in the about box's layout, which is taller than the picture.
    if (height() == kPictureHeight || WebPage.isEmpty()) return;
    // A hook, when set, replaces the desktop URL handler.
    if (OpenUrlHook())
        OpenUrlHook()(WebPage);
    else
        QDesktopServices::openUrl(QUrl(WebPage));  // a failure is not reported
}

void TfrmSplash::mouseReleaseEvent(QMouseEvent* e) {
    // A left click anywhere on the dialog also opens the page, and the base handler still runs.
    if (e->button() == Qt::LeftButton) OpenWebPage();
    QDialog::mouseReleaseEvent(e);
}

bool TfrmSplash::eventFilter(QObject* watched, QEvent* e) {
    if (watched == Image1 && e->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        OpenWebPage();
        // Returning true consumes the release, so a click on the picture is handled once.
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

}  // namespace pv
