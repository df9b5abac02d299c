// Photographs as cameras write them, made by the tests: EXIF blocks, colour
// profiles, and JPEG files carrying them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Bitmap32.h"
#include "imaging/ImageFixtures.h"

namespace pv::test {

using Bytes = std::vector<std::uint8_t>;

// One marker segment: FF marker, length, header bytes, body.
Bytes Segment(std::uint8_t marker, const std::string& header, const Bytes& body);
// An APP1 EXIF segment of a TIFF block.
Bytes ExifSegment(const Bytes& tiff);
// The TIFF block a camera writes: make "Vantor Optics", model "VX-12", date
// "2024:07:14 10:30:00", pixel size 4000 x 3000, a location, an embedded
// thumbnail when given, and the orientation (0: no tag).
Bytes CameraExif(int orientation, const Bytes& thumbnail = {});
// A colour profile of `size` bytes (at least 132) whose header is sound.
Bytes Profile(std::size_t size);
// The APP2 segments of a profile cut into `count` pieces.
std::vector<Bytes> IccSegments(const Bytes& profile, int count);
// JPEG bytes of the picture (quality 100) with the segments right after SOI.
Bytes JpegWith(const TBitmap32& picture, const std::vector<Bytes>& segments, const TTempDir& dir);

}  // namespace pv::test
