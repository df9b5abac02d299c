// Decoding a JPEG file at one eighth of its size, as fast as the decoder
// goes: each side is divided by 8 and rounded up (4000 x 3000 gives 500 x 375).
// Meant for thumbnails: quality is traded for speed (DC-only reduction, no
// fancy upsampling, no block smoothing).
//
// Colour, greyscale and CMYK/YCCK files give opaque 0xFFRRGGBB pixels, CMYK
// turned to RGB as the full-size decoder does (base/JpegFrontEnd.h), so a
// thumbnail shows the picture's colours. A damaged, cut or non-JPEG file
// (judged as the full-size decoder judges it), or one whose full size
// is over ImageLimits() (checked from the header, before any allocation),
// answers false with an empty buffer and the reason in *error ("cannot
// read: ...", "image too large (W × H)"); the decoder never ends the process
// and prints nothing. Progressive files of more than 100 scans are refused.
// Thread-safe: calls share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Bitmap32.h"
#include "imaging/file/ImageLimits.h"

namespace pv {

// With `profile`, the file's colour profile (its APP2 chunks joined and
// checked as the full load does; empty when none or damaged) goes there.
bool DecodeJpegEighth(const std::string& path, TBitmap32& out, std::string* error = nullptr,
                      std::vector<std::uint8_t>* profile = nullptr);
// The same from the bytes of a file held in memory (not copied, not kept).
bool DecodeJpegEighth(const std::uint8_t* data, std::size_t size, TBitmap32& out,
                      std::string* error = nullptr, const TImageLimits& limits = ImageLimits());

// The same at the smallest of 1/8, 1/4, 1/2 and full size whose longer side
// is at least minSide (full size when none is), so that a tile or a cache
// picture larger than an eighth is not blown up from it; a minSide of 0
// decodes at one eighth.
bool DecodeJpegReduced(const std::string& path, int minSide, TBitmap32& out,
                       std::string* error = nullptr, std::vector<std::uint8_t>* profile = nullptr);
// From memory, for a picture embedded in another file (an EXIF thumbnail):
// its own orientation tag, if any, is not applied, since the file it sits in
// says how it is turned.
bool DecodeEmbeddedJpeg(const std::uint8_t* data, std::size_t size, int minSide, TBitmap32& out,
                        std::string* error = nullptr, const TImageLimits& limits = ImageLimits());

}  // namespace pv
