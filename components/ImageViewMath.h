// Placement arithmetic of the image view: where a bitmap sits in a view for a
// given scale, scale mode, client size and scroll position, which scroll bars
// it needs, and the mapping of points between view and bitmap.
//
// Pure functions without Qt, so that the zoom and pan rules can be checked
// with tables. Sizes and positions are in pixels; view coordinates are those
// of the view's client area (scroll bars included in the client size given).
#pragma once

namespace pv {

enum class TScaleMode {
    smScale,    // shown at width x ScaleX and height x ScaleY
    smOptimal,  // at scale, unless that exceeds the client area: then fitted, proportions kept
};

struct TViewLayout {
    double scaleX = 1.0;  // scale in effect (the fitted one while fitting)
    double scaleY = 1.0;
    int shownWidth = 0;  // bitmap size on screen
    int shownHeight = 0;
    bool horzBar = false;  // scroll bars the view must show
    bool vertBar = false;
    int visibleWidth = 0;  // client area less the scroll bars
    int visibleHeight = 0;
    int maxScrollX = 0;  // scroll positions run from 0 to these
    int maxScrollY = 0;
    int scrollX = 0;  // the scroll position asked for, clamped
    int scrollY = 0;
    int offsetX = 0;  // the bitmap's top-left corner in view coordinates
    int offsetY = 0;
};

// Layout of a bitmapWidth x bitmapHeight bitmap. A bitmap narrower than the
// visible area is centred in it; a wider one starts at -scrollX. Scales below
// 0.001 count as 0.001; an empty bitmap gives an empty layout at the given scale.
TViewLayout ComputeViewLayout(int bitmapWidth, int bitmapHeight, double scaleX, double scaleY,
                              TScaleMode mode, int clientWidth, int clientHeight,
                              int scrollBarExtent, int scrollX, int scrollY);

// Scale that fits the bitmap into the area, the smaller of the two ratios,
// at least 0.001. 1 for an empty bitmap or area.
double FitScale(int bitmapWidth, int bitmapHeight, int areaWidth, int areaHeight);

// View point to bitmap point: minus the bitmap's position, divided by the
// scale, rounded towards zero. The F variant keeps the fraction.
int ViewToBitmapX(const TViewLayout& l, double x);
int ViewToBitmapY(const TViewLayout& l, double y);
double ViewToBitmapXF(const TViewLayout& l, double x);
double ViewToBitmapYF(const TViewLayout& l, double y);
// Bitmap point to view point: times the scale, plus the bitmap's position.
double BitmapToViewX(const TViewLayout& l, double x);
double BitmapToViewY(const TViewLayout& l, double y);

// Zoom command steps (percent scale as a factor). ZoomOut lowers by 0.1
// (single precision) and never below 0.1; at 0.1 or less it keeps the scale.
// ZoomIn raises by 0.1 while the scale is below 4.89.
double ZoomOutScale(double scale);
double ZoomInScale(double scale);

// Percentage the zoom field shows for a scale: scale x 100 truncated (a
// millionth of a percent of margin absorbs binary representation error).
int ZoomPercent(double scale);

}  // namespace pv
