/*
 * Draws a captioned panel with pin, minimise and optional close buttons, and rolls it between
 * kRolledHeight and a remembered unrolled height. SetRollMode either resizes at once or runs
 * roll_, whose values resize the panel through SetPanelHeight. body_ holds the content below
 * kBodyTop. A press on a button is remembered in pressed_ and acts only on release over the same
 * button; other mouse events are forwarded as signals. A left click in the caption toggles the
 * roll mode when tag_ is 0.
 */
#include "components/RollPanel.h"

#include <QApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace pv {
namespace {

const QColor kSkyBlue(0xA6, 0xCA, 0xF0);
// Side length of each square caption button.
constexpr int kButton = 12;

}  // namespace

TRollPanel::TRollPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SpkRollPanel1"));
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("PanelBody"));
    roll_ = new QVariantAnimation(this);
    roll_->setDuration(kRollMs);
    roll_->setEasingCurve(QEasingCurve::OutCubic);
    connect(roll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { SetPanelHeight(v.toInt()); });
    setMouseTracking(true);
}

void TRollPanel::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TRollPanel::SetPinedUp(bool pined) {
    pinedUp_ = pined;
    update();
}

void TRollPanel::SetShowClose(bool show) {
    showClose_ = show;
    update();
}

void TRollPanel::SetDesignSize(int width, int height) {
    unrolledHeight_ = height;
    // The body is inset 4 px left, right and bottom. The panel takes the full height only when
    // unrolled; while rolled, unrolledHeight_ stores the height for the next unroll.
    body_->setGeometry(4, kBodyTop, std::max(width - 8, 0), std::max(height - kBodyTop - 4, 0));
    resize(width, mode_ == TRollMode::Unrolled ? height : kRolledHeight);
}

bool TRollPanel::Rolling() const { return roll_->state() == QAbstractAnimation::Running; }

bool TRollPanel::SetRollMode(TRollMode mode) {
    // Refuses while an animation runs and returns false; asking for the current mode succeeds
    // without doing anything.
    if (Rolling()) return false;
    if (mode == mode_) return true;
    // Remembers the current height, so a user resize survives rolling up and down again.
    if (mode_ == TRollMode::Unrolled) unrolledHeight_ = height();
    mode_ = mode;
    const int target = mode == TRollMode::RolledUp ? kRolledHeight : unrolledHeight_;
    if (!animate_) {
        SetPanelHeight(target);
        return true;
    }
    // The animation starts from the current height, not from the stored one.
    roll_->setStartValue(height());
    roll_->setEndValue(target);
    roll_->start();
    return true;
}

void TRollPanel::SetPanelHeight(int h) { resize(width(), h); }

QRect TRollPanel::CloseButtonRect() const {
    if (!showClose_) return {};
    // Buttons are right-aligned: close at the right edge, minimise 2 px left of it, pin 2 px left
    // of minimise.
    return QRect(width() - kMargin - 2 - kButton, kMargin + 2, kButton, kButton);
}

QRect TRollPanel::MinimizeButtonRect() const {
    // Without a close button, minimise takes its place at the right edge.
    const int right = showClose_ ? CloseButtonRect().left() - 2 : width() - kMargin - 2;
    return QRect(right - kButton, kMargin + 2, kButton, kButton);
}

QRect TRollPanel::PinButtonRect() const {
    return QRect(MinimizeButtonRect().left() - 2 - kButton, kMargin + 2, kButton, kButton);
}

TRollPanel::TButton TRollPanel::ButtonAt(QPoint p) const {
    if (PinButtonRect().contains(p)) return TButton::Pin;
    if (MinimizeButtonRect().contains(p)) return TButton::Minimize;
    if (showClose_ && CloseButtonRect().contains(p)) return TButton::Close;
    return TButton::None;
}

void TRollPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor face = palette().color(QPalette::Button);
    const QRect r = rect();
    // Fills the whole rect white first; the body and caption are drawn kMargin inside it, leaving
    // a white border.
    p.fillRect(r, Qt::white);  // the margin
    QLinearGradient body(0, 0, r.width(), 0);
    body.setColorAt(0, Qt::white);
    body.setColorAt(1, kSkyBlue);
    p.fillRect(r.adjusted(kMargin, kMargin + kCaptionHeight, -kMargin, -kMargin), body);
    const QRect caption(kMargin, kMargin, r.width() - 2 * kMargin, kCaptionHeight);
    QLinearGradient bar(0, caption.top(), 0, caption.bottom());
    bar.setColorAt(0, face);
    bar.setColorAt(1, kSkyBlue);
    p.fillRect(caption, bar);
    p.setPen(face.darker(130));
    p.drawRect(r.adjusted(0, 0, -1, -1));

    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    // The caption text runs from 4 px inside the caption to 4 px before the pin button, elided at
    // the right.
    const QRect text = caption.adjusted(4, 0, -(caption.right() - PinButtonRect().left() + 4), 0);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(caption_, Qt::ElideRight, text.width()));

    p.setRenderHint(QPainter::Antialiasing, true);
    const QPen pen(palette().color(QPalette::WindowText), 1.4);
    p.setPen(pen);
    // Pin: a head and a needle, upright when pinned, tilted when not.
    const QRectF pin = PinButtonRect();
    p.save();
    p.translate(pin.center());
    // The rotation is about the pin button's centre because of the translate above.
    if (!pinedUp_) p.rotate(45);
    p.drawRect(QRectF(-2.5, -5, 5, 5));
    p.drawLine(QPointF(-4, 0), QPointF(4, 0));
    p.drawLine(QPointF(0, 0), QPointF(0, 5));
    p.restore();
    // Minimise: a chevron pointing where the panel would go.
    const QRectF m = MinimizeButtonRect().adjusted(2, 3, -2, -3);
    QPainterPath chevron;
    // The chevron points up while unrolled and down while rolled up.
    if (mode_ == TRollMode::Unrolled) {
        chevron.moveTo(m.left(), m.bottom());
        chevron.lineTo(m.center().x(), m.top());
        chevron.lineTo(m.right(), m.bottom());
    } else {
        chevron.moveTo(m.left(), m.top());
        chevron.lineTo(m.center().x(), m.bottom());
        chevron.lineTo(m.right(), m.top());
    }
    p.drawPath(chevron);
    if (showClose_) {
        const QRectF c = CloseButtonRect().adjusted(3, 3, -3, -3);
        p.drawLine(c.topLeft(), c.bottomRight());
        p.drawLine(c.topRight(), c.bottomLeft());
    }
}

void TRollPanel::mousePressEvent(QMouseEvent* event) {
    pressed_ =
        event->button() == Qt::LeftButton ? ButtonAt(event->position().toPoint()) : TButton::None;
    // Compares y with kCaptionHeight measured from the widget's top edge.
    pressedInCaption_ = event->button() == Qt::LeftButton && pressed_ == TButton::None &&
                        event->position().y() < kCaptionHeight;
    if (pressed_ != TButton::None) return;
    emit MouseDown(event);
}

void TRollPanel::mouseMoveEvent(QMouseEvent* event) { emit MouseMove(event); }

void TRollPanel::mouseReleaseEvent(QMouseEvent* event) {
    const TButton pressed = pressed_;
    pressed_ = TButton::None;
    if (pressed != TButton::None) {
        // Releasing off the pressed button, or with another mouse button, cancels silently; not
        // even MouseUp is emitted.
        if (event->button() != Qt::LeftButton || ButtonAt(event->position().toPoint()) != pressed)
            return;
        switch (pressed) {
            case TButton::Pin:
                // The pin toggles its own state before notifying; Minimize and Close only emit
                // their signals.
                SetPinedUp(!pinedUp_);
                emit PinUp();
                break;
            case TButton::Minimize:
                emit Minimize();
                break;
            case TButton::Close:
                emit Close();
                break;
            case TButton::None:
                break;
        }
        return;
    }
    emit MouseUp(event);
    // Toggling needs a left press and release both in the caption and tag_ equal to 0. SetRollMode
    // ignores the request while an animation runs.
    if (tag_ == 0 && pressedInCaption_ && event->button() == Qt::LeftButton &&
        event->position().y() < kCaptionHeight)
        SetRollMode(mode_ == TRollMode::Unrolled ? TRollMode::RolledUp : TRollMode::Unrolled);
    pressedInCaption_ = false;
}

void TRollPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    // Double clicks on a caption button are swallowed rather than reported.
    if (ButtonAt(event->position().toPoint()) != TButton::None) return;
    emit DblClick(event);
}

void TRollPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit Resized();
}

void TRollPanel::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    emit MouseEnter();
}

void TRollPanel::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    emit MouseLeave();
}

}  // namespace pv
