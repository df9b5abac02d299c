// The page model of the print window and the layout of the one image on the
// page, in printer dots. Plain functions without any printer, so that the
// layout can be checked on its own.
#pragma once

namespace pv {

struct TPageModel {
    int DpiX = 300;
    int DpiY = 300;
    int PageWidth = 2480;        // physical page W0
    int PageHeight = 3507;       // physical page H0
    int PrintableWidth = 2400;   // Wp
    int PrintableHeight = 3281;  // Hp
    int OffsetLeft = 40;
    int OffsetTop = 40;
    int OffsetRight = 40;
    int OffsetBottom = 40;

    int AreaWidth() const { return PageWidth - OffsetLeft - OffsetRight; }
    int AreaHeight() const { return PageHeight - OffsetTop - OffsetBottom; }
};

struct TPrintRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TPrintRect&) const = default;
};

// Builds the model from a printer's raw metrics: the physical page is never
// smaller than the printable size, the right and bottom offsets are what is
// left (not below 0), or the left and top offsets again when the printable
// size fills the page in that direction.
TPageModel MakePageModel(int dpiX, int dpiY, int physicalWidth, int physicalHeight,
                         int printableWidth, int printableHeight, int offsetLeft, int offsetTop);

// Where an image of imageWidth x imageHeight pixels lands inside a printable
// area of areaWidth x areaHeight dots, relative to the area's top-left
// corner. An empty image or area gives an empty rectangle.
TPrintRect LayoutImage(int areaWidth, int areaHeight, int imageWidth, int imageHeight, bool center,
                       bool stretch);

// The same rectangle placed on the physical page of the model.
TPrintRect LayoutOnPage(const TPageModel& page, int imageWidth, int imageHeight, bool center,
                        bool stretch);

}  // namespace pv
