// Drawing operations: border, frame lines, fitted text and the dot screen.
// Colours are pixel colours 0xAARRGGBB. Source and target may be the same
// buffer. Every operation accepts empty buffers.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/Bitmap32.h"

namespace pv {

// target := source enlarged by width on every side, the band in the colour.
// A negative width, or a size no buffer can hold, gives a plain copy.
void AddBorder(const TBitmap32& source, TBitmap32& target, std::int32_t width, TColor32 colour);
// target := source with count nested one-pixel outlines, the outermost at
// offset from the edge. The rounded flag does not change the drawing; a count
// of 0 or less draws nothing, lines outside the buffer are skipped.
void DrawFrame(const TBitmap32& source, TBitmap32& target, bool rounded, TColor32 colour,
               std::int32_t count, std::int32_t offset);
// Draws the UTF-8 text as large as fits [left, right) x [top, bottom) (8 to
// 500 points at 96 dots per inch), centred, antialiased. An unknown font name
// falls back to the default sans face. Empty text draws nothing, and so does
// a font file that cannot be read. The text colour's alpha scales the
// coverage; partly covered pixels keep the image's alpha. Safe to call from
// several threads on different buffers.
void DrawFittedText(TBitmap32& buffer, const std::string& text, const std::string& fontName,
                    TColor32 colour, int left, int top, int right, int bottom);
// The size in points DrawFittedText picks for a width x height rectangle:
// the largest from 9 on for which every size up to it fits strictly, at most
// 500; 8 when 9 does not fit. 0 when no font can be used.
int FittedTextSize(const std::string& text, const std::string& fontName, int width, int height);
// Sets a regular pattern of single pixels to the colour.
void DotScreen(TBitmap32& buffer, TColor32 colour) noexcept;

}  // namespace pv
