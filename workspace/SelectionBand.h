// TSelectionBand: the selection rectangle over the preview that places a crop
// or a text. It holds a rectangle in view coordinates, draws it with an
// outline of alternating opaque red and black pixels and 5-pixel handles on
// every side and corner, and lets the user move it and drag its sides and
// corners. Each proposed rectangle goes through OnResizing, which may change
// it, before it is applied; OnPaint, when set, paints before the outline.
// GUI thread only.
#pragma once

#include <QPointF>
#include <functional>

#include "components/ImageView.h"
#include "tools/ToolMath.h"

namespace pv {

class TSelectionBand : public TViewLayer {
public:
    static constexpr double kHandle = 5.0;

    TRectD Rect() const { return rect_; }
    // Sets the rectangle as it is (OnResizing is not called) and repaints.
    void SetRect(const TRectD& r);
    bool Dragging() const { return hit_ != TBandHit::None; }

    // The user's proposal, to be adjusted in place.
    std::function<void(TRectD& proposed)> OnResizing;
    std::function<void(QPainter& painter)> OnPaint;
    // Where a moved rectangle must stay (view coordinates); none when empty.
    std::function<TRectD()> MoveArea;

    void Paint(QPainter& painter) override;
    bool MousePress(QMouseEvent* event) override;
    bool MouseMove(QMouseEvent* event) override;
    bool MouseRelease(QMouseEvent* event) override;

private:
    TRectD rect_;
    TRectD start_;
    QPointF pressAt_;
    TBandHit hit_ = TBandHit::None;
};

}  // namespace pv
