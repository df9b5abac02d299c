/*
 * Holds stateless geometry for the tool windows: two rounding rules, the scale between the crop
 * preview and the working picture, and the rubber band's hit test, drag and containment. It also
 * aligns one rectangle against another and places a tool window beside the main one. Crop values
 * go from band to picture by multiplying with a ratio from CropRatio, rounding halves up. They
 * come back by dividing in BandSizeFromCrop, rounding halves to even.
 */
#include "tools/ToolMath.h"

#include <algorithm>
#include <cmath>

namespace pv {

// Halves round upward: 2.5 gives 3, and -2.5 gives -2.
int NearestHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// Under the default rounding mode, halves go to the even neighbour: 2.5 gives 2, and 3.5 gives 4.
int NearestEven(double v) { return static_cast<int>(std::nearbyint(v)); }

TRectI RoundRect(const TRectD& r) {
    return {NearestEven(r.left), NearestEven(r.top), NearestEven(r.right), NearestEven(r.bottom)};
}

// Fits the working picture into the visible area with its aspect kept, and the tighter scale
// decides. Visible 400x300 and work 1600x900 give sx 0.25 and sy 0.333, so the size is 400 x
// round(900*0.25) = 400x225. Any non-positive input gives an empty size, and each side is at least
// 1.
TSize CropReducedSize(int visibleWidth, int visibleHeight, int workWidth, int workHeight) {
    if (visibleWidth <= 0 || visibleHeight <= 0 || workWidth <= 0 || workHeight <= 0) return {};
    const float sx = static_cast<float>(visibleWidth) / static_cast<float>(workWidth);
    const float sy = static_cast<float>(visibleHeight) / static_cast<float>(workHeight);
    TSize s;
    if (sx >= sy) {
        s = {NearestEven(static_cast<float>(workWidth) * sy), visibleHeight};
    } else {
        s = {visibleWidth, NearestEven(static_cast<float>(workHeight) * sx)};
    }
    s.width = std::max(s.width, 1);
    s.height = std::max(s.height, 1);
    return s;
}

// A non-positive reduced side gives 1, so callers never divide by zero. Work 1600 over reduced 400
// gives 4.
double CropRatio(int workSide, int reducedSide) {
    if (reducedSide <= 0) return 1.0;
    return static_cast<double>(workSide) / reducedSide;
}

// Band size times ratio, halves up: 100.125 * 4 = 400.5, which gives 401.
TSize CropSizeFromBand(double bandWidth, double bandHeight, double ratioX, double ratioY) {
    return {NearestHalfUp(bandWidth * ratioX), NearestHalfUp(bandHeight * ratioY)};
}

TRectI CropRectFromBand(int x1, int y1, int x2, int y2, double ratioX, double ratioY) {
    return {NearestHalfUp(x1 * ratioX), NearestHalfUp(y1 * ratioY), NearestHalfUp(x2 * ratioX),
            NearestHalfUp(y2 * ratioY)};
}

// The inverse of CropSizeFromBand, with a non-positive ratio taken as 1 and halves to even. A
// width of 401 at ratio 4 gives 100.25, which gives 100.
TSize BandSizeFromCrop(int width, int height, double ratioX, double ratioY) {
    const double rx = ratioX > 0 ? ratioX : 1.0;
    const double ry = ratioY > 0 ? ratioY : 1.0;
    return {NearestEven(width / rx), NearestEven(height / ry)};
}

// Each edge is clamped on its own, so a rectangle cut by the bitmap's border shrinks rather than
// moves.
TRectI ClampToBitmap(const TRectI& r, int bitmapWidth, int bitmapHeight) {
    TRectI c = r;
    c.left = std::max(c.left, 0);
    c.top = std::max(c.top, 0);
    c.right = std::min(c.right, bitmapWidth);
    c.bottom = std::min(c.bottom, bitmapHeight);
    return c;
}

// Codes 0 to 3 put r against b's left, right, top or bottom edge, keeping r's size. Codes 4 and 5
// stretch r across b horizontally or vertically. Codes 6 and 7 centre it with integer halves. For
// code 6, b 0..101 and w 20 give 0 + 50 - 10 = 40, so 40..60. Any other code returns r unchanged.
TRectI AlignRect(const TRectI& b, const TRectI& r, int code) {
    const int w = r.Width();
    const int h = r.Height();
    switch (code) {
        case 0:
            return {b.left, r.top, b.left + w, r.top + h};
        case 1:
            return {b.right - w, r.top, b.right, r.top + h};
        case 2:
            return {r.left, b.top, r.left + w, b.top + h};
        case 3:
            return {r.left, b.bottom - h, r.left + w, b.bottom};
        case 4:
            return {b.left, r.top, b.right, r.bottom};
        case 5:
            return {r.left, b.top, r.right, b.bottom};
        case 6: {
            const int l = b.left + (b.right - b.left) / 2 - w / 2;
            return {l, r.top, l + w, r.bottom};
        }
        case 7: {
            const int t = b.top + (b.bottom - b.top) / 2 - h / 2;
            return {r.left, t, r.right, t + h};
        }
        default:
            return r;
    }
}

// Rescales the band from a w0 x h0 view to a w1 x h1 one, halves up; a non-positive old size
// returns r as is. Going 800 to 400 wide, left 101 gives 50.5, which gives 51.
TRectD ScaleBand(const TRectD& r, int w0, int h0, int w1, int h1) {
    if (w0 <= 0 || h0 <= 0) return r;
    const float rx = static_cast<float>(w1) / static_cast<float>(w0);
    const float ry = static_cast<float>(h1) / static_cast<float>(h0);
    return {static_cast<double>(NearestHalfUp(r.left * rx)),
            static_cast<double>(NearestHalfUp(r.top * ry)),
            static_cast<double>(NearestHalfUp(r.right * rx)),
            static_cast<double>(NearestHalfUp(r.bottom * ry))};
}

// Points outside r grown by handle give None. Corners are tested before edges. When the band is
// narrower than two handles, left wins over right and top over bottom. With r 10..100 and handle
// 4, x = 12 is Left; a point strictly inside and near no edge is Move.
TBandHit HitTestBand(const TRectD& r, double x, double y, double handle) {
    if (x < r.left - handle || x > r.right + handle || y < r.top - handle || y > r.bottom + handle)
        return TBandHit::None;
    const bool left = std::abs(x - r.left) <= handle;
    const bool right = !left && std::abs(x - r.right) <= handle;
    const bool top = std::abs(y - r.top) <= handle;
    const bool bottom = !top && std::abs(y - r.bottom) <= handle;
    if (top && left) return TBandHit::TopLeft;
    if (top && right) return TBandHit::TopRight;
    if (bottom && left) return TBandHit::BottomLeft;
    if (bottom && right) return TBandHit::BottomRight;
    if (left) return TBandHit::Left;
    if (right) return TBandHit::Right;
    if (top) return TBandHit::Top;
    if (bottom) return TBandHit::Bottom;
    const bool inside = x > r.left && x < r.right && y > r.top && y < r.bottom;
    return inside ? TBandHit::Move : TBandHit::None;
}

// Move shifts all four edges by the delta. Otherwise each edge hit moves by the delta but stays at
// least 1 from the start's opposite edge. Left 10, right 100 and dx 200 give left = min(210, 99) =
// 99.
TRectD DragBand(const TRectD& start, TBandHit hit, double dx, double dy) {
    TRectD r = start;
    const bool l = hit == TBandHit::Left || hit == TBandHit::TopLeft || hit == TBandHit::BottomLeft;
    const bool t = hit == TBandHit::Top || hit == TBandHit::TopLeft || hit == TBandHit::TopRight;
    const bool rr =
        hit == TBandHit::Right || hit == TBandHit::TopRight || hit == TBandHit::BottomRight;
    const bool b =
        hit == TBandHit::Bottom || hit == TBandHit::BottomLeft || hit == TBandHit::BottomRight;
    if (hit == TBandHit::Move) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
        return r;
    }
    if (l) r.left = std::min(start.left + dx, start.right - 1);
    if (rr) r.right = std::max(start.right + dx, start.left + 1);
    if (t) r.top = std::min(start.top + dy, start.bottom - 1);
    if (b) r.bottom = std::max(start.bottom + dy, start.top + 1);
    return r;
}

// Shifts the band back into area without resizing it. It fixes the high side first, then the low
// side, so a band wider than area ends on area's low edge and spills past the high one. With area
// 0..100, a band at 80..120 becomes 60..100.
TRectD KeepMoveInside(const TRectD& r, const TRectD& area) {
    TRectD m = r;
    const auto shift = [](double& lo, double& hi, double min, double max) {
        if (hi > max) {
            lo -= hi - max;
            hi = max;
        }
        if (lo < min) {
            hi += min - lo;
            lo = min;
        }
    };
    shift(m.left, m.right, area.left, area.right);
    shift(m.top, m.bottom, area.top, area.bottom);
    return m;
}

// Tries the right of the main frame first, then its left, and otherwise the area's right edge.
// keep raises a too-small high to low, so std::clamp always gets low <= high. A tool taller than
// the area then sits at area.top. With area 0..1920, main right 1500 and tool width 300, 1800 <=
// 1920, so x is 1500.
TPointI ToolPlaceBeside(const TRectI& mainFrame, const TRectI& area, TSize tool, int top) {
    const auto keep = [](int v, int low, int high) {
        return std::clamp(v, low, std::max(low, high));
    };
    const int y = keep(top, area.top, area.bottom - tool.height);
    if (mainFrame.right + tool.width <= area.right && mainFrame.right >= area.left)
        return {mainFrame.right, y};
    if (mainFrame.left - tool.width >= area.left && mainFrame.left <= area.right)
        return {mainFrame.left - tool.width, y};
    return {keep(std::min(mainFrame.right, area.right) - tool.width, area.left,
                 area.right - tool.width),
            y};
}

// Divides 500000 by each side and returns the smaller non-zero result. 4000x3000 gives 125 and
// 166, so 125. A side over 500000 yields 0 and is ignored for height. A non-positive width gives 0
// whatever the height.
int PercentMaximum(int imageWidth, int imageHeight) {
    const int wl = imageWidth > 0 ? 500000 / imageWidth : 0;
    const int hl = imageHeight > 0 ? 500000 / imageHeight : 0;
    return (hl < wl && hl != 0) ? hl : wl;
}

}  // namespace pv
