#include "imaging/MetadataFixtures.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>

#include "imaging/FI_Image.h"

namespace pv::test {

// One marker segment: FF marker, length, header bytes, body.
Bytes Segment(std::uint8_t marker, const std::string& header, const Bytes& body) {
    const std::size_t length = 2 + header.size() + body.size();
    Bytes s = {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length)};
    s.insert(s.end(), header.begin(), header.end());
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

Bytes ExifSegment(const Bytes& tiff) { return Segment(0xE1, std::string("Exif\0\0", 6), tiff); }

// The TIFF block a camera writes: make, model, date, pixel size, location,
// an embedded thumbnail, and the orientation (0: no tag).
Bytes CameraExif(int orientation, const Bytes& thumbnail) {
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = "Vantor Optics";
    d["Exif.Image.Model"] = "VX-12";
    if (orientation) d["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    d["Exif.Photo.DateTimeOriginal"] = "2024:07:14 10:30:00";
    d["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(4000);
    d["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(3000);
    d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    d["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 24/1";
    d["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    d["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 3/1";
    if (!thumbnail.empty())
        Exiv2::ExifThumb(d).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, d);
    return blob;
}

// A colour profile of `size` bytes whose header gives its size.
Bytes Profile(std::size_t size) {
    Bytes p(size);
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    p[0] = static_cast<std::uint8_t>(size >> 24);
    p[1] = static_cast<std::uint8_t>(size >> 16);
    p[2] = static_cast<std::uint8_t>(size >> 8);
    p[3] = static_cast<std::uint8_t>(size);
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], "RGB XYZ ", 8);
    std::memcpy(&p[36], "acsp", 4);
    std::memset(&p[64], 0, 4);  // perceptual
    const std::uint8_t d50[] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&p[68], d50, sizeof d50);
    std::memset(&p[128], 0, 4);  // no tags
    return p;
}

// The APP2 segments of a profile cut into `count` pieces (sequence numbers
// and count as given, so that tests can make them lie).
std::vector<Bytes> IccSegments(const Bytes& profile, int count) {
    std::vector<Bytes> out;
    const std::size_t piece = (profile.size() + count - 1) / count;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = i * piece, n = std::min(piece, profile.size() - at);
        std::string header("ICC_PROFILE\0", 12);
        header += static_cast<char>(i + 1);
        header += static_cast<char>(count);
        out.push_back(Segment(0xE2, header, Bytes(profile.begin() + at, profile.begin() + at + n)));
    }
    return out;
}

// JPEG bytes of the picture (quality 100) with the segments right after SOI.
Bytes JpegWith(const TBitmap32& picture, const std::vector<Bytes>& segments, const TTempDir& dir) {
    TFI_Image image;
    EXPECT_TRUE(image.AssignBitmap32(&picture));
    const std::string path = dir.Path("plain.jpg");
    EXPECT_TRUE(image.SaveToFile(path, FormatJPEG, 100));
    Bytes bytes = ReadBytes(path);
    Bytes all;
    for (const auto& s : segments) all.insert(all.end(), s.begin(), s.end());
    bytes.insert(bytes.begin() + 2, all.begin(), all.end());
    return bytes;
}

}  // namespace pv::test
