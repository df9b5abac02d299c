// TRollPanel: the panel that covers a tool window. A 16-pixel caption bar
// with the caption in bold, a pin button, a minimise button and optionally a
// close button; a body below it. The panel rolls up to its caption bar and
// down again, changing its height over 200 ms with an easing-out curve; a
// change of roll state is refused while a roll is still running.
//
// A plain left click in the caption toggles the roll state unless Tag() is
// non-zero at the release (the owner sets Tag in its MouseUp handler). The
// pin button toggles PinedUp and raises PinUp; the minimise button raises
// Minimize; the close button raises Close. The panel itself never moves.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace pv {

class TRollPanel : public QWidget {
    Q_OBJECT
    // The language files set the caption through this property.
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    static constexpr int kCaptionHeight = 16;
    static constexpr int kMargin = 2;
    // Twice the margin, the caption and 2.
    static constexpr int kRolledHeight = 2 * kMargin + kCaptionHeight + 2;
    static constexpr int kRollMs = 200;
    // Controls sit this far from the top of the panel.
    static constexpr int kBodyTop = kMargin + kCaptionHeight + 4;

    enum class TRollMode { Unrolled, RolledUp };

    explicit TRollPanel(QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    int CaptionHeight() const { return kCaptionHeight; }

    bool PinedUp() const { return pinedUp_; }
    void SetPinedUp(bool pined);
    bool ShowClose() const { return showClose_; }
    void SetShowClose(bool show);
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }
    bool Animate() const { return animate_; }
    void SetAnimate(bool animate) { animate_ = animate; }

    // The unrolled size; the body is laid out inside it.
    void SetDesignSize(int width, int height);
    // Where the controls go: inset 4 pixels from the sides and the bottom and
    // kBodyTop from the top. It keeps its size while the panel is rolled up.
    QWidget* Body() const { return body_; }

    TRollMode RollMode() const { return mode_; }
    // Answers false, changing nothing, while a roll is running.
    bool SetRollMode(TRollMode mode);
    bool Rolling() const;

    // The buttons' rectangles in panel coordinates (empty when not shown).
    QRect PinButtonRect() const;
    QRect MinimizeButtonRect() const;
    QRect CloseButtonRect() const;

signals:
    void MouseDown(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseUp(QMouseEvent* event);
    void DblClick(QMouseEvent* event);
    void Resized();
    void MouseEnter();
    void MouseLeave();
    void PinUp();
    void Minimize();
    void Close();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    enum class TButton { None, Pin, Minimize, Close };
    TButton ButtonAt(QPoint p) const;
    void SetPanelHeight(int h);

    QString caption_;
    QWidget* body_ = nullptr;
    QVariantAnimation* roll_ = nullptr;
    TRollMode mode_ = TRollMode::Unrolled;
    int unrolledHeight_ = 0;
    bool pinedUp_ = false;
    bool showClose_ = false;
    bool animate_ = true;
    int tag_ = 0;
    TButton pressed_ = TButton::None;
    bool pressedInCaption_ = false;
};

}  // namespace pv
