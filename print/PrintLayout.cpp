/*
 * Turns a printer's raw metrics into a page model and places one image on that page, all in
 * printer dots. MakePageModel fills the model. LayoutImage sizes the image and can centre it,
 * relative to the printable area's top-left corner. LayoutOnPage then shifts that result by the
 * left and top offsets.
 */
#include "print/PrintLayout.h"

#include <algorithm>

namespace pv {

TPageModel MakePageModel(int dpiX, int dpiY, int physicalWidth, int physicalHeight,
                         int printableWidth, int printableHeight, int offsetLeft, int offsetTop) {
    TPageModel m;
    m.DpiX = dpiX;
    m.DpiY = dpiY;
    m.PrintableWidth = printableWidth;
    m.PrintableHeight = printableHeight;
    m.PageWidth = std::max(physicalWidth, printableWidth);
    m.PageHeight = std::max(physicalHeight, printableHeight);
    m.OffsetLeft = offsetLeft;
    m.OffsetTop = offsetTop;
    // When the printable width equals the page width, the left offset is reused. Otherwise the
    // right offset is the leftover, clamped at 0: a 2500-wide page with 2400 printable and 200 on
    // the left gives -100, so 0.
    m.OffsetRight = m.PrintableWidth == m.PageWidth
                        ? offsetLeft
                        : std::max(0, m.PageWidth - m.PrintableWidth - offsetLeft);
    m.OffsetBottom = m.PrintableHeight == m.PageHeight
                         ? offsetTop
                         : std::max(0, m.PageHeight - m.PrintableHeight - offsetTop);
    return m;
}

TPrintRect LayoutImage(int areaWidth, int areaHeight, int imageWidth, int imageHeight, bool center,
                       bool stretch) {
    TPrintRect r;
    if (areaWidth <= 0 || areaHeight <= 0 || imageWidth <= 0 || imageHeight <= 0) return r;
    int width = imageWidth;
    int height = imageHeight;
    // Without stretching, an image that fits is kept at one pixel per dot; it is scaled only when
    // it overflows in either direction.
    if (stretch || imageWidth > areaWidth || imageHeight > areaHeight) {
        const double ratio = static_cast<double>(imageWidth) / imageHeight;
        // Landscape fills the width first, then falls back to the height. For 3000x2000 in
        // 2400x3427, the ratio is 1.5, so the image becomes 2400x1600.
        if (imageHeight < imageWidth) {
            width = areaWidth;
            height = static_cast<int>(areaWidth / ratio);
            if (height > areaHeight) {
                height = areaHeight;
                width = static_cast<int>(areaHeight * ratio);
            }
        } else {
            // Portrait and square images fill the height first. A 1000x1000 image in 2400x3427
            // tries 3427x3427, which is too wide, so it becomes 2400x2400.
            height = areaHeight;
            width = static_cast<int>(areaHeight * ratio);
            if (width > areaWidth) {
                width = areaWidth;
                height = static_cast<int>(areaWidth / ratio);
            }
        }
    }
    r.Width = width;
    r.Height = height;
    // Integer halves of the spare room, so 1600 high in 3427 gives a top of 913; uncentred images
    // keep 0,0.
    if (center) {
        r.Left = (areaWidth - width) / 2;
        r.Top = (areaHeight - height) / 2;
    }
    return r;
}

TPrintRect LayoutOnPage(const TPageModel& page, int imageWidth, int imageHeight, bool center,
                        bool stretch) {
    TPrintRect r =
        LayoutImage(page.AreaWidth(), page.AreaHeight(), imageWidth, imageHeight, center, stretch);
    // Converts from area coordinates to page coordinates.
    r.Left += page.OffsetLeft;
    r.Top += page.OffsetTop;
    return r;
}

}  // namespace pv
