/*
 * Shows a TBitmap32 in a scroll area, with layers painted over it. Changed() rescans translucency
 * and, while visible, MakeImage wraps the pixels in a QImage. These are either the bitmap's own or
 * an sRGB copy when its colour profile has a transform. A hidden view defers this to the next
 * paint or Shown(). Relayout feeds the bitmap size, scales, mode, client size and scroll values to
 * ComputeViewLayout; bitmap-to-view conversions and painting read the cached layout_. Painting
 * samples only the dirty part, lays a checkerboard under translucent pictures, then paints the
 * layers in order. Mouse events reach the layers last-added first, before becoming signals.
 */
#include "components/ImageView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "imaging/ColourProfile.h"

namespace pv {

void TViewLayer::SetVisible(bool visible) {
    // An unchanged value causes no repaint.
    if (visible_ == visible) return;
    visible_ = visible;
    Update();
}

void TViewLayer::Update() {
    // A layer not yet added has no view, so there is nothing to repaint.
    if (view_) view_->viewport()->update();
}

void TFrameLayer::Paint(QPainter& painter) {
    const QRect r = View()->viewport()->rect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    // The band width is clamped to the viewport's sides. The bottom and right bands start at
    // bottom - w + 1 because QRect's right and bottom are inclusive, e.g. height 50 and width 2
    // puts the bottom band at y 48.
    const int w = std::min({width_, r.width(), r.height()});
    painter.drawRect(QRect(r.left(), r.top(), r.width(), w));
    painter.drawRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w));
    painter.drawRect(QRect(r.left(), r.top(), w, r.height()));
    painter.drawRect(QRect(r.right() - w + 1, r.top(), w, r.height()));
}

TImageView::TImageView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // Both bars start hidden; Relayout turns each on when layout_ asks for it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The 8 pixels are also what WheelScroll multiplies per line.
    horizontalScrollBar()->setSingleStep(8);
    verticalScrollBar()->setSingleStep(8);
    // Tracking lets moves without a pressed button reach mouseMoveEvent and the layers.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
}

TImageView::~TImageView() = default;

namespace {

// Whether any pixel's alpha is below 255. The alphas of a block are ANDed
// (which the compiler vectorises) before one test: a twelve-megapixel
// picture is scanned in a few milliseconds, and every picture shown is.
bool AnyTranslucent(const TColor32* pixels, std::size_t count) noexcept {
    constexpr std::size_t kBlock = 4096;
    for (std::size_t first = 0; first < count; first += kBlock) {
        const std::size_t end = std::min(count, first + kBlock);
        TColor32 all = 0xFFFFFFFFu;
        for (std::size_t i = first; i < end; ++i) all &= pixels[i];
        // Alpha is the top byte. The AND keeps 0xFF there only when every alpha in the block is
        // 0xFF, so one pixel at 0x80 makes this true.
        if ((all >> 24) != 0xFFu) return true;
    }
    return false;
}

}  // namespace

void TImageView::SetBitmap(const TBitmap32& source) {
    bitmap_.Assign(source);
    Changed();
}

void TImageView::Changed() {
    // An empty bitmap drops the image and the sRGB copy and clears shownBits_, so paintEvent sees
    // nothing to draw.
    translucent_ = false;
    if (bitmap_.Empty()) {
        image_ = QImage();
        display_.Release();
        converted_ = imagePending_ = false;
        shownBits_ = nullptr;
    } else {
        translucent_ = AnyTranslucent(bitmap_.Bits(), bitmap_.PixelCount());
        // A hidden view (a buffer the user is not looking at) converts only
        // once it is painted.
        imagePending_ = true;
        if (isVisible()) MakeImage();
    }
    // The bitmap's size may have changed, so placement and scroll ranges are recomputed.
    Relayout();
    viewport()->update();
}

void TImageView::MakeImage() {
    imagePending_ = false;
    // Records the storage the QImage will point into, so paintEvent can tell when the bitmap was
    // reallocated without Changed().
    shownBits_ = bitmap_.Bits();
    const TBitmap32* shown = &bitmap_;
    converted_ = false;
    if (const TColourProfileBytes& profile = bitmap_.ColourProfile()) {
        // The cached transform: only the pass over the pixels is paid here.
        if (const auto transform = TransformToSrgb(*profile);
            transform && display_.Assign(bitmap_)) {
            ApplyTransform(*transform, display_.Bits(), display_.PixelCount());
            shown = &display_;
            converted_ = true;
        }
    }
    // The copy is freed whenever it is not what is shown.
    if (!converted_) display_.Release();
    // The QImage borrows the pixels with 4 bytes per pixel. ARGB32 is used only when some pixel is
    // translucent; otherwise the picture draws as opaque RGB32.
    image_ =
        QImage(reinterpret_cast<const uchar*>(shown->Bits()), shown->Width(), shown->Height(),
               shown->Width() * 4, translucent_ ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

const TBitmap32& TImageView::Shown() {
    // Builds a pending image first, so the answer matches what a paint would show.
    if (imagePending_) MakeImage();
    return converted_ ? display_ : bitmap_;
}

void TImageView::SetScaleXY(double scaleX, double scaleY) {
    // Scales never fall below 0.001, and ScaleChanged is raised even when the value is unchanged.
    scaleX_ = std::max(scaleX, 0.001);
    scaleY_ = std::max(scaleY, 0.001);
    Relayout();
    viewport()->update();
    emit ScaleChanged();
}

void TImageView::SetScaleMode(TScaleMode mode) {
    mode_ = mode;
    Relayout();
    viewport()->update();
}

void TImageView::Relayout() {
    // Setting the scroll bar values below calls scrollContentsBy, which would re-enter Relayout
    // without this guard.
    if (relayouting_) return;
    relayouting_ = true;
    const QRect client = contentsRect();
    // The bar extent lets the layout subtract the room a shown bar takes from the client area.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    layout_ = ComputeViewLayout(bitmap_.Width(), bitmap_.Height(), scaleX_, scaleY_, mode_,
                                client.width(), client.height(), extent,
                                horizontalScrollBar()->value(), verticalScrollBar()->value());
    setHorizontalScrollBarPolicy(layout_.horzBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(layout_.vertBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setRange(0, layout_.maxScrollX);
    horizontalScrollBar()->setPageStep(std::max(layout_.visibleWidth, 1));
    verticalScrollBar()->setRange(0, layout_.maxScrollY);
    verticalScrollBar()->setPageStep(std::max(layout_.visibleHeight, 1));
    // Values are set after the new ranges, so Qt clamps them into those ranges.
    horizontalScrollBar()->setValue(layout_.scrollX);
    verticalScrollBar()->setValue(layout_.scrollY);
    relayouting_ = false;
}

QRect TImageView::BitmapRect() const {
    return QRect(layout_.offsetX, layout_.offsetY, layout_.shownWidth, layout_.shownHeight);
}

QPoint TImageView::ControlToBitmap(QPointF p) const {
    return QPoint(ViewToBitmapX(layout_, p.x()), ViewToBitmapY(layout_, p.y()));
}

QPointF TImageView::ControlToBitmapF(QPointF p) const {
    return QPointF(ViewToBitmapXF(layout_, p.x()), ViewToBitmapYF(layout_, p.y()));
}

QPointF TImageView::BitmapToControl(QPointF p) const {
    return QPointF(BitmapToViewX(layout_, p.x()), BitmapToViewY(layout_, p.y()));
}

void TImageView::ScrollBy(int dx, int dy) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
}

int TImageView::ScrollStep() const { return verticalScrollBar()->singleStep(); }

bool TImageView::WheelScroll(const QWheelEvent& event) {
    // A touchpad tells the distance in pixels: the picture follows the fingers.
    if (const int pixels = event.pixelDelta().y(); pixels != 0) {
        // Pixel scrolling drops any part of a wheel notch still pending.
        wheelRest_ = 0;
        ScrollBy(0, -pixels);
        viewport()->update();
        return true;
    }
    const int eighths = event.angleDelta().y();
    if (eighths == 0) return false;
    // Fine wheels send parts of a notch; each whole notch scrolls one step.
    if ((wheelRest_ > 0) != (eighths > 0)) wheelRest_ = 0;
    wheelRest_ += eighths;
    // Three events of 40 give 40, 80, then 120: one notch, rest 0. With 3 wheel lines and a step
    // of 8 that scrolls 24 pixels, upward for a positive turn.
    const int notches = wheelRest_ / 120;
    wheelRest_ -= notches * 120;
    if (notches == 0) return true;
    const int dy = QApplication::wheelScrollLines() * std::abs(notches) * ScrollStep();
    ScrollBy(0, notches > 0 ? -dy : dy);
    viewport()->update();
    return true;
}

TViewLayer* TImageView::AddLayer(std::unique_ptr<TViewLayer> layer) {
    // Gives the layer its view, so Update() and View() work.
    layer->view_ = this;
    layers_.push_back(std::move(layer));
    viewport()->update();
    return layers_.back().get();
}

void TImageView::RemoveLayer(TViewLayer* layer) {
    // Destroys the layer, so the pointer from AddLayer is dangling afterwards; a pointer not in
    // the list removes nothing.
    std::erase_if(layers_, [layer](const auto& l) { return l.get() == layer; });
    viewport()->update();
}

namespace {

// Light and lighter grey squares of 8 pixels from `origin`, over `area`: what
// a transparent part of a picture shows.
void PaintCheckerboard(QPainter& p, const QRect& area, QPoint origin) {
    constexpr int kSquare = 8;
    p.fillRect(area, QColor(0xFF, 0xFF, 0xFF));
    // Aligns the first square to the grid anchored at origin. Division truncates toward zero, so
    // areas left of origin step back one square, e.g. origin 10 and left 3 give 10 - 8 = 2.
    const int startX = origin.x() + (area.left() - origin.x()) / kSquare * kSquare -
                       (area.left() < origin.x() ? kSquare : 0);
    const int startY = origin.y() + (area.top() - origin.y()) / kSquare * kSquare -
                       (area.top() < origin.y() ? kSquare : 0);
    for (int y = startY; y <= area.bottom(); y += kSquare)
        for (int x = startX; x <= area.right(); x += kSquare)
            if ((((x - origin.x()) / kSquare) + ((y - origin.y()) / kSquare)) % 2 != 0)
                p.fillRect(QRect(x, y, kSquare, kSquare).intersected(area),
                           QColor(0xCC, 0xCC, 0xCC));
}

}  // namespace

void TImageView::paintEvent(QPaintEvent* event) {
    // The bitmap may have been given a new size or storage without Changed():
    // never paint from storage it no longer owns.
    if (imagePending_) MakeImage();
    // Detects pixels replaced or resized through Bitmap() without Changed(), by storage address
    // and size, or an image left over for a now-empty bitmap.
    const bool stale = bitmap_.Empty()
                           ? !image_.isNull()
                           : shownBits_ != bitmap_.Bits() || image_.width() != bitmap_.Width() ||
                                 image_.height() != bitmap_.Height();
    if (stale) Changed();
    // Changed() may leave the image pending again.
    if (imagePending_) MakeImage();
    QPainter p(viewport());
    p.fillRect(event->rect(), palette().color(QPalette::Window));
    if (!image_.isNull() && layout_.shownWidth > 0 && layout_.shownHeight > 0) {
        // Only the part of the bitmap that falls into the dirty rectangle is sampled,
        // which keeps repaints of a large picture at a high zoom cheap.
        const QRect target = BitmapRect().intersected(event->rect());
        if (!target.isEmpty()) {
            // The ratio of shown to bitmap size maps the dirty rectangle back to bitmap pixels.
            // For example, 100 pixels shown at 400 give 4, and a target left of 60 with offset 20
            // starts the source at 10.
            const double sx = static_cast<double>(layout_.shownWidth) / bitmap_.Width();
            const double sy = static_cast<double>(layout_.shownHeight) / bitmap_.Height();
            const QRectF source((target.left() - layout_.offsetX) / sx,
                                (target.top() - layout_.offsetY) / sy, target.width() / sx,
                                target.height() / sy);
            // Nearest-neighbour sampling, so zoomed pixels stay sharp squares.
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            // Anchored at the picture's corner, so the squares line up with the picture and not
            // with the dirty rectangle.
            if (translucent_) PaintCheckerboard(p, target, BitmapRect().topLeft());
            p.drawImage(QRectF(target), image_, source);
        }
    }
    // Layers are clipped to the whole viewport, not to the dirty rectangle.
    p.setClipRect(viewport()->rect());
    for (const auto& layer : layers_)
        if (layer->Visible()) layer->Paint(p);
}

void TImageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
    emit Resized();
}

// The deltas are ignored: Relayout recomputes placement from the bar values. It is skipped while
// Relayout itself moves the bars.
void TImageView::scrollContentsBy(int, int) {
    if (relayouting_) return;
    Relayout();
    viewport()->update();
}

void TImageView::mousePressEvent(QMouseEvent* event) {
    // The topmost layer is asked first. One that keeps the event stops the signal and leaves
    // pressed_ unchanged.
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if ((*it)->Visible() && (*it)->MousePress(event)) return;
    pressed_ = event->button() == Qt::LeftButton;
    emit MouseDown(event);
}

void TImageView::mouseMoveEvent(QMouseEvent* event) {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if ((*it)->Visible() && (*it)->MouseMove(event)) return;
    emit MouseMove(event);
}

void TImageView::mouseReleaseEvent(QMouseEvent* event) {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if ((*it)->Visible() && (*it)->MouseRelease(event)) return;
    emit MouseUp(event);
    // Clicked needs a left press that reached the view and a left release inside the viewport.
    if (pressed_ && event->button() == Qt::LeftButton && viewport()->rect().contains(event->pos()))
        emit Clicked();
    pressed_ = false;
}

}  // namespace pv
