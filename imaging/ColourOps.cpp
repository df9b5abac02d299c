#include "imaging/ColourOps.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstddef>

namespace pv {

namespace {

// The loops below are written as plain arithmetic on whole words, with
// branch-free clamps, so that the compiler turns them into vector code; the
// restrict qualifier tells it the buffer is not aliased by anything else.
// Baseline x86-64 vectors are too narrow for the multiplications to keep up
// with memory, so GCC also builds AVX2 and AVX-512 copies and picks one at
// load time.
using Pixels = TColor32* __restrict;

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define PV_VECTOR_CLONES \
    __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
#else
#define PV_VECTOR_CLONES
#endif

inline std::int32_t Clamp255(std::int32_t v) noexcept { return std::min(std::max(v, 0), 255); }

inline std::uint32_t Luma(std::uint32_t p) noexcept {
    return (61u * ((p >> 16) & 0xFFu) + 174u * ((p >> 8) & 0xFFu) + 21u * (p & 0xFFu)) >> 8;
}

PV_VECTOR_CLONES void GrayscaleRun(Pixels p, std::size_t n) noexcept {
    for (std::size_t k = 0; k < n; ++k) p[k] = (p[k] & 0xFF000000u) | Luma(p[k]) * 0x010101u;
}

void NegativeRun(Pixels p, std::size_t n) noexcept {
    for (std::size_t k = 0; k < n; ++k) p[k] ^= 0x00FFFFFFu;
}

PV_VECTOR_CLONES void SepiaRun(Pixels p, std::size_t n, std::int32_t depth) noexcept {
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t v = p[k];
        const auto l = static_cast<std::int32_t>(Luma(v));
        const auto r = static_cast<std::uint32_t>(Clamp255(l + 2 * depth));
        const auto g = static_cast<std::uint32_t>(Clamp255(l + depth));
        p[k] = (v & 0xFF000000u) | r << 16 | g << 8 | static_cast<std::uint32_t>(l);
    }
}

// One channel of the adjustment: x = v * f + k, where k already holds
// (i - 128) * f + 32768. Clamping x to [0, 65280] before the shift gives the
// same value as the three-way rule (anything above 65280 shifts to 255).
inline std::uint32_t AdjustChannel(std::uint32_t v, std::int32_t f, std::int32_t k) noexcept {
    const std::int32_t x = static_cast<std::int32_t>(v) * f + k;
    return static_cast<std::uint32_t>(std::min(std::max(x, 0), 65280)) >> 8;
}

PV_VECTOR_CLONES void AdjustRun(Pixels p, std::size_t n, std::int32_t f, std::int32_t k) noexcept {
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t v = p[j];
        p[j] = 0xFF000000u | AdjustChannel((v >> 16) & 0xFFu, f, k) << 16 |
               AdjustChannel((v >> 8) & 0xFFu, f, k) << 8 | AdjustChannel(v & 0xFFu, f, k);
    }
}

// Parameters far outside the tool's ranges would overflow 32-bit arithmetic;
// they go through a table computed exactly in 64 bits instead.
void AdjustRunTable(Pixels p, std::size_t n, const std::uint8_t (&table)[256]) noexcept {
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t v = p[j];
        p[j] = 0xFF000000u | std::uint32_t{table[(v >> 16) & 0xFFu]} << 16 |
               std::uint32_t{table[(v >> 8) & 0xFFu]} << 8 | table[v & 0xFFu];
    }
}

}  // namespace

std::int64_t ContrastFactor(std::int32_t contrast) noexcept {
    // Extended precision, halves to even: nearbyintl follows the rounding
    // mode, which is to-nearest-even unless someone changed it.
    const long double exact = (static_cast<long double>(contrast) / 255.0L + 1.0L) * 256.0L;
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const long double rounded = std::nearbyintl(exact);
    std::fesetround(saved);
    return static_cast<std::int64_t>(rounded);
}

std::uint8_t AdjustValue(std::uint8_t v, std::int32_t intensity, std::int64_t factor) noexcept {
    const std::int64_t x =
        (static_cast<std::int64_t>(v) - 128 + intensity) * factor + std::int64_t{32768};
    if (x < 0) return 0;
    if (x > 65280) return 255;
    return static_cast<std::uint8_t>(x >> 8);
}

void GrayscaleBitmap(TBitmap32& buffer) noexcept {
    if (!buffer.Empty()) GrayscaleRun(buffer.Bits(), buffer.PixelCount());
}

void NegativeBitmap(TBitmap32& buffer) noexcept {
    if (!buffer.Empty()) NegativeRun(buffer.Bits(), buffer.PixelCount());
}

void SepiaBitmap(TBitmap32& buffer, std::int32_t depth) noexcept {
    if (buffer.Empty()) return;
    // L is 0..255, so any depth beyond +-256 clamps exactly as +-256 does;
    // narrowing it first keeps L + 2d inside 32 bits for every input.
    SepiaRun(buffer.Bits(), buffer.PixelCount(), std::clamp<std::int32_t>(depth, -256, 256));
}

void AdjustBitmap(TBitmap32& buffer, std::int32_t intensity, std::int32_t contrast) noexcept {
    if (buffer.Empty()) return;
    const std::int64_t f = ContrastFactor(contrast);
    // (v - 128 + i) * f + 32768 stays inside 32 bits when |i| <= 2^16 and
    // |f| <= 2^14; that covers every value the tools can produce.
    if (intensity >= -65536 && intensity <= 65536 && f >= -16384 && f <= 16384) {
        const auto f32 = static_cast<std::int32_t>(f);
        const std::int32_t k = (intensity - 128) * f32 + 32768;
        AdjustRun(buffer.Bits(), buffer.PixelCount(), f32, k);
        return;
    }
    std::uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = AdjustValue(static_cast<std::uint8_t>(v), intensity, f);
    AdjustRunTable(buffer.Bits(), buffer.PixelCount(), table);
}

namespace {

// Light-theme values of the classic desktop system colours, in their
// customary order; index 25 has no colour.
constexpr std::array<TColor32, 31> kSystemColours = {
    Color32(200, 200, 200),  // 0 scroll bar
    Color32(0, 0, 0),        // 1 desktop background
    Color32(153, 180, 209),  // 2 active caption
    Color32(191, 205, 219),  // 3 inactive caption
    Color32(240, 240, 240),  // 4 menu
    Color32(255, 255, 255),  // 5 window
    Color32(100, 100, 100),  // 6 window frame
    Color32(0, 0, 0),        // 7 menu text
    Color32(0, 0, 0),        // 8 window text
    Color32(0, 0, 0),        // 9 caption text
    Color32(180, 180, 180),  // 10 active border
    Color32(244, 247, 252),  // 11 inactive border
    Color32(171, 171, 171),  // 12 application workspace
    Color32(0, 120, 215),    // 13 highlight
    Color32(255, 255, 255),  // 14 highlight text
    Color32(240, 240, 240),  // 15 button face
    Color32(160, 160, 160),  // 16 button shadow
    Color32(109, 109, 109),  // 17 grey text
    Color32(0, 0, 0),        // 18 button text
    Color32(0, 0, 0),        // 19 inactive caption text
    Color32(255, 255, 255),  // 20 button highlight
    Color32(105, 105, 105),  // 21 3D dark shadow
    Color32(227, 227, 227),  // 22 3D light
    Color32(0, 0, 0),        // 23 tooltip text
    Color32(255, 255, 225),  // 24 tooltip background
    Color32(0, 0, 0),        // 25 unused
    Color32(0, 102, 204),    // 26 hot-tracked item
    Color32(185, 209, 234),  // 27 active caption gradient
    Color32(215, 228, 242),  // 28 inactive caption gradient
    Color32(0, 120, 215),    // 29 menu highlight
    Color32(240, 240, 240),  // 30 menu bar
};

}  // namespace

TColor32 SystemColor(std::uint8_t index) noexcept {
    return index < kSystemColours.size() ? kSystemColours[index] : Color32(0, 0, 0);
}

TColor32 GuiColorToColor32(std::uint32_t guiColor) noexcept {
    if (guiColor & 0x80000000u) return SystemColor(static_cast<std::uint8_t>(guiColor));
    return Color32(guiColor & 0xFFu, (guiColor >> 8) & 0xFFu, (guiColor >> 16) & 0xFFu);
}

}  // namespace pv
