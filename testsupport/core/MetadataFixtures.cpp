/*
 * Builds picture files with chosen metadata byte by byte for the metadata tests: JPEG marker
 * segments, Exif TIFF blocks encoded with Exiv2, colour profiles split into APP2 pieces, PNG
 * chunks with their CRCs, and a small TIFF written from scratch. JpegWith and PngWith save a plain
 * picture through TFI_Image into the temporary folder and splice the prepared segments or chunks
 * in after the file's start. StoredFor and Blocks draw the 3 x 2 grid of kColours blocks the way a
 * camera stores it for each orientation. ExpectUpright, using Near, checks that a loaded result
 * shows that grid upright again.
 */
#include "testsupport/core/MetadataFixtures.h"

#include <gtest/gtest.h>

#include <zlib.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "imaging/file/FI_Image.h"

namespace pv::test {

// One marker segment: FF marker, length, header bytes, body.
Bytes Segment(std::uint8_t marker, const std::string& header, const Bytes& body) {
    // The length field counts its own two bytes but not FF and the marker, and is written
    // big-endian: an Exif header of 6 bytes with a 100-byte body gives 108.
    const std::size_t length = 2 + header.size() + body.size();
    Bytes s = {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length)};
    s.insert(s.end(), header.begin(), header.end());
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// The Exif header holds two NULs, so the length-taking string constructor keeps all six bytes
// where a plain literal would stop at the first.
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
    // Little-endian encoding, so the block starts with the II byte order mark like the TIFF built
    // below.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, d);
    return blob;
}

// A colour profile of `size` bytes whose header gives its size.
Bytes Profile(std::size_t size) {
    Bytes p(size);
    // Filler that varies along the profile so its pieces differ; the header fields below are
    // written over it.
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // The first four bytes give the size big-endian, as an ICC header does: 300 gives 0, 0, 1, 44.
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
    // The tag count at offset 128 is zero, so the profile is a header only; size must be at least
    // 132 for these writes to stay inside.
    std::memset(&p[128], 0, 4);  // no tags
    return p;
}

// The APP2 segments of a profile cut into `count` pieces (sequence numbers
// and count as given, so that tests can make them lie).
std::vector<Bytes> IccSegments(const Bytes& profile, int count) {
    std::vector<Bytes> out;
    // Piece size rounded up, with count positive: 1000 bytes in 3 pieces give 334, 334 and 332.
    const std::size_t piece = (profile.size() + count - 1) / count;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = i * piece, n = std::min(piece, profile.size() - at);
        std::string header("ICC_PROFILE\0", 12);
        // After the 12-byte name with its NUL come a 1-based sequence number and the count, one
        // byte each.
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
    // Each call writes plain.jpg in the folder, replacing the last one.
    EXPECT_TRUE(image.SaveToFile(path, FormatJPEG, 100).Ok());
    Bytes bytes = ReadBytes(path);
    Bytes all;
    for (const auto& s : segments) all.insert(all.end(), s.begin(), s.end());
    // Offset 2 is just past the start-of-image marker, so the segments come before everything the
    // encoder wrote.
    bytes.insert(bytes.begin() + 2, all.begin(), all.end());
    return bytes;
}

Bytes PngChunk(const std::string& type, const Bytes& data) {
    Bytes c;
    const auto n = static_cast<std::uint32_t>(data.size());
    // A chunk is a 4-byte big-endian data length, the type, the data, then a CRC-32.
    for (int shift = 24; shift >= 0; shift -= 8) c.push_back(static_cast<std::uint8_t>(n >> shift));
    c.insert(c.end(), type.begin(), type.end());
    c.insert(c.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length, hence the start at offset 4.
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4)));
    for (int shift = 24; shift >= 0; shift -= 8)
        c.push_back(static_cast<std::uint8_t>(crc >> shift));
    return c;
}

namespace {
Bytes Compressed(const Bytes& data) {
    // compressBound gives the most compress can need; the buffer shrinks to the real size
    // afterwards.
    uLongf size = compressBound(data.size());
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, data.data(), data.size()), Z_OK);
    out.resize(size);
    return out;
}
}  // namespace

Bytes PngProfileChunk(const Bytes& profile) {
    // The profile name "camera", its NUL terminator and compression method 0, then the deflated
    // profile.
    Bytes data = {'c', 'a', 'm', 'e', 'r', 'a', 0, 0};
    const Bytes z = Compressed(profile);
    data.insert(data.end(), z.begin(), z.end());
    return PngChunk("iCCP", data);
}

Bytes PngXmpChunk(const std::string& packet, bool compressed) {
    // The keyword's NUL terminator is part of the string, making 18 bytes.
    const std::string key("XML:com.adobe.xmp\0", 18);
    Bytes data(key.begin(), key.end());
    data.push_back(compressed ? 1 : 0);
    data.push_back(0);  // method
    data.push_back(0);  // no language
    data.push_back(0);  // no translated keyword
    const Bytes text(packet.begin(), packet.end());
    const Bytes body = compressed ? Compressed(text) : text;
    data.insert(data.end(), body.begin(), body.end());
    return PngChunk("iTXt", data);
}

Bytes PngWith(const TBitmap32& picture, const std::vector<Bytes>& chunks, const TTempDir& dir) {
    TFI_Image image;
    EXPECT_TRUE(image.AssignBitmap32(&picture));
    const std::string path = dir.Path("plain.png");
    EXPECT_TRUE(image.SaveToFile(path, FormatPNG, 0).Ok());
    Bytes bytes = ReadBytes(path);
    Bytes all;
    for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
    // 33 is the 8-byte signature plus IHDR's 4 length, 4 type, 13 data and 4 CRC bytes, so the new
    // chunks come before the image data.
    bytes.insert(bytes.begin() + 33, all.begin(), all.end());  // after signature and IHDR
    return bytes;
}

Bytes TiffWith(const TBitmap32& picture, int orientation, const Bytes& profile,
               const std::string& xmp) {
    struct TEntry {
        std::uint16_t Tag, Type;
        std::uint32_t Count;
        Bytes Value;
    };
    const auto little = [](std::uint32_t v, int bytes) {
        Bytes b;
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return b;
    };
    const auto text = [](const std::string& s) {
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        return b;
    };
    const auto w = static_cast<std::uint32_t>(picture.Width());
    const auto h = static_cast<std::uint32_t>(picture.Height());
    Bytes pixels;
    // Pixels go top-down as RGB, 3 bytes each with alpha dropped, starting right after the 8-byte
    // header.
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const TColor32 c = picture.Pixel(x, y);
            pixels.push_back(static_cast<std::uint8_t>(RedOf(c)));
            pixels.push_back(static_cast<std::uint8_t>(GreenOf(c)));
            pixels.push_back(static_cast<std::uint8_t>(BlueOf(c)));
        }
    const std::uint32_t pixelsAt = 8;
    enum : std::uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Undefined = 7 };
    // Baseline tags: width, height, three 8-bit samples, no compression, RGB, make, model, strip
    // offset, 3 samples, a single strip of all rows, its byte count, chunky layout and the date;
    // text counts include the NUL.
    std::vector<TEntry> entries = {
        {256, Long, 1, little(w, 4)},
        {257, Long, 1, little(h, 4)},
        {258, Short, 3, Bytes{8, 0, 8, 0, 8, 0}},
        {259, Short, 1, little(1, 2)},
        {262, Short, 1, little(2, 2)},
        {271, Ascii, 14, text("Vantor Optics")},
        {272, Ascii, 6, text("VX-12")},
        {273, Long, 1, little(pixelsAt, 4)},
        {277, Short, 1, little(3, 2)},
        {278, Long, 1, little(h, 4)},
        {279, Long, 1, little(static_cast<std::uint32_t>(pixels.size()), 4)},
        {284, Short, 1, little(1, 2)},
        {306, Ascii, 20, text("2024:07:14 10:30:00")},
    };
    if (orientation)
        entries.push_back({274, Short, 1, little(static_cast<std::uint32_t>(orientation), 2)});
    if (!xmp.empty())
        entries.push_back(
            {700, Byte, static_cast<std::uint32_t>(xmp.size()), Bytes(xmp.begin(), xmp.end())});
    if (!profile.empty())
        entries.push_back({34675, Undefined, static_cast<std::uint32_t>(profile.size()), profile});
    // TIFF requires entries in ascending tag order, so the optional tags are sorted into place.
    std::sort(entries.begin(), entries.end(),
              [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });

    Bytes out = {'I', 'I', 42, 0};
    // The IFD must start at an even offset: 3 x 2 pixels make 18 bytes, and 8 + 18 = 26 stays 26;
    // 5 x 1 make 15, and 23 rounds up to 24.
    const std::uint32_t ifdAt = (pixelsAt + static_cast<std::uint32_t>(pixels.size()) + 1) & ~1u;
    Bytes offset = little(ifdAt, 4);
    out.insert(out.end(), offset.begin(), offset.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    // The resize fills the padding byte, if any, with zero.
    out.resize(ifdAt);
    // Longer values follow the IFD: 2 bytes of entry count, 12 per entry, 4 for the next-IFD
    // offset, so 13 entries put them at ifdAt + 162.
    std::uint32_t dataAt = ifdAt + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    Bytes ifd = little(static_cast<std::uint32_t>(entries.size()), 2), data;
    for (const auto& e : entries) {
        for (const auto& part : {little(e.Tag, 2), little(e.Type, 2), little(e.Count, 4)})
            ifd.insert(ifd.end(), part.begin(), part.end());
        // Values of four bytes or fewer sit in the entry itself, left-aligned and zero-padded.
        if (e.Value.size() <= 4) {
            Bytes v = e.Value;
            v.resize(4);
            ifd.insert(ifd.end(), v.begin(), v.end());
        } else {
            const Bytes at = little(dataAt + static_cast<std::uint32_t>(data.size()), 4);
            ifd.insert(ifd.end(), at.begin(), at.end());
            data.insert(data.end(), e.Value.begin(), e.Value.end());
            // Each outside value starts at an even offset.
            if (data.size() & 1) data.push_back(0);
        }
    }
    // A zero next-IFD offset ends the chain after this one picture.
    const Bytes next = little(0, 4);
    ifd.insert(ifd.end(), next.begin(), next.end());
    out.insert(out.end(), ifd.begin(), ifd.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::string XmpPacket() {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmp:CreatorTool=\"Vantor Camera App\" xmp:Rating=\"4\"/>"
           "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

Exiv2::ExifData DecodeExif(const Bytes& tiff) {
    Exiv2::ExifData d;
    // An empty block gives empty data without a decode call.
    if (!tiff.empty())
        Exiv2::ExifParser::decode(d, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
    return d;
}

std::string Tag(const Exiv2::ExifData& d, const char* key) {
    const auto it = d.findKey(Exiv2::ExifKey(key));
    // A missing key answers an empty string, so tests compare without a lookup of their own.
    return it == d.end() ? std::string() : it->toString();
}

TBitmap32 Blocks(int columns, int rows, const std::function<TColor32(int, int)>& colour) {
    TBitmap32 b;
    // Each pixel is set below, so the uninitialised content never shows; blocks are kBlock pixels
    // square.
    b.SetSizeUninitialized(columns * kBlock, rows * kBlock);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, colour(x / kBlock, y / kBlock));
    return b;
}

// What a camera stores for an upright picture when it writes the tag: the
// picture turned the other way, written here block by block from the tag's
// definition (row 0 / column 0 of the stored picture is the upright
// picture's top, right, bottom or left side).
TBitmap32 StoredFor(int orientation) {
    // kColours is indexed row first, so u takes column and row and swaps them.
    const auto u = [](int c, int r) { return kColours[r][c]; };  // upright, 3 x 2
    switch (orientation) {
        case 2:  // stored row 0 = top, column 0 = right side
            return Blocks(3, 2, [&](int c, int r) { return u(2 - c, r); });
        case 3:  // row 0 = bottom, column 0 = right
            return Blocks(3, 2, [&](int c, int r) { return u(2 - c, 1 - r); });
        case 4:  // row 0 = bottom, column 0 = left
            return Blocks(3, 2, [&](int c, int r) { return u(c, 1 - r); });
        case 5:  // row 0 = left side, column 0 = top
            return Blocks(2, 3, [&](int c, int r) { return u(r, c); });
        case 6:  // row 0 = right side, column 0 = top
            // Stored block (0, 0) is u(2, 0), the upright top-right; stored row 0 runs down the
            // upright right side from top to bottom.
            return Blocks(2, 3, [&](int c, int r) { return u(2 - r, c); });
        case 7:  // row 0 = right side, column 0 = bottom
            return Blocks(2, 3, [&](int c, int r) { return u(2 - r, 1 - c); });
        case 8:  // row 0 = left side, column 0 = bottom
            return Blocks(2, 3, [&](int c, int r) { return u(r, 1 - c); });
        default:
            // Orientation 1, 0 and any other value give the upright grid unchanged.
            return Blocks(3, 2, u);
    }
}

bool Near(TColor32 a, TColor32 b, int tolerance) {
    // Alpha is not compared.
    return std::abs(RedOf(a) - RedOf(b)) <= tolerance &&
           std::abs(GreenOf(a) - GreenOf(b)) <= tolerance &&
           std::abs(BlueOf(a) - BlueOf(b)) <= tolerance;
}

// Every block's centre shows the upright picture's colour; `scale` pixels a block.
void ExpectUpright(const TBitmap32& b, int scale, int tolerance, const std::string& what) {
    // On a wrong size the ASSERT leaves this helper before any centre outside the picture is read.
    ASSERT_EQ(b.Width(), 3 * scale) << what;
    ASSERT_EQ(b.Height(), 2 * scale) << what;
    // Only block centres are sampled, so blending at block edges from scaling or compression stays
    // out of the check.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(Near(b.Pixel(c * scale + scale / 2, r * scale + scale / 2), kColours[r][c],
                             tolerance))
                << what << ": block " << c << "," << r << " is " << std::hex
                << b.Pixel(c * scale + scale / 2, r * scale + scale / 2);
}

}  // namespace pv::test
