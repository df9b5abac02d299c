// WebP files through libwebp: encoding a picture lossy at a quality or
// lossless, alpha kept, and reading one back.
//
// Thread-safe: calls share nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/Status.h"
#include "imaging/Bitmap32.h"
#include "imaging/file/Metadata.h"

namespace pv {

// The largest side a WebP picture can have.
inline constexpr int MaxWebpSide = 16383;

struct TWebpOption {
    int Quality = 90;  // 0..100, lossy only
    bool Lossless = false;
};

// The bytes of a WebP file of the picture: alpha written when any pixel is
// not opaque; with metadata, its colour profile, EXIF and XMP blocks as WebP
// chunks (IPTC has no place in WebP). FormatNotSupported for a picture wider
// or taller than MaxWebpSide, OutOfMemory when memory is short, CannotWrite
// for an empty picture or when the encoder fails; the detail says which.
TStatus EncodeWebp(const TBitmap32& bitmap, const TWebpOption& option,
                   std::vector<std::uint8_t>& out, const TWrittenMetadata* metadata = nullptr);

// The colour profile, EXIF and XMP chunks of WebP file bytes (empty when absent).
TWrittenMetadata ReadWebpMetadata(std::span<const std::uint8_t> data);

// The picture of WebP file bytes; false (out empty) when they are not one.
bool DecodeWebp(std::span<const std::uint8_t> data, TBitmap32& out);

}  // namespace pv
