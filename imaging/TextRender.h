// The text machinery behind DrawFittedText: fonts found through fontconfig,
// measured and rendered with FreeType.
//
// Sizes are in points, mapped to pixels at 96 dots per inch. The extent of a
// string is its advance width (the glyphs' unhinted advances added up, then
// rounded to whole pixels) by the cell height of the size (ascender minus
// descender). Every function may be called from several threads at once:
// each thread keeps its own FreeType library and faces, and font look-ups are
// serialised. A font file that is missing or not a usable scalable font makes
// the functions answer false or 0 and draw nothing; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/Bitmap32.h"

namespace pv {

// Code points of a UTF-8 text; each byte that does not start a well-formed
// sequence (overlong forms, surrogates and values above U+10FFFF included)
// becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text);

// A face inside a font file.
struct TFontFile {
    std::string path;
    int index = 0;
};

// The font file fontconfig picks for a family name. An unknown or empty name
// gives the default sans-serif face; an empty path means no font at all.
TFontFile FindFontFile(const std::string& family);

struct TTextExtent {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Extent of the text at the size; false when the font cannot be used.
bool MeasureText(const TFontFile& font, const std::u32string& text, int points,
                 TTextExtent& extent);

// The largest size from 9 points on for which every size up to it fits
// strictly inside width x height, at most 500; 8 when 9 does not fit. 0 when
// the font cannot be used.
int FittedSize(const TFontFile& font, const std::u32string& text, std::int64_t width,
               std::int64_t height);

// DrawFittedText with the face already chosen.
void DrawFittedTextWithFont(TBitmap32& buffer, const std::u32string& text, const TFontFile& font,
                            TColor32 colour, int left, int top, int right, int bottom);

}  // namespace pv
