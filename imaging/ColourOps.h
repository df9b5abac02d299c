// Per-pixel colour operations of the colour action and the colour tool's
// preview, and the colour values of the settings that name a desktop colour. Each works in place,
// in one pass, with integer arithmetic only, and accepts an empty buffer (nothing happens).
#pragma once

#include <cstdint>

#include "imaging/Bitmap32.h"

namespace pv {

// Luminance L = (61 r + 174 g + 21 b) >> 8.
inline std::uint32_t Luminance(TColor32 c) noexcept {
    return (61u * RedOf(c) + 174u * GreenOf(c) + 21u * BlueOf(c)) >> 8;
}

// Red, green and blue become L; alpha kept.
void GrayscaleBitmap(TBitmap32& buffer) noexcept;
// Red, green and blue become 255 minus themselves; alpha kept.
void NegativeBitmap(TBitmap32& buffer) noexcept;
// Red L + 2d, green L + d, blue L, clamped; alpha kept.
void SepiaBitmap(TBitmap32& buffer, std::int32_t depth) noexcept;
// Intensity added, then the distance from 128 scaled by the contrast factor;
// alpha becomes 255. Any intensity and contrast are accepted: the arithmetic
// never overflows, values far outside the tools' ranges simply saturate.
void AdjustBitmap(TBitmap32& buffer, std::int32_t intensity, std::int32_t contrast) noexcept;
// The contrast factor of AdjustBitmap: round((contrast / 255 + 1) * 256) in
// extended precision, halves to even (0 gives 256, 255 gives 512).
std::int64_t ContrastFactor(std::int32_t contrast) noexcept;

// GUI colour value (0x00BBGGRR, or a system colour when the top bit is set)
// to a pixel colour 0xFF RR GG BB.
TColor32 GuiColorToColor32(std::uint32_t guiColor) noexcept;
// The fixed colour the program uses for a system colour index: light-theme
// values of the classic desktop system colours 0 .. 30 (scroll bar, desktop,
// captions, menus, window, ..., menu bar); other indexes give opaque black.
TColor32 SystemColor(std::uint8_t index) noexcept;

}  // namespace pv
