// Colour management: a picture's colour profile (its embedded ICC profile, or
// the code points a HEIF/AVIF file gives instead) and the conversion of its
// pixels to sRGB, through Debian's lcms2.
//
// Profiles come from files: every profile is checked before use (its header's
// size against the bytes, its signature, its colour space, lcms2 able to read
// it), and one that cannot be used gives no conversion and a warning, never
// a crash. No profile, or a profile with sRGB's own primaries and curves,
// gives no transform at all: the pixels are left as they are and nothing is
// computed for them.
//
// Thread-safe: the transforms are immutable once made and shared through a
// small cache guarded by a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/Bitmap32.h"

namespace pv {

// The largest profile the program accepts (bytes).
inline constexpr std::size_t kMaxProfileBytes = 16u << 20;

enum class TProfileSpace {
    Damaged,  // not an ICC header, or its size disagrees with the bytes
    Rgb,
    Grey,
    Cmyk,
    Other,
};
// The colour space a profile's header names (bytes 16 to 19), after checking
// that the header's size field gives the length of the bytes and that it
// carries the profile signature.
TProfileSpace ProfileSpace(std::span<const std::uint8_t> icc) noexcept;
// "RGB", "grey", "CMYK", "other" or "damaged", for warnings.
const char* ProfileSpaceName(TProfileSpace space) noexcept;

// The profile a written RGB file may carry: the profile itself when it
// describes RGB pixels, else nothing and a warning naming the mismatch
// ("colour profile for CMYK pictures does not fit an RGB file: left out").
// Empty in, empty out, without a warning.
std::vector<std::uint8_t> ProfileForRgbOutput(const std::vector<std::uint8_t>& icc,
                                              std::vector<std::string>* warnings);

// A colour description given as code points (ITU-T H.273), as HEIF and AVIF
// files may carry instead of a profile ("nclx").
struct TNclxColour {
    int Primaries = 2;  // 2: unspecified
    int Transfer = 2;
    int Matrix = 2;  // applied by the decoder when it makes RGB; not needed here
    bool FullRange = true;
};
// An ICC profile of the colours the code points describe, made with lcms2:
// primaries BT.709 (1), BT.470 M (4), BT.470 BG (5), SMPTE 170M/240M (6, 7),
// BT.2020 (9), DCI-P3 (11) and Display P3 (12); transfer sRGB (13), BT.709
// and its kin (1, 6, 14, 15, taken as sRGB's curve, as still-picture encoders
// write them for sRGB data), gamma 2.2 (4) and 2.8 (5), linear (8).
// Unspecified values (2) stand for sRGB's. Empty when the colours are sRGB's
// (nothing to carry), and when the primaries or the transfer are not known
// here (HDR curves such as PQ and HLG included): the reason then goes to
// *note and the picture is taken as sRGB.
std::vector<std::uint8_t> ProfileFromNclx(const TNclxColour& colour, std::string* note = nullptr);

// sRGB's profile, as lcms2 makes it.
std::vector<std::uint8_t> SrgbProfile();

// A transform from one profile to sRGB for 8-bit BGRA pixels (0xAARRGGBB
// words), alpha untouched. Opaque; made only by TransformToSrgb.
class TColourTransform;

// The transform from the profile to sRGB, taken from a cache keyed by the
// profile's bytes (a few entries, the least recently used dropped first), so
// that showing the same picture again costs only the pass over its pixels.
// Null when there is nothing to do: no profile, a profile of sRGB's colours,
// or a profile that cannot be used (damaged, lying about its size, not RGB,
// refused by lcms2), which sets *warning.
std::shared_ptr<const TColourTransform> TransformToSrgb(std::span<const std::uint8_t> icc,
                                                        std::string* warning = nullptr);

// Converts `count` pixels in place; large buffers are shared among a few
// threads. Alpha is left as it is.
void ApplyTransform(const TColourTransform& transform, TColor32* pixels, std::size_t count);

// The ways through the matrix-and-curves conversion: the processor's widest
// (Best), one pixel at a time, eight (AVX2) or thirty-two (AVX-512) at once,
// the rest of a buffer by the narrower ones. They all give the same bytes.
enum class TColourPath { Best, Portable, Avx2, Avx512 };
// ApplyTransform on this thread through one way (for tests and benchmarks);
// false, nothing done, when the processor does not have it.
bool ApplyTransformOn(TColourPath path, const TColourTransform& transform, TColor32* pixels,
                      std::size_t count);

// The bitmap's pixels converted in place from the profile to sRGB (display
// or "convert to sRGB"). False, pixels unchanged, when there was nothing to
// do or the profile cannot be used (then *warning says why).
bool ConvertToSrgb(TBitmap32& bitmap, std::span<const std::uint8_t> icc,
                   std::string* warning = nullptr);

// How many transforms the cache holds now (for tests).
std::size_t CachedTransformCount();

}  // namespace pv
