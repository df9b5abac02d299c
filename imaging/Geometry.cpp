// Sizing rules, rotation, composing, crop, mirrors and colour conversion.
// The resampler and its kernels live in Resample.cpp.
#include "imaging/Geometry.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

namespace pv {

namespace {

// Conversions that saturate instead of overflowing; NaN gives 0.
int SaturateToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}
int RoundToInt(double v) { return SaturateToInt(std::nearbyint(v)); }  // halves to even

// Affine 3 x 3 matrices in single precision, column vectors: (x', y', 1) =
// M (x, y, 1).
using TMatrix = std::array<std::array<float, 3>, 3>;

TMatrix Multiply(const TMatrix& a, const TMatrix& b) {
    TMatrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k) sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
    return r;
}

TMatrix Translation(float dx, float dy) { return {{{1, 0, dx}, {0, 1, dy}, {0, 0, 1}}}; }

TMatrix InvertAffine(const TMatrix& m) {
    const float det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const float a = m[1][1] / det, b = -m[0][1] / det;
    const float c = -m[1][0] / det, d = m[0][0] / det;
    return {
        {{a, b, -(a * m[0][2] + b * m[1][2])}, {c, d, -(c * m[0][2] + d * m[1][2])}, {0, 0, 1}}};
}

// 16.16 fixed point, rounded (halves to even).
std::int64_t ToFixed(float v) { return std::llrint(static_cast<double>(v) * 65536.0); }

// Nearest integer of a 16.16 value, exact halves going down.
std::int64_t FixedNearestHalfDown(std::int64_t v) { return (v + 0x7FFF) >> 16; }

void RotateAnyAngle(TBitmap32& target, TBitmap32& source, TColor32 background, float angle) {
    const int w = source.Width(), h = source.Height();
    const float r = static_cast<float>(-static_cast<double>(angle) * std::numbers::pi / 180.0);
    const float c = std::cos(r), s = std::sin(r);
    const float g =
        std::fabs(c * static_cast<float>(w - 1)) + std::fabs(s * static_cast<float>(h - 1));
    const float f =
        std::fabs(s * static_cast<float>(w - 1)) + std::fabs(c * static_cast<float>(h - 1));
    // The outer ring becomes transparent so that the edges come out in the
    // background colour once composed, instead of a jagged copy of the border.
    for (int x = 0; x < w; ++x) {
        source.SetPixel(x, 0, source.Pixel(x, 0) & 0x00FFFFFFu);
        source.SetPixel(x, h - 1, source.Pixel(x, h - 1) & 0x00FFFFFFu);
    }
    for (int y = 0; y < h; ++y) {
        source.SetPixel(0, y, source.Pixel(0, y) & 0x00FFFFFFu);
        source.SetPixel(w - 1, y, source.Pixel(w - 1, y) & 0x00FFFFFFu);
    }

    if (!target.SetSizeUninitialized(RoundToInt(g), RoundToInt(f)) || target.Empty()) {
        target.SetSize(0, 0);
        return;
    }
    target.Fill(background);

    // Turning by a: (x, y) -> (cos a x - sin a y, sin a x + cos a y), with
    // cos a = c and sin a = -s.
    const TMatrix turn{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
    const TMatrix forward =
        Multiply(Translation(g / 2.0f, f / 2.0f),
                 Multiply(turn, Translation(-static_cast<float>(w - 1) / 2.0f,
                                            -static_cast<float>(h - 1) / 2.0f)));
    const TMatrix inverse = InvertAffine(forward);

    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    const float corners[4][2] = {{0, 0},
                                 {static_cast<float>(w), 0},
                                 {0, static_cast<float>(h)},
                                 {static_cast<float>(w), static_cast<float>(h)}};
    for (const auto& p : corners) {
        const float x = forward[0][0] * p[0] + forward[0][1] * p[1] + forward[0][2];
        const float y = forward[1][0] * p[0] + forward[1][1] * p[1] + forward[1][2];
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    const int tw = target.Width(), th = target.Height();
    const int left = std::max(0, SaturateToInt(std::floor(minX - 0.5f)));
    const int top = std::max(0, SaturateToInt(std::floor(minY - 0.5f)));
    const int right = std::min(tw, SaturateToInt(std::ceil(maxX + 0.5f)));
    const int bottom = std::min(th, SaturateToInt(std::ceil(maxY + 0.5f)));

    const std::int64_t a = ToFixed(inverse[0][0]), b = ToFixed(inverse[0][1]);
    const std::int64_t e = ToFixed(inverse[0][2]);
    const std::int64_t cc = ToFixed(inverse[1][0]), d = ToFixed(inverse[1][1]);
    const std::int64_t ff = ToFixed(inverse[1][2]);
    const TColor32* src = source.Bits();
    for (int y = top; y < bottom; ++y) {
        TColor32* out = target.ScanLine(y);
        // Integer target coordinates times 16.16 entries are exact products.
        std::int64_t u = a * left + b * y + e;
        std::int64_t v = cc * left + d * y + ff;
        for (int x = left; x < right; ++x, u += a, v += cc) {
            const std::int64_t su = FixedNearestHalfDown(u);
            const std::int64_t sv = FixedNearestHalfDown(v);
            const bool inside = static_cast<std::uint64_t>(su) < static_cast<std::uint64_t>(w) &&
                                static_cast<std::uint64_t>(sv) < static_cast<std::uint64_t>(h);
            const std::size_t at = inside ? static_cast<std::size_t>(sv) * w + su : 0;
            out[x] = inside ? src[at] : 0u;
        }
    }
}

}  // namespace

void RotateBitmap(TBitmap32& target, TBitmap32& source, TColor32 background, float angle) {
    if (source.Empty()) {
        target.SetSize(0, 0);
        return;
    }
    if (angle == 0.0f) {
        target.Assign(source);
    } else if (angle == 90.0f) {
        Rotate90(source, target);
    } else if (angle == 180.0f || angle == -180.0f) {
        Rotate180(source, target);
    } else if (angle == -90.0f || angle == 270.0f) {
        Rotate270(source, target);
    } else {
        RotateAnyAngle(target, source, background, angle);
    }
}

void ComposeOnBackground(TBitmap32& target, const TBitmap32& rotated, TColor32 background) {
    if (&target != &rotated && !target.SetSizeUninitialized(rotated.Width(), rotated.Height()))
        return;
    const TColor32 back = background | 0xFF000000u;
    const unsigned br = RedOf(back), bg = GreenOf(back), bb = BlueOf(back);
    const TColor32* in = rotated.Bits();
    TColor32* out = target.Bits();
    const std::size_t n = rotated.PixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        const TColor32 f = in[i];
        const unsigned fa = AlphaOf(f);
        if (fa == 255) {
            out[i] = f;
        } else if (fa == 0) {
            out[i] = back;
        } else {
            // B + (F - B) Fa / 255 rounded to the nearest integer; a tie
            // cannot occur since 255 is odd.
            const unsigned ba = 255 - fa;
            const unsigned r = (br * ba + RedOf(f) * fa + 127) / 255;
            const unsigned g = (bg * ba + GreenOf(f) * fa + 127) / 255;
            const unsigned b = (bb * ba + BlueOf(f) * fa + 127) / 255;
            out[i] = Color32(r, g, b);
        }
    }
}

void CropBitmap(TBitmap32& target, const TBitmap32& source, int left, int top, int right,
                int bottom) {
    const std::int64_t width = std::int64_t{right} - left;
    const std::int64_t height = std::int64_t{bottom} - top;
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX ||
        !target.SetSize(static_cast<int>(width), static_cast<int>(height))) {
        target.SetSize(0, 0);
        return;
    }
    const int x0 = std::max(left, 0), x1 = std::min<std::int64_t>(right, source.Width());
    const int y0 = std::max(top, 0), y1 = std::min<std::int64_t>(bottom, source.Height());
    if (x1 <= x0 || y1 <= y0) return;
    for (int y = y0; y < y1; ++y)
        std::memcpy(target.ScanLine(y - top) + (x0 - left), source.ScanLine(y) + x0,
                    static_cast<std::size_t>(x1 - x0) * sizeof(TColor32));
}

void FlipHorizontal(TBitmap32& buffer) noexcept {
    for (int y = 0; y < buffer.Height(); ++y) {
        TColor32* row = buffer.ScanLine(y);
        std::reverse(row, row + buffer.Width());
    }
}

void FlipVertical(TBitmap32& buffer) noexcept {
    const int w = buffer.Width();
    for (int y = 0, z = buffer.Height() - 1; y < z; ++y, --z)
        std::swap_ranges(buffer.ScanLine(y), buffer.ScanLine(y) + w, buffer.ScanLine(z));
}

namespace {

// Quarter turns go through square tiles so that both the rows read and the
// rows written stay in cache.
constexpr int kTile = 32;

// A quarter turn into a target already sized: target pixel (x, y) is read
// from first + x * step + y * next. Clockwise: first is the bottom row's
// first pixel, step one row up, next one column right. Counter-clockwise:
// first is the top row's last pixel, step one row down, next one column left.
void TurnTiled(const TColor32* first, std::ptrdiff_t step, std::ptrdiff_t next, TBitmap32& target) {
    const int tw = target.Width(), th = target.Height();
    for (int by = 0; by < th; by += kTile)
        for (int bx = 0; bx < tw; bx += kTile) {
            const int ey = std::min(by + kTile, th), ex = std::min(bx + kTile, tw);
            for (int y = by; y < ey; ++y) {
                TColor32* out = target.ScanLine(y);
                const TColor32* in = first + bx * step + y * next;
                for (int x = bx; x < ex; ++x, in += step) out[x] = *in;
            }
        }
}

}  // namespace

void Rotate90(const TBitmap32& source, TBitmap32& target) {
    const int w = source.Width(), h = source.Height();
    if (!target.SetSizeUninitialized(h, w) || target.Empty()) return;
    // Target (X, Y) holds source (Y, h - 1 - X).
    TurnTiled(source.ScanLine(h - 1), -static_cast<std::ptrdiff_t>(w), 1, target);
}

void Rotate180(const TBitmap32& source, TBitmap32& target) {
    const int w = source.Width(), h = source.Height();
    if (!target.SetSizeUninitialized(w, h) || target.Empty()) return;
    for (int y = 0; y < h; ++y) {
        const TColor32* in = source.ScanLine(h - 1 - y);
        std::reverse_copy(in, in + w, target.ScanLine(y));
    }
}

void Rotate270(const TBitmap32& source, TBitmap32& target) {
    const int w = source.Width(), h = source.Height();
    if (!target.SetSizeUninitialized(h, w) || target.Empty()) return;
    // Target (X, Y) holds source (w - 1 - Y, X).
    TurnTiled(source.ScanLine(0) + (w - 1), static_cast<std::ptrdiff_t>(w), -1, target);
}

}  // namespace pv
