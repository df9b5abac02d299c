/*
 * Makes the tile sources' test pictures: flat or two-coloured bitmaps, baseline JPEG bytes of them
 * through libjpeg, and a hand-laid little-endian EXIF block whose offsets a TExifFixture can
 * override. A splice then puts that block into a JPEG as an APP1 segment. EncodeJpeg writes no
 * APP0 segment, so the inserted EXIF segment is the first after SOI.
 */
#include "testsupport/core/TileFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <jpeglib.h>

namespace pv::test {

TBitmap32 Solid(int width, int height, TColor32 colour) {
    TBitmap32 picture(width, height);
    picture.Fill(colour);
    return picture;
}

TBitmap32 Halves(int width, int height, TColor32 left, TColor32 right) {
    TBitmap32 picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.SetPixel(x, y, x < width / 2 ? left : right);
    return picture;
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap32& picture, int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);  // fixtures are valid: an error ends the test
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(picture.Width());
    info.image_height = static_cast<JDIMENSION>(picture.Height());
    info.input_components = 4;
    // libjpeg-turbo's extended space reads each 4-byte pixel as blue, green, red and an unused
    // byte, so scanlines go in unconverted. It must be set before jpeg_set_defaults, which picks
    // its defaults from it.
    info.in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.write_JFIF_header = FALSE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // The const_cast is needed only because jpeg_write_scanlines takes non-const rows.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(
            const_cast<TColor32*>(picture.ScanLine(static_cast<int>(info.next_scanline))));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> bytes(out, out + size);
    // jpeg_mem_dest allocated the buffer, so it is freed here after being copied.
    std::free(out);
    return bytes;
}

namespace {

void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// Every entry has a count of 1. A type-3 value fills the first 2 bytes of the 4-byte field and
// zeros the rest; any other type fills all 4.
void Entry(std::vector<std::uint8_t>& b, unsigned tag, unsigned type, std::uint32_t value) {
    Put16(b, tag);
    Put16(b, type);
    Put32(b, 1);
    if (type == 3) {
        Put16(b, value);
        Put16(b, 0);
    } else {
        Put32(b, value);
    }
}

}  // namespace

std::vector<std::uint8_t> ExifBlock(const TExifFixture& exif) {
    std::vector<std::uint8_t> b = {'I', 'I', 42, 0};
    Put32(b, 8);
    const unsigned first = exif.Orientation ? 1 : 0;
    Put16(b, first);
    if (exif.Orientation) Entry(b, 0x0112, 3, static_cast<std::uint32_t>(exif.Orientation));
    // IFD1 follows IFD0 directly: 8+2+12+4 = 26 with the orientation entry, 14 without. Offsets
    // count from the 'II' at the block's start.
    const std::uint32_t second = 8 + 2 + 12 * first + 4;
    const bool thumbnail = !exif.Thumbnail.empty();
    Put32(b, exif.SecondDirectory.value_or(thumbnail ? second : 0));
    if (!thumbnail) return b;
    // The thumbnail follows IFD1's three entries and zero link, e.g. 26+2+36+4 = 68.
    const std::uint32_t at = second + 2 + 3 * 12 + 4;
    Put16(b, 3);
    Entry(b, 0x0103, 3, 6);  // compression: JPEG
    Entry(b, 0x0201, 4, exif.ThumbnailOffset.value_or(at));
    Entry(b, 0x0202, 4,
          exif.ThumbnailLength.value_or(static_cast<std::uint32_t>(exif.Thumbnail.size())));
    Put32(b, 0);
    b.insert(b.end(), exif.Thumbnail.begin(), exif.Thumbnail.end());
    return b;
}

TExifFixture WithThumbnail(std::vector<std::uint8_t> thumbnail) {
    TExifFixture exif;
    exif.Thumbnail = std::move(thumbnail);
    return exif;
}

TExifFixture WithOrientation(int orientation) {
    TExifFixture exif;
    exif.Orientation = orientation;
    return exif;
}

std::vector<std::uint8_t> JpegWithExif(const std::vector<std::uint8_t>& jpeg,
                                       const std::vector<std::uint8_t>& tiff) {
    // The segment length counts its own 2 bytes and the 6-byte Exif header but not the marker, and
    // it must fit in 16 bits. A JPEG shorter than its 2-byte SOI is refused too.
    const std::size_t length = 2 + 6 + tiff.size();
    if (jpeg.size() < 2 || length > 0xFFFF) throw std::invalid_argument("EXIF block too large");
    const std::uint8_t head[] = {0xFF,
                                 0xD8,
                                 0xFF,
                                 0xE1,
                                 static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length),
                                 'E',
                                 'x',
                                 'i',
                                 'f',
                                 0,
                                 0};
    std::vector<std::uint8_t> out(sizeof head + tiff.size() + jpeg.size() - 2);
    auto at = std::copy(head, head + sizeof head, out.begin());
    at = std::copy(tiff.begin(), tiff.end(), at);
    // The JPEG's own first 2 bytes, its SOI, are dropped because head already begins with one.
    std::copy(jpeg.begin() + 2, jpeg.end(), at);
    return out;
}

}  // namespace pv::test
