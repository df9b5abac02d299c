// Small pictures for the tests and benchmarks of the strip's tile sources:
// JPEG files made here, with an EXIF block holding a thumbnail made here too,
// damaged on request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Bitmap32.h"
#include "testsupport/core/ImageFixtures.h"  // WriteBytes

namespace pv::test {

TBitmap32 Solid(int width, int height, TColor32 colour);
// The left half one colour, the right half another.
TBitmap32 Halves(int width, int height, TColor32 left, TColor32 right);

// Baseline JPEG bytes of the picture, without any metadata segment.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap32& picture, int quality = 90);

// A little-endian TIFF-structured EXIF block: IFD0 with the orientation (when
// not 0), IFD1 pointing at the thumbnail (when there is one) that follows it.
// The overrides put other values in place of the true ones.
struct TExifFixture {
    int Orientation = 0;
    std::vector<std::uint8_t> Thumbnail;
    std::optional<std::uint32_t> ThumbnailOffset;  // JPEGInterchangeFormat
    std::optional<std::uint32_t> ThumbnailLength;  // JPEGInterchangeFormatLength
    std::optional<std::uint32_t> SecondDirectory;  // IFD0's offset of IFD1
};
std::vector<std::uint8_t> ExifBlock(const TExifFixture& exif);
TExifFixture WithThumbnail(std::vector<std::uint8_t> thumbnail);
TExifFixture WithOrientation(int orientation);

// The JPEG with an APP1 EXIF segment holding the block put after its SOI.
std::vector<std::uint8_t> JpegWithExif(const std::vector<std::uint8_t>& jpeg,
                                       const std::vector<std::uint8_t>& tiff);

}  // namespace pv::test
