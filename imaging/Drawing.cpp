#include "imaging/Drawing.h"

#include <algorithm>
#include <cstring>

#include "imaging/TextRender.h"

namespace pv {

namespace {

void FillRun(TColor32* p, std::int64_t n, TColor32 colour) { std::fill_n(p, n, colour); }

// Outline of the rectangle [l, r] x [t, b], clipped to the buffer.
void DrawOutline(TBitmap32& b, std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t btm,
                 TColor32 colour) {
    const std::int64_t w = b.Width(), h = b.Height();
    const std::int64_t x0 = std::max<std::int64_t>(l, 0), x1 = std::min<std::int64_t>(r, w - 1);
    const std::int64_t y0 = std::max<std::int64_t>(t, 0), y1 = std::min<std::int64_t>(btm, h - 1);
    if (x0 > x1 || y0 > y1) return;
    auto row = [&](std::int64_t y) {
        if (y >= 0 && y < h) FillRun(b.ScanLine(static_cast<int>(y)) + x0, x1 - x0 + 1, colour);
    };
    auto column = [&](std::int64_t x) {
        if (x < 0 || x >= w) return;
        for (std::int64_t y = y0; y <= y1; ++y)
            b.SetPixel(static_cast<int>(x), static_cast<int>(y), colour);
    };
    row(t);
    if (btm != t) row(btm);
    column(l);
    if (r != l) column(r);
}

}  // namespace

void AddBorder(const TBitmap32& source, TBitmap32& target, std::int32_t width, TColor32 colour) {
    const bool inPlace = &source == &target;
    const std::int64_t w = source.Width(), h = source.Height();
    const std::int64_t nw = w + 2 * std::int64_t{width}, nh = h + 2 * std::int64_t{width};
    TBitmap32 scratch;
    TBitmap32& out = inPlace ? scratch : target;
    // A negative width, or one that no buffer could hold, leaves the image as
    // it was rather than cropping it or failing half-way.
    if (width < 0 || nw > INT32_MAX || nh > INT32_MAX ||
        !out.SetSizeUninitialized(static_cast<int>(nw), static_cast<int>(nh))) {
        if (!inPlace) target.Assign(source);
        return;
    }
    if (out.Empty()) {
        if (inPlace) target.Clear();
        return;
    }
    const std::int64_t b = width;
    for (std::int64_t y = 0; y < nh; ++y) {
        TColor32* row = out.ScanLine(static_cast<int>(y));
        if (y < b || y >= b + h) {
            FillRun(row, nw, colour);
            continue;
        }
        FillRun(row, b, colour);
        std::memcpy(row + b, source.ScanLine(static_cast<int>(y - b)), w * sizeof(TColor32));
        FillRun(row + b + w, b, colour);
    }
    if (inPlace) target.Swap(scratch);
}

void DrawFrame(const TBitmap32& source, TBitmap32& target, bool /*rounded*/, TColor32 colour,
               std::int32_t count, std::int32_t offset) {
    if (&source != &target && !target.Assign(source)) return;
    if (target.Empty() || count <= 0) return;
    const std::int64_t w = target.Width(), h = target.Height();
    // An outline whose corner lies at a negative position falls wholly outside
    // the buffer, so the first visible one is found directly; once an outline
    // has no width or height, every later one is smaller still.
    for (std::int64_t k = std::max<std::int64_t>(0, -std::int64_t{offset}); k < count; ++k) {
        const std::int64_t lt = offset + k;
        const std::int64_t r = w - lt - 1, b = h - lt - 1;
        if (r < lt || b < lt) break;
        DrawOutline(target, lt, lt, r, b, colour);
    }
}

void DotScreen(TBitmap32& buffer, TColor32 colour) noexcept {
    const int w = buffer.Width(), h = buffer.Height();
    for (int y = 0; y < h; y += 2) {
        TColor32* row = buffer.ScanLine(y);
        const int shift = y % 4 == 0 ? 0 : 1;
        for (int x = 0; x < w - 1; x += 2) row[x + shift] = colour;
    }
}

int FittedTextSize(const std::string& text, const std::string& fontName, int width, int height) {
    return FittedSize(FindFontFile(fontName), DecodeUtf8(text), width, height);
}

void DrawFittedText(TBitmap32& buffer, const std::string& text, const std::string& fontName,
                    TColor32 colour, int left, int top, int right, int bottom) {
    if (text.empty()) return;
    DrawFittedTextWithFont(buffer, DecodeUtf8(text), FindFontFile(fontName), colour, left, top,
                           right, bottom);
}

}  // namespace pv
