// The small JPEG picture an EXIF block carries for file browsers and
// cameras, made again from the picture a file is written from, so that it
// shows what the file holds (upright, cropped, retouched) rather than the
// source as the camera took it.
//
// Thread-safe: calls share nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Bitmap32.h"

namespace pv {

// The longest side of a remade thumbnail, as cameras make them.
inline constexpr int ExifThumbnailSide = 160;

// JPEG bytes (baseline, quality 75) of the picture fitted into
// ExifThumbnailSide x ExifThumbnailSide, each pixel the mean of a few samples
// of the area it covers (a full resample of a large photo would cost more
// than the rest of its metadata). Empty for an empty picture or when the
// encoder fails.
std::vector<std::uint8_t> MakeExifThumbnail(const TBitmap32& picture);

}  // namespace pv
