/*
 * Draws text scaled to fit a rectangle. A family name is mapped to a font file through fontconfig,
 * with look-ups serialised and cached per name. Each thread opens that file in its own FreeType
 * face cache. Shape turns code points into glyphs with unscaled advances, and FittedSizeInFace
 * searches upward for the largest point size that stays inside the box. The glyphs are then drawn
 * at four times that size as one-bit outlines into a mask covering only the visible part. Each
 * image pixel's share of 16 mask bits sets how much of the colour is blended in.
 */
#include "imaging/TextRender.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <bit>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace pv {

namespace {

constexpr int kMinPoints = 8;
constexpr int kMaxPoints = 500;
// Four samples per axis give 16 mask bits for each image pixel.
constexpr int kSupersample = 4;
// Screen resolution the point sizes are mapped with.
constexpr int kDpi = 96;
// Bounds on the caches; scripts may name any number of fonts.
constexpr std::size_t kMaxFaces = 16;
constexpr std::size_t kMaxFontNames = 256;

// FreeType objects are not safe to share between threads, so each thread
// keeps its own library and the faces it has opened.
class FaceCache {
public:
    // The class owns FreeType handles that it frees itself, so copying is disabled.
    FaceCache() = default;
    FaceCache(const FaceCache&) = delete;
    FaceCache& operator=(const FaceCache&) = delete;
    // Faces are freed before the library that created them.
    ~FaceCache() {
        Clear();
        if (library_) FT_Done_FreeType(library_);
    }

    // The library is created on the first call. If that fails, it is reset to null so a later call
    // tries again. Faces are keyed by path and face index. Fonts that are not scalable, or that
    // have a zero em size, are refused because the size arithmetic divides by units_per_EM. The
    // Unicode charmap lets code points be looked up directly.
    FT_Face Get(const TFontFile& font) {
        if (font.path.empty()) return nullptr;
        if (!library_ && FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return nullptr;
        }
        const auto key = std::make_pair(font.path, font.index);
        if (const auto it = faces_.find(key); it != faces_.end()) return it->second;
        FT_Face face = nullptr;
        if (FT_New_Face(library_, font.path.c_str(), font.index, &face) != 0) return nullptr;
        if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
            FT_Done_Face(face);
            return nullptr;
        }
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        // A full cache is emptied completely. Any face returned earlier is then freed, so a face
        // pointer is only good until the next Get.
        if (faces_.size() >= kMaxFaces) Clear();
        faces_.emplace(key, face);
        return face;
    }

private:
    void Clear() {
        for (auto& entry : faces_) FT_Done_Face(entry.second);
        faces_.clear();
    }

    FT_Library library_ = nullptr;
    std::map<std::pair<std::string, int>, FT_Face> faces_;
};

// thread_local gives each thread its own cache, which is destroyed when the thread ends.
FT_Face ThreadFace(const TFontFile& font) {
    thread_local FaceCache cache;
    return cache.Get(font);
}

// Asks for a scalable font of the family, applies the configuration and default substitutions, and
// takes the best match. FC_FILE points into the match, so the path is copied before the match is
// destroyed. Any failure returns an empty path, which FaceCache::Get treats as no face.
TFontFile LookUpFont(const std::string& family) {
    TFontFile found;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return found;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            found.path = reinterpret_cast<const char*>(file);
            if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch)
                found.index = index;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return found;
}

// Glyph indices and unscaled advances of a text in one face.
struct TShapedText {
    std::vector<FT_UInt> glyphs;
    std::vector<std::int64_t> advances;  // font units
    std::int64_t total = 0;              // font units
};

// One glyph per code point, with no kerning or ligatures. Advances are read unscaled, so the total
// stays the same at every point size and is scaled later with exact integer arithmetic. An advance
// that cannot be read counts as 0.
TShapedText Shape(FT_Face face, const std::u32string& text) {
    TShapedText shaped;
    shaped.glyphs.reserve(text.size());
    shaped.advances.reserve(text.size());
    for (const char32_t c : text) {
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        FT_Fixed advance = 0;
        if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
        shaped.glyphs.push_back(glyph);
        shaped.advances.push_back(advance);
        shaped.total += advance;
    }
    return shaped;
}

std::int64_t SpaceAdvance(FT_Face face) {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, FT_Get_Char_Index(face, U' '), FT_LOAD_NO_SCALE, &advance) != 0)
        return 0;
    return advance;
}

// FreeType takes the size in 26.6 fixed point, so points are multiplied by 64. The same 96 dpi
// applies on both axes.
bool SetPoints(FT_Face face, int points) {
    return FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(points) * 64, kDpi, kDpi) == 0;
}

// Font units to 26.6 pixels at a size: units * points / 72 * dpi / em * 64.
std::int64_t UnitsTo26Dot6(FT_Face face, std::int64_t units, int points) {
    // 128-bit intermediates keep the product of units, points, dpi and 64 from overflowing. For
    // example, 1000 units at 12 points with a 2048-unit em give 73728000 / 147456 = 500, which is
    // 7.8 pixels.
    const __int128 num = static_cast<__int128>(units) * points * kDpi * 64;
    const __int128 den = static_cast<__int128>(72) * face->units_per_EM;
    return static_cast<std::int64_t>(num / den);
}

std::int64_t UnitsToPixels(FT_Face face, std::int64_t units, int points) {
    const __int128 num = static_cast<__int128>(units) * points * kDpi;
    const __int128 den = static_cast<__int128>(72) * face->units_per_EM;
    // Rounds to the nearest pixel. With the same numbers, 7.8125 becomes 8.
    return static_cast<std::int64_t>((2 * num + den) / (2 * den));
}

// Sets the face to this size as a side effect, so later metrics and glyph loads use it. Width
// comes from the advances. Height runs from ascender to the negative descender, converted from
// 26.6 to whole pixels.
bool ExtentAt(FT_Face face, std::int64_t units, int points, TTextExtent& extent) {
    if (!SetPoints(face, points)) return false;
    extent.width = UnitsToPixels(face, units, points);
    extent.height = (face->size->metrics.ascender - face->size->metrics.descender) >> 6;
    return true;
}

// Tries sizes from 9 upward and stops at the first one whose width or height reaches the box, or
// after 500. It returns the size before that. For example, if 10 reaches the box it returns 9, and
// if 9 already does it returns 8, which is never measured. The result is 0 only when setting a
// size fails. The face is left at the last size tried, not the one returned.
int FittedSizeInFace(FT_Face face, std::int64_t units, std::int64_t width, std::int64_t height) {
    int points = kMinPoints;
    for (;;) {
        ++points;
        if (points > kMaxPoints) break;
        TTextExtent extent;
        if (!ExtentAt(face, units, points, extent)) return 0;
        if (extent.width >= width || extent.height >= height) break;
    }
    return points - 1;
}

// A one-bit-per-pixel picture of the supersampled text, most significant bit
// leftmost, covering only the part that lands inside the image.
struct TMonoMask {
    int width = 0;   // bits
    int height = 0;  // rows
    // Bytes per row.
    std::size_t stride = 0;
    std::vector<std::uint8_t> bits;

    std::uint8_t* Row(int y) { return bits.data() + static_cast<std::size_t>(y) * stride; }
};

// ORs a FreeType mono bitmap into the mask with its top-left at (dx, dy).
void BlitMono(TMonoMask& mask, const FT_Bitmap& bitmap, std::int64_t dx, std::int64_t dy) {
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO || bitmap.pitch <= 0 || !bitmap.buffer) return;
    const std::int64_t width = bitmap.width;
    const std::int64_t pitch = bitmap.pitch;
    const std::int64_t first = std::max<std::int64_t>(0, -dx);
    const std::int64_t last = std::min<std::int64_t>(width, mask.width - dx);
    for (std::int64_t r = 0; r < bitmap.rows; ++r) {
        const std::int64_t my = dy + r;
        if (my < 0 || my >= mask.height || first >= last) continue;
        const std::uint8_t* src = bitmap.buffer + r * pitch;
        std::uint8_t* dst = mask.Row(static_cast<int>(my));
        for (std::int64_t sx = first; sx < last;) {
            const int n = static_cast<int>(std::min<std::int64_t>(8, last - sx));
            const std::int64_t sb = sx >> 3;
            const int sh = static_cast<int>(sx & 7);
            unsigned v = static_cast<unsigned>(src[sb]) << sh;
            if (sh && sb + 1 < pitch) v |= static_cast<unsigned>(src[sb + 1]) >> (8 - sh);
            // Keeps the top n bits. For example, n = 3 gives 0x1FE0, which the next line cuts down
            // to 0xE0.
            v &= 0xFF00u >> n;
            v &= 0xFFu;
            if (v) {
                const std::int64_t p = dx + sx;
                const int dh = static_cast<int>(p & 7);
                dst[p >> 3] |= static_cast<std::uint8_t>(v >> dh);
                // The spill into the next byte is why the mask stride has spare bytes.
                if (dh) dst[(p >> 3) + 1] |= static_cast<std::uint8_t>(v << (8 - dh));
            }
            sx += n;
        }
    }
}

// Linear mix from the image value to the text value, by a out of 255, truncated toward zero.
inline std::uint32_t MixChannel(std::uint32_t image, std::uint32_t text, int a) {
    const int i = static_cast<int>(image);
    return static_cast<std::uint32_t>(i + (static_cast<int>(text) - i) * a / 255);
}

// Full coverage replaces the pixel with the colour made opaque. Otherwise the image's alpha is
// kept and only RGB is mixed. The colour's own alpha is already folded into a.
inline TColor32 Blend(TColor32 image, TColor32 colour, int a) {
    if (a >= 255) return colour | 0xFF000000u;
    return (image & 0xFF000000u) | MixChannel(RedOf(image), RedOf(colour), a) << 16 |
           MixChannel(GreenOf(image), GreenOf(colour), a) << 8 |
           MixChannel(BlueOf(image), BlueOf(colour), a);
}

}  // namespace

// Decodes UTF-8 into code points. A bad lead byte, a missing or wrong continuation byte, an
// overlong form, a surrogate or a value above 0x10FFFF each give U+FFFD. Only one byte is consumed
// on failure, so the bytes after it are examined again. For example, C3 28 decodes as U+FFFD
// followed by '('.
std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        int extra = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, min = 0x10000;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        // All extra continuation bytes must lie inside the text.
        bool ok = i + extra < n;
        for (int k = 1; ok && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = c << 6 | (s[i + k] & 0x3F);
        }
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (ok) {
            out.push_back(c);
            i += static_cast<std::size_t>(extra) + 1;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
        }
    }
    return out;
}

TFontFile FindFontFile(const std::string& family) {
    // fontconfig keeps global state; one look-up at a time, each name once.
    static std::mutex mutex;
    static std::map<std::string, TFontFile> known;
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = known.find(family); it != known.end()) return it->second;
    // An empty name is looked up as sans-serif but cached under the empty key. Failed look-ups are
    // cached too, with an empty path, and the whole map is cleared once it holds 256 names.
    TFontFile found = LookUpFont(family.empty() ? std::string("sans-serif") : family);
    if (known.size() >= kMaxFontNames) known.clear();
    known.emplace(family, found);
    return found;
}

bool MeasureText(const TFontFile& font, const std::u32string& text, int points,
                 TTextExtent& extent) {
    FT_Face face = ThreadFace(font);
    // Fails without a face or with a size of 0 or less. Width is the shaped run's total advance,
    // and height is ascender to descender.
    if (!face || points <= 0) return false;
    return ExtentAt(face, Shape(face, text).total, points, extent);
}

int FittedSize(const TFontFile& font, const std::u32string& text, std::int64_t width,
               std::int64_t height) {
    FT_Face face = ThreadFace(font);
    if (!face) return 0;
    return FittedSizeInFace(face, Shape(face, text).total, width, height);
}

void DrawFittedTextWithFont(TBitmap32& buffer, const std::u32string& text, const TFontFile& font,
                            TColor32 colour, int left, int top, int right, int bottom) {
    // Empty text, an empty buffer or a fully transparent colour draws nothing.
    if (text.empty() || buffer.Empty() || AlphaOf(colour) == 0) return;
    FT_Face face = ThreadFace(font);
    if (!face) return;
    const TShapedText shaped = Shape(face, text);
    // The box size is computed in 64-bit arithmetic so that extreme coordinates cannot overflow
    // int.
    const std::int64_t rw = std::int64_t{right} - left;
    const std::int64_t rh = std::int64_t{bottom} - top;
    const int points = FittedSizeInFace(face, shaped.total, rw, rh);
    TTextExtent extent;
    // ExtentAt is called again because the search leaves the face at a different size. The run is
    // centred in the box, so it can extend past the box on either side.
    if (points == 0 || !ExtentAt(face, shaped.total, points, extent)) return;
    const std::int64_t x = left + (rw - extent.width) / 2;
    const std::int64_t y = top + (rh - extent.height) / 2;

    const int bigPoints = points * kSupersample;
    TTextExtent big;
    // The supersampled run is measured with one extra space advance, which widens the mask past
    // the last glyph's advance. The face is now at bigPoints, which the ascender, em and glyph
    // loads below rely on.
    if (!ExtentAt(face, shaped.total + SpaceAdvance(face), bigPoints, big)) return;
    // Rounds the reduced size up. For example, 203 supersampled pixels give 50 + 1 = 51 image
    // pixels.
    const std::int64_t outW = big.width / kSupersample + 1;
    const std::int64_t outH = big.height / kSupersample + 1;

    // Only the part of the reduced picture that falls inside the image is
    // rendered, which bounds the work and memory by the image's size.
    const std::int64_t j0 = std::max<std::int64_t>(0, -x);
    const std::int64_t j1 = std::min<std::int64_t>(outW, buffer.Width() - x);
    const std::int64_t i0 = std::max<std::int64_t>(0, -y);
    const std::int64_t i1 = std::min<std::int64_t>(outH, buffer.Height() - y);
    if (j0 >= j1 || i0 >= i1) return;

    TMonoMask mask;
    mask.width = static_cast<int>((j1 - j0) * kSupersample);
    mask.height = static_cast<int>((i1 - i0) * kSupersample);
    // Rows are padded beyond width / 8 bytes to hold a partial last byte and the second-byte spill
    // from BlitMono.
    mask.stride = static_cast<std::size_t>(mask.width) / 8 + 2;
    try {
        // If the mask cannot be allocated, nothing is drawn.
        mask.bits.assign(mask.stride * static_cast<std::size_t>(mask.height), 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    const std::int64_t maskLeft = j0 * kSupersample;
    const std::int64_t maskTop = i0 * kSupersample;
    const std::int64_t baseline = face->size->metrics.ascender >> 6;
    const std::int64_t em = UnitsToPixels(face, face->units_per_EM, bigPoints);

    std::int64_t pen = 0;  // font units
    for (std::size_t k = 0; k < shaped.glyphs.size(); ++k) {
        // Each origin is scaled from the running total of font units, so rounding errors do not
        // build up from glyph to glyph. The origin is taken before the pen moves on.
        const std::int64_t originX = UnitsTo26Dot6(face, pen, bigPoints) >> 6;
        pen += shaped.advances[k];
        // Glyphs far outside the visible part are not worth rendering.
        if (originX + 3 * em < maskLeft || originX - 2 * em > maskLeft + mask.width) continue;
        // Outlines are always rendered, even if the font has embedded bitmaps, and are hinted for
        // one-bit output.
        if (FT_Load_Glyph(face, shaped.glyphs[k], FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0)
            continue;
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0) continue;
        // bitmap_top is measured up from the baseline. Both offsets are made relative to the
        // mask's top-left corner.
        BlitMono(mask, face->glyph->bitmap, originX + face->glyph->bitmap_left - maskLeft,
                 baseline - face->glyph->bitmap_top - maskTop);
    }

    const int colourAlpha = AlphaOf(colour);
    // Each image pixel owns a 4x4 block of mask bits. Pixels alternate between the high and low
    // nibble of a byte, starting high, because the mask begins at column j0 * 4. For example, 8
    // set bits give coverage 127, and a colour alpha of 200 then gives a = 127 * 200 / 255 = 99.
    for (std::int64_t i = i0; i < i1; ++i) {
        TColor32* row = buffer.ScanLine(static_cast<int>(y + i));
        const int my = static_cast<int>((i - i0) * kSupersample);
        const std::uint8_t* rows[kSupersample];
        for (int r = 0; r < kSupersample; ++r) rows[r] = mask.Row(my + r);
        for (std::int64_t j = j0; j < j1; ++j) {
            const std::size_t byte = static_cast<std::size_t>(j - j0) / 2;
            const unsigned nibble = (j - j0) % 2 == 0 ? 0xF0u : 0x0Fu;
            int count = 0;
            for (int r = 0; r < kSupersample; ++r) count += std::popcount(rows[r][byte] & nibble);
            if (count == 0) continue;
            const int coverage = count * 255 / 16;
            const int a = coverage * colourAlpha / 255;
            if (a == 0) continue;
            TColor32& pixel = row[x + j];
            pixel = Blend(pixel, colour, a);
        }
    }
}

}  // namespace pv
