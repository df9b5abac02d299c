// TImageView: shows one TBitmap32 with a horizontal and a vertical scale,
// nearest-neighbour sampling, centred when smaller than the view, scrollable
// when larger, with layers painted over the picture.
//
// The view owns its bitmap and its layers. After changing the bitmap's pixels
// or size through Bitmap(), call Changed(). Alpha is not shown: pixels are
// drawn opaque. A bitmap that carries a colour profile other than sRGB is
// shown converted to sRGB (a copy made for the screen; Bitmap() keeps the
// pixels as they are), so that a wide-gamut photograph looks as shot. Mouse events over the view
// are offered to the visible layers from the top down, then raised as signals in view coordinates.
// GUI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <memory>
#include <vector>

#include "components/ImageViewMath.h"
#include "imaging/Bitmap32.h"

namespace pv {

class TImageView;

// Something painted over the picture (a selection frame, a rectangle).
class TViewLayer {
public:
    virtual ~TViewLayer() = default;
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    TImageView* View() const { return view_; }
    // Paints in view coordinates; the painter is clipped to the visible area.
    virtual void Paint(QPainter& painter) = 0;
    // Mouse handling in view coordinates; answer true to keep the event.
    virtual bool MousePress(QMouseEvent*) { return false; }
    virtual bool MouseMove(QMouseEvent*) { return false; }
    virtual bool MouseRelease(QMouseEvent*) { return false; }
    void Update();

private:
    friend class TImageView;
    TImageView* view_ = nullptr;
    bool visible_ = true;
};

// A frame of the given width drawn along the edges of the whole view.
class TFrameLayer : public TViewLayer {
public:
    explicit TFrameLayer(QColor colour, int width = 2) : colour_(colour), width_(width) {}
    void Paint(QPainter& painter) override;

private:
    QColor colour_;
    int width_;
};

class TImageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TImageView(QWidget* parent = nullptr);
    ~TImageView() override;

    TBitmap32& Bitmap() { return bitmap_; }
    const TBitmap32& Bitmap() const { return bitmap_; }
    // Copies the pixels and size of the source and repaints.
    void SetBitmap(const TBitmap32& source);
    void Changed();
    // The pixels as painted: Bitmap()'s, or their sRGB copy.
    const TBitmap32& Shown();

    double ScaleX() const { return scaleX_; }
    double ScaleY() const { return scaleY_; }
    void SetScale(double scale) { SetScaleXY(scale, scale); }
    void SetScaleXY(double scaleX, double scaleY);
    TScaleMode ScaleMode() const { return mode_; }
    void SetScaleMode(TScaleMode mode);

    // Placement for the current client size and scroll position.
    const TViewLayout& Layout() const { return layout_; }
    QRect BitmapRect() const;  // where the picture lies, view coordinates
    QPoint ControlToBitmap(QPointF p) const;
    QPointF ControlToBitmapF(QPointF p) const;
    QPointF BitmapToControl(QPointF p) const;

    bool HorzScrollBarShown() const { return layout_.horzBar; }
    bool VertScrollBarShown() const { return layout_.vertBar; }
    void ScrollBy(int dx, int dy);
    int ScrollStep() const;  // the scroll bars' single step, pixels
    // Scrolls up or down as a wheel turn asks: a touchpad's pixels as they
    // come, each whole notch of a wheel one step, parts of a notch kept until
    // they make a whole one. False when the event turns nothing vertically.
    bool WheelScroll(const QWheelEvent& event);

    // Takes ownership; the layer is painted after the ones added before it.
    TViewLayer* AddLayer(std::unique_ptr<TViewLayer> layer);
    void RemoveLayer(TViewLayer* layer);
    const std::vector<std::unique_ptr<TViewLayer>>& Layers() const { return layers_; }

signals:
    void MouseDown(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseUp(QMouseEvent* event);
    void Clicked();
    void Resized();
    void ScaleChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Relayout();
    void MakeImage();

    TBitmap32 bitmap_;
    // Bitmap() converted to sRGB for the screen, when its profile asks for it.
    TBitmap32 display_;
    bool converted_ = false;
    bool imagePending_ = false;  // made when next painted (the view was hidden)
    const void* shownBits_ = nullptr;
    QImage image_;  // shares the pixels of bitmap_ or display_
    // Some pixel is not opaque: a checkerboard shows through those.
    bool translucent_ = false;
    double scaleX_ = 1.0;
    double scaleY_ = 1.0;
    TScaleMode mode_ = TScaleMode::smScale;
    TViewLayout layout_;
    std::vector<std::unique_ptr<TViewLayer>> layers_;
    bool relayouting_ = false;
    bool pressed_ = false;
    int wheelRest_ = 0;  // eighths of a degree short of a whole notch
};

}  // namespace pv
