// Arithmetic of the tool protocol: the reduced copy shown while cropping and
// its ratios, crop and text rectangles from the selection, clamping the
// selection to the picture, the align requests, the selection's handles and
// dragging, and the resize tool's percentage maximum.
//
// Pure functions without Qt, so that every rule can be checked with tables.
// Rectangles are left, top, right, bottom with right and bottom exclusive.
#pragma once

#include <cstdint>

namespace pv {

struct TRectI {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const TRectI&) const = default;
};

struct TRectD {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double Width() const { return right - left; }
    double Height() const { return bottom - top; }
    bool operator==(const TRectD&) const = default;
};

// Nearest, halves up: v + 0.5 rounded down.
int NearestHalfUp(double v);
// Nearest, exact halves to the even neighbour.
int NearestEven(double v);
// Each coordinate nearest (halves to even).
TRectI RoundRect(const TRectD& r);

struct TSize {
    int width = 0;
    int height = 0;
    bool operator==(const TSize&) const = default;
};

// Size of the reduced copy of a workWidth x workHeight picture shown while
// cropping in a visibleWidth x visibleHeight area: the ratios in single
// precision, the smaller one applied, the other side taking the area's size.
// Empty for an empty picture or area.
TSize CropReducedSize(int visibleWidth, int visibleHeight, int workWidth, int workHeight);
// Working-copy size / reduced size per direction; 1 when the reduced size is 0.
double CropRatio(int workSide, int reducedSide);

// Size in image pixels that the crop tool shows for a selection of the given
// size in reduced pixels: each side times its ratio, nearest halves up.
TSize CropSizeFromBand(double bandWidth, double bandHeight, double ratioX, double ratioY);
// The rectangle of a crop in image pixels from the selection's corners in
// reduced pixels: each times its ratio, nearest halves up.
TRectI CropRectFromBand(int x1, int y1, int x2, int y2, double ratioX, double ratioY);
// The selection's new width and height in reduced pixels for a size typed in
// image pixels: each divided by its ratio, nearest.
TSize BandSizeFromCrop(int width, int height, double ratioX, double ratioY);

// The corners of the selection in bitmap points kept on a bitmap of the given
// size: the top-left at least 0, the bottom-right at most the size.
TRectI ClampToBitmap(const TRectI& r, int bitmapWidth, int bitmapHeight);

// The selection after an align request with the code (0..7, see TAlignParam)
// where the picture lies at b in the view; unchanged for any other code.
TRectI AlignRect(const TRectI& b, const TRectI& r, int code);

// The selection scaled when the reduced copy changes size from w0 x h0 to
// w1 x h1 (single-precision ratios, each coordinate nearest halves up).
TRectD ScaleBand(const TRectD& r, int w0, int h0, int w1, int h1);

// What a press at (x, y) grabs of a selection r whose handles reach
// `handle` pixels on each side of its edges.
enum class TBandHit : std::uint8_t {
    None,
    Move,
    Left,
    Top,
    Right,
    Bottom,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};
TBandHit HitTestBand(const TRectD& r, double x, double y, double handle = 5.0);

// The selection proposed when the grabbed part moves by (dx, dy) from the
// rectangle at the press. Sides never cross: a side stops one pixel short of
// the opposite one. A move keeps the size.
TRectD DragBand(const TRectD& start, TBandHit hit, double dx, double dy);
// A moved selection shifted back inside the area [left, right) x [top, bottom)
// without changing its size (as far as it fits).
TRectD KeepMoveInside(const TRectD& r, const TRectD& area);

struct TPointI {
    int x = 0;
    int y = 0;
    bool operator==(const TPointI&) const = default;
};

// Where a tool window of the given size that has no place of its own first
// appears: just right of the main window's frame, else just left of it, its
// top at `top`; when neither side of the area has room, inside the main
// window along its right edge. The window stays on the area as far as it fits.
TPointI ToolPlaceBeside(const TRectI& mainFrame, const TRectI& area, TSize tool, int top);

// The resize tool's percentage maximum for an image: 500000 div the longer
// side (a side of 0 does not count); 0 when both sides are 0.
int PercentMaximum(int imageWidth, int imageHeight);

}  // namespace pv
