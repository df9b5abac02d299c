// AVIF files through libheif (AV1 by libaom): encoding a picture at a
// quality, alpha kept, with its colour profile, EXIF and XMP blocks.
//
// Thread-safe: calls share nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Status.h"
#include "imaging/Bitmap32.h"
#include "imaging/file/Metadata.h"

namespace pv {

// The largest side an AVIF picture can have (AV1's frame size field).
inline constexpr int MaxAvifSide = 65535;

struct TAvifOption {
    int Quality = 80;  // 0..100 (100: the least loss AV1 offers, not lossless)
};

// The bytes of an AVIF file of the picture (8 bits, 4:2:0, full range):
// an alpha plane written when any pixel is not opaque; with metadata, its
// colour profile (as an ICC colr property), EXIF and XMP blocks (IPTC has no
// place in AVIF). FormatNotSupported for a picture wider or taller than
// MaxAvifSide, OutOfMemory when memory is short, CannotWrite for an empty
// picture or when the encoder fails; the detail says which.
TStatus EncodeAvif(const TBitmap32& bitmap, const TAvifOption& option,
                   std::vector<std::uint8_t>& out, const TWrittenMetadata* metadata = nullptr);

}  // namespace pv
