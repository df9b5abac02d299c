/*
 * Draws and drags the selection rectangle held in rect_, in view coordinates. MousePress records
 * which part of the band was hit, the rectangle at that moment and the press point. MouseMove then
 * either sets the hover cursor or rebuilds the rectangle from those saved values plus the total
 * pointer offset, keeps a move inside MoveArea, passes it through OnResizing and applies it.
 * MouseRelease ends the drag on the left button, and Paint runs OnPaint before drawing the outline
 * and handles.
 */
#include "workspace/SelectionBand.h"

#include <QMouseEvent>
#include <QPainter>

namespace pv {
namespace {

// Maps each hit part to its resize cursor; None, or any value not listed, falls through to the
// arrow.
Qt::CursorShape CursorFor(TBandHit hit) {
    switch (hit) {
        case TBandHit::Move:
            return Qt::SizeAllCursor;
        case TBandHit::Left:
        case TBandHit::Right:
            return Qt::SizeHorCursor;
        case TBandHit::Top:
        case TBandHit::Bottom:
            return Qt::SizeVerCursor;
        case TBandHit::TopLeft:
        case TBandHit::BottomRight:
            return Qt::SizeFDiagCursor;
        case TBandHit::TopRight:
        case TBandHit::BottomLeft:
            return Qt::SizeBDiagCursor;
        case TBandHit::None:
            break;
    }
    return Qt::ArrowCursor;
}

}  // namespace

void TSelectionBand::SetRect(const TRectD& r) {
    rect_ = r;
    Update();
}

void TSelectionBand::Paint(QPainter& painter) {
    if (OnPaint) OnPaint(painter);
    const TRectI r = RoundRect(rect_);
    // An empty rectangle draws no outline or handles, though OnPaint has already run.
    if (r.Width() <= 0 || r.Height() <= 0) return;
    const QRect outline(r.left, r.top, r.Width(), r.Height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    // Alternating pixels: red underneath, every other pixel black over it.
    QPen red(QColor(0xFF, 0, 0), 1);
    red.setCosmetic(true);
    painter.setPen(red);
    // Shrunk by one so a one-pixel pen stays within r: a 10-wide rectangle draws columns left to
    // left+9.
    painter.drawRect(outline.adjusted(0, 0, -1, -1));
    QPen black(QColor(0, 0, 0), 1, Qt::CustomDashLine);
    // One pixel on, one off, so the red shows through every other pixel.
    black.setDashPattern({1, 1});
    black.setCosmetic(true);
    painter.setPen(black);
    painter.drawRect(outline.adjusted(0, 0, -1, -1));
    // The handles: small squares on the corners and the middles of the sides.
    painter.setPen(QColor(0, 0, 0));
    painter.setBrush(QColor(0xFF, 0xFF, 0xFF));
    const int h = static_cast<int>(kHandle);
    // Left, centre and last column of the rectangle: left 10, right 30 gives 10, 20 and 29.
    const int xs[] = {r.left, (r.left + r.right) / 2, r.right - 1};
    const int ys[] = {r.top, (r.top + r.bottom) / 2, r.bottom - 1};
    // Eight squares centred on those points, skipping the centre of the rectangle (i and j both
    // 1).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != 1 || j != 1)
                painter.drawRect(QRect(xs[i] - h / 2, ys[j] - h / 2, h - 1, h - 1));
    painter.restore();
}

bool TSelectionBand::MousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return false;
    const QPointF p = event->position();
    // A press outside the band returns false, so the view can pass it on.
    const TBandHit hit = HitTestBand(rect_, p.x(), p.y(), kHandle);
    if (hit == TBandHit::None) return false;
    hit_ = hit;
    // The drag is always computed from these saved values, so offsets never accumulate rounding.
    start_ = rect_;
    pressAt_ = p;
    return true;
}

bool TSelectionBand::MouseMove(QMouseEvent* event) {
    const QPointF p = event->position();
    if (hit_ == TBandHit::None) {
        const TBandHit over = HitTestBand(rect_, p.x(), p.y(), kHandle);
        // Not dragging: only the cursor changes, and the move is claimed only while over the band.
        if (View()) View()->viewport()->setCursor(CursorFor(over));
        return over != TBandHit::None;
    }
    // Press at (100, 50) and pointer now at (110, 47) moves the hit part of start_ by 10 and -3.
    TRectD proposed = DragBand(start_, hit_, p.x() - pressAt_.x(), p.y() - pressAt_.y());
    if (hit_ == TBandHit::Move && MoveArea) {
        const TRectD area = MoveArea();
        // An empty area means no limit on the move.
        if (area.Width() > 0 && area.Height() > 0) proposed = KeepMoveInside(proposed, area);
    }
    if (OnResizing) OnResizing(proposed);
    rect_ = proposed;
    Update();
    return true;
}

bool TSelectionBand::MouseRelease(QMouseEvent* event) {
    if (hit_ == TBandHit::None) return false;
    // Releasing another button during a drag is consumed but keeps the drag going.
    if (event->button() == Qt::LeftButton) hit_ = TBandHit::None;
    return true;
}

}  // namespace pv
