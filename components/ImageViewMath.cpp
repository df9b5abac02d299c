/*
 * Computes where a scaled bitmap sits in a scrolled view and converts points between view and
 * bitmap coordinates. ComputeViewLayout derives the shown size and, in smOptimal mode, may fall
 * back to FitScale. It then decides the scroll bars, clamps the scroll position and places the
 * bitmap. The mapping functions read only the scales and offsets of the resulting TViewLayout. The
 * zoom step and percent functions work on bare scale factors and do not touch the layout.
 */
#include "components/ImageViewMath.h"

#include <algorithm>
#include <cmath>

namespace pv {
namespace {

// Lower bound for every scale that FitScale and ComputeViewLayout return, so the ViewToBitmap
// divisions by a layout's scale never divide by zero.
constexpr double kMinScale = 0.001;

int ShownSize(int size, double scale) {
    // Half pixels go to the even neighbour, as everywhere else in the program.
    return static_cast<int>(std::nearbyint(size * scale));
}

}  // namespace

double FitScale(int bitmapWidth, int bitmapHeight, int areaWidth, int areaHeight) {
    // An empty bitmap or area returns 1 rather than dividing by zero or producing a zero scale.
    if (bitmapWidth <= 0 || bitmapHeight <= 0 || areaWidth <= 0 || areaHeight <= 0) return 1.0;
    // The smaller ratio makes both sides fit: 800x600 into 400x400 gives min(0.5, 0.667) = 0.5,
    // which shows 400x300.
    const double s = std::min(static_cast<double>(areaWidth) / bitmapWidth,
                              static_cast<double>(areaHeight) / bitmapHeight);
    return std::max(s, kMinScale);
}

TViewLayout ComputeViewLayout(int bitmapWidth, int bitmapHeight, double scaleX, double scaleY,
                              TScaleMode mode, int clientWidth, int clientHeight,
                              int scrollBarExtent, int scrollX, int scrollY) {
    TViewLayout l;
    // Negative client sizes count as 0, so visible sizes and scroll maxima below never go
    // negative.
    clientWidth = std::max(clientWidth, 0);
    clientHeight = std::max(clientHeight, 0);
    l.scaleX = std::max(scaleX, kMinScale);
    l.scaleY = std::max(scaleY, kMinScale);
    l.visibleWidth = clientWidth;
    l.visibleHeight = clientHeight;
    // For an empty bitmap the layout keeps shown size 0, no bars, offsets 0 and the whole client
    // area visible.
    if (bitmapWidth <= 0 || bitmapHeight <= 0) return l;

    l.shownWidth = ShownSize(bitmapWidth, l.scaleX);
    l.shownHeight = ShownSize(bitmapHeight, l.scaleY);
    // Refits only when the requested scale overflows. For example, 100x100 at scale 5 in 400x300
    // shows 500 > 400, so FitScale gives min(4, 3) = 3 and the shown size becomes 300x300.
    if (mode == TScaleMode::smOptimal &&
        (l.shownWidth > clientWidth || l.shownHeight > clientHeight)) {
        const double s = FitScale(bitmapWidth, bitmapHeight, clientWidth, clientHeight);
        l.scaleX = l.scaleY = s;
        // Capping the rounded fitted size at the client size means a fitted bitmap never brings a
        // scroll bar by itself.
        l.shownWidth = std::min(ShownSize(bitmapWidth, s), clientWidth);
        l.shownHeight = std::min(ShownSize(bitmapHeight, s), clientHeight);
    }

    // One bar takes room from the other direction, which may then need its own.
    l.horzBar = l.shownWidth > clientWidth;
    l.vertBar = l.shownHeight > clientHeight;
    // Example: 1000x195 in 300x200 with a 15 px bar. The horizontal bar is needed, and 195 > 185
    // then brings the vertical one. The next line checks the reverse case.
    if (l.horzBar && !l.vertBar) l.vertBar = l.shownHeight > clientHeight - scrollBarExtent;
    if (l.vertBar && !l.horzBar) l.horzBar = l.shownWidth > clientWidth - scrollBarExtent;
    // Each bar takes its extent from the other direction's visible size, floored at 0.
    if (l.vertBar) l.visibleWidth = std::max(clientWidth - scrollBarExtent, 0);
    if (l.horzBar) l.visibleHeight = std::max(clientHeight - scrollBarExtent, 0);

    // The maximum scroll is the overflow of the shown size; it is 0 when the bitmap fits.
    l.maxScrollX = std::max(l.shownWidth - l.visibleWidth, 0);
    l.maxScrollY = std::max(l.shownHeight - l.visibleHeight, 0);
    l.scrollX = std::clamp(scrollX, 0, l.maxScrollX);
    l.scrollY = std::clamp(scrollY, 0, l.maxScrollY);
    // Integer halving rounds the centring down: (301 - 100) / 2 = 100. Otherwise the bitmap starts
    // at minus the clamped scroll position.
    l.offsetX = l.shownWidth < l.visibleWidth ? (l.visibleWidth - l.shownWidth) / 2 : -l.scrollX;
    l.offsetY =
        l.shownHeight < l.visibleHeight ? (l.visibleHeight - l.shownHeight) / 2 : -l.scrollY;
    return l;
}

// Exact inverse of BitmapToView. Because the integer variants truncate, view points up to one
// bitmap pixel left of or above the bitmap still map to 0; with offset 35 and scale 3, x = 33
// gives -0.67 and becomes 0.
double ViewToBitmapXF(const TViewLayout& l, double x) { return (x - l.offsetX) / l.scaleX; }
double ViewToBitmapYF(const TViewLayout& l, double y) { return (y - l.offsetY) / l.scaleY; }
int ViewToBitmapX(const TViewLayout& l, double x) {
    return static_cast<int>(std::trunc(ViewToBitmapXF(l, x)));
}
int ViewToBitmapY(const TViewLayout& l, double y) {
    return static_cast<int>(std::trunc(ViewToBitmapYF(l, y)));
}
double BitmapToViewX(const TViewLayout& l, double x) { return x * l.scaleX + l.offsetX; }
double BitmapToViewY(const TViewLayout& l, double y) { return y * l.scaleY + l.offsetY; }

double ZoomOutScale(double scale) {
    // Scales at or below 0.1, and NaN, come back unchanged.
    if (!(scale > 0.1)) return scale;
    // The step is done in float, so the result carries float error, which ZoomPercent's margin
    // absorbs. 0.15 - 0.1 is about 0.05, which is at most 0.1, so the function returns exactly
    // 0.1.
    const float s = static_cast<float>(scale) - 0.1f;
    return s <= 0.1f ? 0.1 : static_cast<double>(s);
}

// A scale of 4.88 still steps up to 4.98; at 4.89 and above the scale stays.
double ZoomInScale(double scale) { return scale < 4.89 ? scale + 0.1 : scale; }

int ZoomPercent(double scale) {
    // A scale that stands for a whole percentage (0.29, 4.89) is stored a hair
    // below it; without the margin the field would show one percent less and
    // the snap back from the field would shrink the picture.
    return static_cast<int>(std::trunc(scale * 100.0 + 1e-6));
}

}  // namespace pv
