// Decoding a JPEG file at one eighth of its size, as fast as the decoder
// goes: each side is divided by 8 and rounded up (4000 x 3000 gives 500 x 375).
// Meant for thumbnails: quality is traded for speed (DC-only reduction, no
// fancy upsampling, no block smoothing).
//
// Colour, greyscale and CMYK/YCCK files (Adobe-inverted or not) give opaque
// 0xFFRRGGBB pixels. A damaged, cut or non-JPEG file, or one whose full size
// is over ImageLimits() (checked from the header, before any allocation),
// answers false with an empty buffer and the reason in *error ("cannot
// read: ...", "image too large (W × H)"); the decoder never ends the process
// and prints nothing. Thread-safe: calls share nothing.
#pragma once

#include <string>

#include "imaging/Bitmap32.h"

namespace pv {

bool DecodeJpegEighth(const std::string& path, TBitmap32& out, std::string* error = nullptr);

}  // namespace pv
