// Photographs as cameras write them, made by the tests: EXIF blocks, colour
// profiles, and JPEG files carrying them.
#pragma once

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/Bitmap32.h"
#include "testsupport/core/ImageFixtures.h"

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

// One PNG chunk: length, type, data, checksum.
Bytes PngChunk(const std::string& type, const Bytes& data);
// An iCCP chunk of the profile, named and compressed as the format says.
Bytes PngProfileChunk(const Bytes& profile);
// An iTXt chunk of an XMP packet, compressed or not.
Bytes PngXmpChunk(const std::string& packet, bool compressed);
// PNG bytes of the picture with the chunks right after the header chunk.
Bytes PngWith(const TBitmap32& picture, const std::vector<Bytes>& chunks, const TTempDir& dir);

// Uncompressed RGB TIFF bytes of the picture as a camera's TIFF holds it:
// make "Vantor Optics", model "VX-12", date "2024:07:14 10:30:00", the
// orientation tag (0: none; any value, 9 included, written as given), and the
// colour profile and XMP packet when given.
Bytes TiffWith(const TBitmap32& picture, int orientation, const Bytes& profile = {},
               const std::string& xmp = {});

// An XMP packet with a creator tool and a rating.
std::string XmpPacket();

// The EXIF block parsed (empty when there is none), and a tag's text in it
// (empty when it lacks the tag).
Exiv2::ExifData DecodeExif(const Bytes& tiff);
std::string Tag(const Exiv2::ExifData& d, const char* key);

// An upright picture of 3 x 2 blocks of kBlock pixels, every block its own
// colour, so that any turn or mirror shows.
inline constexpr int kBlock = 16;
inline constexpr TColor32 kColours[2][3] = {
    {Color32(255, 0, 0), Color32(0, 255, 0), Color32(0, 0, 255)},
    {Color32(255, 255, 255), Color32(0, 0, 0), Color32(255, 255, 0)}};
TBitmap32 Blocks(int columns, int rows, const std::function<TColor32(int, int)>& colour);
// What a camera stores for the upright picture when it writes the tag.
TBitmap32 StoredFor(int orientation);
// Each channel within the tolerance.
bool Near(TColor32 a, TColor32 b, int tolerance);
// Every block's centre shows the upright picture's colour; `scale` pixels a
// block.
void ExpectUpright(const TBitmap32& b, int scale, int tolerance, const std::string& what);

}  // namespace pv::test
