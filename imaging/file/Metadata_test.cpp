/*
 * Exercises metadata handling end to end. JPEG files are built from fixture segments, loaded
 * through TFI_Image, which turns the pixels upright and resets the orientation to 1, and saved
 * again under a TMetadataPolicy whose first field keeps metadata at all and whose second removes
 * the location. Written files are read back with ReadJpegMetadata, exiv2, FreeImage or the
 * decoder's own PNG reader to check EXIF tags, the remade thumbnail, the ICC profile split over
 * APP2 segments, and XMP split into a main packet and extended chunks. ComposeJpegMetadata is also
 * called directly on hand-made blocks, to check what it leaves out and warns about. Damaged EXIF,
 * ICC and extended XMP must lose only their block, never the picture; ExifOrientation and
 * ApplyOrientation are tested on their own at the end.
 */
#include "imaging/file/Metadata.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <zlib.h>
#include <exiv2/exiv2.hpp>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include "imaging/file/FI_Image.h"
#include "imaging/file/JpegCodec.h"
#include "imaging/file/decoder/SourceMetadata.h"
#include "testsupport/core/ImageFixtures.h"
#include "testsupport/core/MetadataFixtures.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

using test::Blocks;
using test::Bytes;
using test::CameraExif;
using test::DecodeExif;
using test::ExifSegment;
using test::ExpectUpright;
using test::IccSegments;
using test::JpegWith;
using test::kBlock;
using test::kColours;
using test::Near;
using test::Profile;
using test::Segment;
using test::StoredFor;
using test::Tag;

// True as soon as any datum of the decoded EXIF belongs to the group; the tests use it to tell
// whether a GPS directory came through a write.
bool HasGroup(const Exiv2::ExifData& d, const std::string& group) {
    for (const auto& datum : d)
        if (datum.groupName() == group) return true;
    return false;
}

// The profile of a PNG file's iCCP chunk; empty when it has none.
Bytes PngProfile(const Bytes& png) {
    // Skips the 8-byte PNG signature. Each chunk is a 4-byte big-endian length, a 4-byte type, the
    // data and a 4-byte CRC, so a step is 12 + length bytes, and the loop needs at least those 12
    // bytes left.
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        // The chunk must fit before its data is read. iCCP data is a NUL-terminated profile name,
        // one compression-method byte, then the zlib stream, hence the name length + 2 to reach
        // the stream.
        if (std::memcmp(&png[at + 4], "iCCP", 4) == 0 && at + 8 + length <= png.size()) {
            const std::uint8_t* data = &png[at + 8];
            const std::size_t name = std::strlen(reinterpret_cast<const char*>(data));
            // A 1 MiB buffer; uncompress writes the real size back into size, and a profile larger
            // than the buffer fails and gives an empty result.
            Bytes profile(1 << 20);
            uLongf size = profile.size();
            if (uncompress(profile.data(), &size, data + name + 2, length - name - 2) != Z_OK)
                return {};
            profile.resize(size);
            return profile;
        }
        at += 12 + length;
    }
    return {};
}

class MetadataTest : public ::testing::Test {
protected:
    // Auto-orient is reset to true after every test, so the test that turns it off leaves the
    // others with the default.
    void TearDown() override { SetAutoOrient(true); }
    test::TTempDir dir_;
};

TEST_F(MetadataTest, EveryOrientationLoadsAndThumbnailsUpright) {
    // Tags 1 to 8 cover the identity, the mirrorings and the quarter turns; StoredFor(tag) stores
    // the picture so that applying tag makes it upright, which ExpectUpright then checks.
    for (int tag = 1; tag <= 8; ++tag) {
        const std::string what = "orientation " + std::to_string(tag);
        const std::string path = dir_.Path("o" + std::to_string(tag) + ".jpg");
        test::WriteBytes(path, JpegWith(StoredFor(tag), {ExifSegment(CameraExif(tag))}, dir_));

        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(path))) << what;
        ExpectUpright(*image.Bitmap(), kBlock, 24, what);
        EXPECT_EQ(image.Width(), 3 * kBlock) << what;
        // Once the pixels are turned, the tag reads 1; a file written from them is not turned a
        // second time by a viewer.
        EXPECT_EQ(image.Metadata().Orientation, 1) << what << ": the pixels are upright now";

        // The batch's load, straight into the pixel buffer, turns them alike.
        TFI_Image pixels;
        ASSERT_TRUE(test::Succeeded(pixels.LoadPixelsFromFile(path))) << what;
        EXPECT_TRUE(*pixels.Bitmap() == *image.Bitmap()) << what;
        EXPECT_EQ(pixels.Metadata().Orientation, 1) << what;
        EXPECT_EQ(pixels.Metadata().Exif, image.Metadata().Exif) << what;

        TBitmap32 thumb;
        // The eighth-scale decode sees blocks of kBlock / 8 pixels and needs the looser tolerance
        // of 40; it must turn its result upright as well.
        ASSERT_TRUE(DecodeJpegEighth(path, thumb).Ok()) << what;
        ExpectUpright(thumb, kBlock / 8, 40, what + " (thumbnail)");
    }
}

TEST_F(MetadataTest, WithoutAutoOrientPicturesStayAsStored) {
    // With auto-orient off, a tag-6 file keeps its stored shape (2 blocks wide, 3 high), and the
    // tag stays 6 so the written file still says how to turn it.
    SetAutoOrient(false);
    const std::string path = dir_.Path("six.jpg");
    test::WriteBytes(path, JpegWith(StoredFor(6), {ExifSegment(CameraExif(6))}, dir_));
    TFI_Image image;
    ASSERT_TRUE(test::Succeeded(image.LoadFromFile(path)));
    EXPECT_EQ(image.Width(), 2 * kBlock);
    EXPECT_EQ(image.Height(), 3 * kBlock);
    EXPECT_EQ(image.Metadata().Orientation, 6) << "written back as the source had it";
    TBitmap32 thumb;
    ASSERT_TRUE(DecodeJpegEighth(path, thumb).Ok());
    // The eighth-scale decode is not turned either: 2 blocks wide, at kBlock / 8 each.
    EXPECT_EQ(thumb.Width(), 2 * kBlock / 8);
}

// A tagged photo, resized and written: what holds is kept, what no longer
// holds is corrected, the location goes only when asked.
TEST_F(MetadataTest, ResizedPhotoKeepsItsMetadataCorrected) {
    // The source's own 16 x 12 thumbnail; the test checks below that it is replaced by one of the
    // written size.
    const std::string thumbPath = test::WriteJpeg(dir_, "thumb.jpg", 16, 12);
    const std::string source = dir_.Path("phone.jpg");
    test::WriteBytes(
        source,
        JpegWith(StoredFor(6), {ExifSegment(CameraExif(6, test::ReadBytes(thumbPath)))}, dir_));
    struct Case {
        const char* name;
        TMetadataPolicy policy;
        bool gps;
    };
    // The policy's first field keeps the metadata, the second removes the location; gps is whether
    // a GPS directory is expected in the written file.
    const Case cases[] = {{"kept", {true, false}, true}, {"no location", {true, true}, false}};
    for (const Case& c : cases) {
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(source)));
        // The upright picture is 3 x 2 blocks; fitted into 24 x 24 it becomes 24 x 16, so
        // PixelXDimension and PixelYDimension must follow the written picture rather than the
        // source's.
        image.FitInto(24, 24);
        ASSERT_TRUE(image.AssignBitmap32(image.Bitmap()));
        image.SetMetadataPolicy(c.policy);
        const std::string out = dir_.Path(std::string(c.name) + ".jpg");
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(out, FormatJPEG, 90)));

        const TImageMetadata written = ReadJpegMetadata(test::ReadBytes(out));
        const Exiv2::ExifData exif = DecodeExif(written.Exif);
        EXPECT_EQ(Tag(exif, "Exif.Image.Make"), "Vantor Optics") << c.name;
        EXPECT_EQ(Tag(exif, "Exif.Image.Model"), "VX-12") << c.name;
        EXPECT_EQ(Tag(exif, "Exif.Photo.DateTimeOriginal"), "2024:07:14 10:30:00") << c.name;
        // Orientation 1, because the pixels were turned upright when the file was loaded.
        EXPECT_EQ(Tag(exif, "Exif.Image.Orientation"), "1") << c.name;
        EXPECT_EQ(Tag(exif, "Exif.Photo.PixelXDimension"), "24") << c.name;
        EXPECT_EQ(Tag(exif, "Exif.Photo.PixelYDimension"), "16") << c.name;
        // The old thumbnail (16 x 12, the picture as stored) is replaced by
        // one of the written picture: 24 x 16, upright.
        Exiv2::ExifThumbC thumb(exif);
        const Exiv2::DataBuf thumbBytes = thumb.copy();
        ASSERT_GT(thumbBytes.size_, 0) << c.name << ": the thumbnail is remade";
        EXPECT_EQ(std::string(thumb.mimeType()), "image/jpeg") << c.name;
        // The embedded thumbnail is decoded to check its size, and that its blocks come in order,
        // which would not hold for a thumbnail of the stored, unturned picture.
        FIMEMORY* memory = FreeImage_OpenMemory(thumbBytes.pData_, thumbBytes.size_);
        FIBITMAP* small = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
        ASSERT_NE(small, nullptr) << c.name;
        EXPECT_EQ(FreeImage_GetWidth(small), 24u) << c.name;
        EXPECT_EQ(FreeImage_GetHeight(small), 16u) << c.name;
        // Upright: the first row of blocks red, green, blue (rows bottom-up).
        for (int block = 0; block < 3; ++block) {
            RGBQUAD pixel;
            // x = block * 8 + 4 is the middle of each 8-pixel block of the 24-pixel width;
            // FreeImage counts rows from the bottom, so row 12 of 16 lies in the top row of
            // blocks.
            FreeImage_GetPixelColor(small, static_cast<unsigned>(block * 8 + 4), 12, &pixel);
            const TColor32 want = kColours[0][block];
            EXPECT_NEAR(pixel.rgbRed, RedOf(want), 40) << c.name << " block " << block;
            EXPECT_NEAR(pixel.rgbGreen, GreenOf(want), 40) << c.name << " block " << block;
            EXPECT_NEAR(pixel.rgbBlue, BlueOf(want), 40) << c.name << " block " << block;
        }
        // The bitmap is released before the memory stream it was loaded from.
        FreeImage_Unload(small);
        FreeImage_CloseMemory(memory);
        EXPECT_EQ(HasGroup(exif, "GPSInfo"), c.gps) << c.name;
        EXPECT_EQ(Tag(exif, "Exif.GPSInfo.GPSLatitude").empty(), !c.gps) << c.name;

        // The file shows upright in any viewer: 24 x 16, orientation 1.
        TFI_Image again;
        ASSERT_TRUE(test::Succeeded(again.LoadFromFile(out)));
        EXPECT_EQ(again.Width(), 24);
        EXPECT_EQ(again.Height(), 16);
    }
}

TEST_F(MetadataTest, StrippingAllLeavesNoMetadata) {
    // A 3000-byte profile, so that the ICC segments have to go as well as the EXIF.
    const Bytes profile = Profile(3000);
    std::vector<Bytes> segments = {ExifSegment(CameraExif(1))};
    for (auto& s : IccSegments(profile, 1)) segments.push_back(s);
    const std::string source = dir_.Path("full.jpg");
    test::WriteBytes(source, JpegWith(StoredFor(1), segments, dir_));
    TFI_Image image;
    ASSERT_TRUE(test::Succeeded(image.LoadFromFile(source)));
    // With nothing kept, Empty() on the written file's metadata shows that no block of any kind
    // was written.
    image.SetMetadataPolicy({false, false});
    ASSERT_TRUE(test::Succeeded(image.SaveToFile(dir_.Path("bare.jpg"), FormatJPEG, 90)));
    EXPECT_TRUE(ReadJpegMetadata(test::ReadBytes(dir_.Path("bare.jpg"))).Empty());
}

TEST_F(MetadataTest, ColourProfileCarriedByteForByte) {
    // A segment holds 65,519 bytes of profile: larger ones are split on
    // writing, joined on reading, in exactly as many segments as they need.
    struct Case {
        const char* name;
        std::size_t size;
        // The number of APP2 segments in the written file: at 65,519 bytes a segment, 65,520 bytes
        // need two and 131,038 bytes exactly two.
        int segments;
    } cases[] = {
        {"exactly one segment's worth", 65'519, 1},
        {"one byte more", 65'520, 2},
        {"exactly two segments' worth", 2 * 65'519, 2},
        {"between one and two", 100'000, 2},
    };
    // One image for all cases: each load replaces the last, and the last picture is reused below
    // for the file without a profile.
    TFI_Image image;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes profile = Profile(c.size);
        const std::string source = dir_.Path("profiled.jpg");
        test::WriteBytes(source, JpegWith(StoredFor(1), IccSegments(profile, 3), dir_));
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(source)));
        ASSERT_EQ(image.Metadata().Icc, profile);
        ASSERT_TRUE(image.AssignBitmap32(image.Bitmap()));
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(dir_.Path("out.jpg"), FormatJPEG, 90)));
        const Bytes out = test::ReadBytes(dir_.Path("out.jpg"));
        EXPECT_EQ(ReadJpegMetadata(out).Icc, profile);
        std::vector<TJpegSegment> parsed;
        ASSERT_TRUE(ParseJpegSegments(out, parsed));
        int app2 = 0;
        for (const auto& s : parsed) {
            // Size counts the 2 marker bytes as well as the 2-byte length field, so 2 + 65,535 =
            // 65,537 is the largest a segment can be.
            EXPECT_LE(s.Size, 65537u);
            // The bool adds as 0 or 1, counting the APP2 segments.
            app2 += s.Marker == 0xE2;
        }
        EXPECT_EQ(app2, c.segments);
    }

    // A source without a profile gives a file without one.
    TFI_Image plain;
    // A fresh image given only pixels: no metadata at all comes with them.
    ASSERT_TRUE(plain.AssignBitmap32(image.Bitmap()));
    ASSERT_TRUE(test::Succeeded(plain.SaveToFile(dir_.Path("plain-out.jpg"), FormatJPEG, 90)));
    EXPECT_TRUE(ReadJpegMetadata(test::ReadBytes(dir_.Path("plain-out.jpg"))).Icc.empty());
}

TEST_F(MetadataTest, ColourProfileGoesIntoPng) {
    struct Case {
        const char* name;
        bool sound;
    };
    for (const Case c :
         {Case{"sound profile", true}, Case{"profile the PNG writer refuses", false}}) {
        Bytes profile = Profile(5000);
        if (!c.sound) std::memset(&profile[128], 0x7F, 4);  // more tags than bytes
        const std::string source = dir_.Path("profiled.jpg");
        test::WriteBytes(source, JpegWith(StoredFor(1), IccSegments(profile, 1), dir_));
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(source)));
        ASSERT_EQ(image.Metadata().Icc, profile);
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(dir_.Path("out.png"), FormatPNG, 0)))
            << c.name;
        // The PNG writer refuses the damaged profile; the save still succeeds, with a warning and
        // no iCCP chunk in the file.
        EXPECT_EQ(image.Warnings().empty(), c.sound) << c.name;
        EXPECT_EQ(PngProfile(test::ReadBytes(dir_.Path("out.png"))), c.sound ? profile : Bytes())
            << c.name;
    }
}

// A source without an EXIF thumbnail gets none; a large picture's thumbnail
// is at most 160 pixels on a side, with the picture's proportions.
TEST_F(MetadataTest, ThumbnailRemadeOnlyWhereThereWasOne) {
    // Only marks the source as having a thumbnail; the remade one is checked for its size, not its
    // pixels.
    const Bytes thumb = test::ReadBytes(test::WriteJpeg(dir_, "thumb.jpg", 16, 12));
    struct Case {
        const char* name;
        Bytes exif;
        int width, height;
        int thumbWidth, thumbHeight;  // 0: no thumbnail
    } cases[] = {
        {"no thumbnail in the source", CameraExif(1), 480, 320, 0, 0},
        {"landscape", CameraExif(1, thumb), 480, 320, 160, 107},
        {"portrait", CameraExif(1, thumb), 300, 600, 80, 160},
        {"smaller than a thumbnail", CameraExif(1, thumb), 90, 30, 90, 30},
    };
    // Worked sizes: 480 x 320 gives 160 wide and 320 * 160 / 480 = 106.7, so 107 high; 300 x 600
    // gives 160 high and 300 * 160 / 600 = 80 wide; 90 x 30 is already within 160 and stays as it
    // is.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap32 picture = test::PatternBitmap(c.width, c.height);
        const std::string source = dir_.Path("source.jpg");
        test::WriteBytes(source, JpegWith(picture, {ExifSegment(c.exif)}, dir_));
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(source)));
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(dir_.Path("out.jpg"), FormatJPEG, 90)));
        EXPECT_TRUE(image.Warnings().empty());
        const Exiv2::ExifData exif =
            DecodeExif(ReadJpegMetadata(test::ReadBytes(dir_.Path("out.jpg"))).Exif);
        const Exiv2::DataBuf bytes = Exiv2::ExifThumbC(exif).copy();
        // A source with no thumbnail must give an empty copy: no thumbnail is made up for it.
        if (c.thumbWidth == 0) {
            EXPECT_EQ(bytes.size_, 0);
            continue;
        }
        ASSERT_GT(bytes.size_, 0);
        FIMEMORY* memory = FreeImage_OpenMemory(bytes.pData_, bytes.size_);
        FIBITMAP* small = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(small), static_cast<unsigned>(c.thumbWidth));
        EXPECT_EQ(FreeImage_GetHeight(small), static_cast<unsigned>(c.thumbHeight));
        FreeImage_Unload(small);
        FreeImage_CloseMemory(memory);
    }
}

// A PNG written from a phone's JPEG keeps the date and camera (eXIf) and the
// XMP packet (iTXt) besides the profile, corrected and stripped as a JPEG
// would be; read back here by the decoder's own PNG reader.
TEST_F(MetadataTest, PngKeepsDateCameraAndXmp) {
    const Bytes profile = Profile(2000);
    const std::string packet = test::XmpPacket();
    std::vector<Bytes> segments = {ExifSegment(CameraExif(6)),
                                   Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                                           Bytes(packet.begin(), packet.end()))};
    for (const Bytes& s : IccSegments(profile, 1)) segments.push_back(s);
    const std::string source = dir_.Path("phone.jpg");
    test::WriteBytes(source, JpegWith(StoredFor(6), segments, dir_));
    struct Case {
        const char* name;
        TMetadataPolicy policy;
        bool kept, gps;
    } cases[] = {{"all kept", {true, false}, true, true},
                 {"no location", {true, true}, true, false},
                 {"nothing", {false, false}, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(source)));
        image.SetMetadataPolicy(c.policy);
        const std::string out = dir_.Path("out.png");
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(out, FormatPNG, 0)));
        EXPECT_TRUE(image.Warnings().empty());
        // The decoder's own reader, which has nothing in common with ReadJpegMetadata; no notes
        // means it found nothing amiss in the written PNG.
        const decoder::TSourceMetadata m = decoder::ReadSourceMetadata(test::ReadBytes(out));
        EXPECT_TRUE(m.Notes.empty());
        EXPECT_EQ(m.Orientation, 1);
        EXPECT_EQ(m.Icc, c.kept ? profile : Bytes());
        const auto exif = DecodeExif(m.Exif);
        EXPECT_EQ(Tag(exif, "Exif.Photo.DateTimeOriginal"), c.kept ? "2024:07:14 10:30:00" : "");
        EXPECT_EQ(Tag(exif, "Exif.Image.Model"), c.kept ? "VX-12" : "");
        // 48 is the width of the upright picture, not of the stored one, since the file was
        // written from turned pixels.
        EXPECT_EQ(Tag(exif, "Exif.Photo.PixelXDimension"), c.kept ? "48" : "");
        EXPECT_EQ(Tag(exif, "Exif.GPSInfo.GPSLatitudeRef"), c.gps ? "N" : "");
        EXPECT_EQ(
            std::string(m.Xmp.begin(), m.Xmp.end()).find("Vantor Camera App") != std::string::npos,
            c.kept);
        TFI_Image back;
        ASSERT_TRUE(test::Succeeded(back.LoadFromFile(out)));
        // The tolerance is only 2: PNG is lossless, so the pixels must come back almost exactly.
        ExpectUpright(*back.Bitmap(), kBlock, 2, c.name);
    }
}

// Uppercase hex of the MD5 digest; the test compares it with the GUID the main packet names, so
// that GUID must be the digest of the joined extended packet.
std::string Md5Hex(const Bytes& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    char hex[3];
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        // Three bytes: two hex digits and the terminating NUL.
        std::snprintf(hex, sizeof hex, "%02X", digest[i]);
        out += hex;
    }
    return out;
}

std::string XmpValue(const std::string& packet, const char* key) {
    Exiv2::XmpData d;
    // The marker text tells a packet that does not parse apart from an absent property, which
    // gives an empty string.
    if (Exiv2::XmpParser::decode(d, packet) != 0) return "(not XML)";
    const auto it = d.findKey(Exiv2::XmpKey(key));
    return it == d.end() ? std::string() : it->toString();
}

// An XMP packet of about 140 KB: small properties and three large ones.
std::string LargeXmp() {
    // 60,000 + 50,000 + 30,000 bytes of values alone exceed one segment, so the packet must be
    // split; the GPS latitude checks that removing the location also reaches the main packet.
    Exiv2::XmpData d;
    d["Xmp.xmp.CreatorTool"] = "Vantor Camera App";
    d["Xmp.xmp.Rating"] = "4";
    d["Xmp.exif.GPSLatitude"] = "48,51.4N";
    d["Xmp.photoshop.History"] = std::string(60'000, 'h');
    d["Xmp.photoshop.Instructions"] = std::string(50'000, 'i');
    d["Xmp.dc.source"] = std::string(30'000, 's');
    std::string packet;
    Exiv2::XmpParser::encode(packet, d, Exiv2::XmpParser::useCompactFormat);
    return packet;
}

struct TXmpSegments {
    std::string Main;
    std::vector<Bytes> Chunks;  // extension segment payloads, in file order
};

TXmpSegments XmpSegmentsOf(const Bytes& jpeg) {
    TXmpSegments out;
    std::vector<TJpegSegment> segments;
    EXPECT_TRUE(ParseJpegSegments(jpeg, segments));
    const std::string main("http://ns.adobe.com/xap/1.0/\0", 29);
    const std::string extension("http://ns.adobe.com/xmp/extension/\0", 35);
    for (const auto& s : segments) {
        if (s.Marker != 0xE1 || s.Size < 4) continue;
        // Size includes the marker and the length field, so the payload begins 4 bytes in and is
        // Size - 4 long; rfind(x, 0) == 0 tests that the payload starts with the header.
        const std::string payload(reinterpret_cast<const char*>(&jpeg[s.Offset + 4]), s.Size - 4);
        if (payload.rfind(main, 0) == 0) out.Main = payload.substr(main.size());
        if (payload.rfind(extension, 0) == 0)
            out.Chunks.emplace_back(payload.begin() + 35, payload.end());
    }
    return out;
}

std::uint32_t Big32(const std::uint8_t* p) {
    // Big-endian, as the chunk's length and offset fields are read here.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// XMP larger than a segment: the main packet fits a segment and names the
// extended one by its digest; the chunks give its length and their offsets;
// a file written from such a file joins them again and splits them anew.
TEST_F(MetadataTest, LargeXmpIsSplitAsExtendedXmp) {
    TImageMetadata source;
    const std::string large = LargeXmp();
    ASSERT_GT(large.size(), 100'000u);
    source.Xmp.assign(large.begin(), large.end());
    std::vector<std::string> warnings;
    // The default policy keeps everything; 48 x 32 is the size the blocks are written for.
    const Bytes segments = ComposeJpegMetadata(source, {}, 48, 32, &warnings);
    EXPECT_TRUE(warnings.empty());
    const std::string path = dir_.Path("large.jpg");
    test::WriteBytes(path, JpegWith(StoredFor(1), {segments}, dir_));

    const auto check = [](const Bytes& jpeg, bool gps, const std::string& what) {
        const TXmpSegments x = XmpSegmentsOf(jpeg);
        ASSERT_FALSE(x.Main.empty()) << what;
        EXPECT_LE(x.Main.size(), 65'502u) << what;
        EXPECT_EQ(XmpValue(x.Main, "Xmp.xmp.Rating"), "4") << what << ": small ones stay";
        EXPECT_EQ(XmpValue(x.Main, "Xmp.exif.GPSLatitude"), gps ? "48,51.4N" : "") << what;
        EXPECT_EQ(XmpValue(x.Main, "Xmp.photoshop.History"), "") << what << ": large ones move";
        // The main packet names the extended one by a GUID of 32 hex characters.
        const std::string guid = XmpValue(x.Main, "Xmp.xmpNote.HasExtendedXMP");
        ASSERT_EQ(guid.size(), 32u) << what;
        ASSERT_GE(x.Chunks.size(), 2u) << what;
        Bytes extended;
        for (const Bytes& c : x.Chunks) {
            // Each chunk must carry data past its 40-byte header.
            ASSERT_GT(c.size(), 40u) << what;
            EXPECT_EQ(std::string(c.begin(), c.begin() + 32), guid) << what;
            // Each chunk's offset is checked against the data joined so far: the first must say 0,
            // the next the first chunk's data length, so chunks come in order with no gap or
            // overlap.
            EXPECT_EQ(Big32(&c[36]), extended.size()) << what << ": offsets follow each other";
            extended.insert(extended.end(), c.begin() + 40, c.end());
        }
        // Every chunk must give the same full length, equal to the size of the joined packet.
        for (const Bytes& c : x.Chunks) EXPECT_EQ(Big32(&c[32]), extended.size()) << what;
        EXPECT_EQ(Md5Hex(extended), guid) << what;
        const std::string packet(extended.begin(), extended.end());
        EXPECT_TRUE(XmpValue(packet, "Xmp.photoshop.History") == std::string(60'000, 'h'))
            << what << ": the largest is in the extended packet";
        // Each large one is in one packet or the other, whole.
        for (const auto& [key, letter, size] :
             {std::tuple{"Xmp.photoshop.Instructions", 'i', 50'000},
              std::tuple{"Xmp.dc.source", 's', 30'000}}) {
            const std::string inMain = XmpValue(x.Main, key), inExtended = XmpValue(packet, key);
            EXPECT_TRUE((inMain + inExtended) == std::string(size, letter)) << what << ": " << key;
        }
    };
    check(test::ReadBytes(path), true, "composed");

    // Loading must join the chunks again (XmpExtended non-empty) and saving split them anew; when
    // the location is removed, the GPS latitude must be gone from the main packet too.
    for (const bool stripGps : {false, true}) {
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(path)));
        EXPECT_FALSE(image.Metadata().XmpExtended.empty());
        EXPECT_TRUE(image.Warnings().empty());
        image.SetMetadataPolicy({true, stripGps});
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(dir_.Path("again.jpg"), FormatJPEG, 90)));
        EXPECT_TRUE(image.Warnings().empty());
        check(test::ReadBytes(dir_.Path("again.jpg")), !stripGps, "written from it");
    }
}

// An XMP packet of `count` top-level properties in a maker's namespace, the
// i-th of size(i) bytes, and `items` entries in one keyword bag.
std::string ManyPropertiesXmp(std::size_t count,
                              const std::function<std::size_t(std::size_t)>& size,
                              std::size_t items) {
    std::string xmp =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:vlog=\"http://ns.vantor.example/log/1.0/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:Rating=\"4\">";
    // Each value starts with its index, so no two properties are equal, and its letters cycle a to
    // z.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "vlog:Entry" + std::to_string(i);
        xmp += "<" + name + ">" + std::to_string(i) + std::string(size(i), 'a' + i % 26) + "</" +
               name + ">";
    }
    // One bag holds all the keywords: a single property larger than the rest, which cannot be
    // divided between the two packets.
    if (items > 0) {
        xmp += "<dc:subject><rdf:Bag>";
        for (std::size_t i = 0; i < items; ++i)
            xmp += "<rdf:li>keyword " + std::to_string(i) + "</rdf:li>";
        xmp += "</rdf:Bag></dc:subject>";
    }
    return xmp + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// An XMP packet whose editing history holds `events` events of five fields,
// the last of about `each` bytes.
std::string HistoryXmp(std::size_t events, std::size_t each) {
    std::string xmp =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
        "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\" xmp:Rating=\"4\">"
        "<xmpMM:History><rdf:Seq>";
    // Every event is a structure of five fields, and the whole history is one top-level property
    // holding them all.
    for (std::size_t i = 0; i < events; ++i)
        xmp +=
            "<rdf:li rdf:parseType=\"Resource\"><stEvt:action>saved</stEvt:action>"
            "<stEvt:instanceID>xmp.iid:" +
            std::to_string(i) +
            "</stEvt:instanceID><stEvt:when>2024-07-14T10:30:00</stEvt:when>"
            "<stEvt:softwareAgent>Vantor Desk 2</stEvt:softwareAgent><stEvt:changed>/" +
            std::string(each, 'c') + "</stEvt:changed></rdf:li>";
    return xmp +
           "</rdf:Seq></xmpMM:History></rdf:Description></rdf:RDF></x:xmpmeta>"
           "<?xpacket end=\"w\"?>";
}

std::map<std::string, std::string> XmpProperties(const std::string& packet) {
    Exiv2::XmpData d;
    // A packet that does not parse fails the test here, rather than giving an empty map that would
    // compare equal to another empty one.
    EXPECT_EQ(Exiv2::XmpParser::decode(d, packet), 0);
    std::map<std::string, std::string> out;
    for (const auto& datum : d) out[datum.key()] = datum.toString();
    return out;
}

// Packets of every shape are split in one pass: the main packet and the
// extended one together hold every property of the source exactly, and every
// segment fits. A packet of more properties than any photo carries, or of so
// many side by side that the XMP toolkit would take minutes over them, is
// left out with a warning rather than split.
TEST_F(MetadataTest, XmpOfManyPropertiesSplitsKeepingEveryOne) {
    struct Case {
        const char* name;
        std::string packet;
        bool split;
    };
    // In the second case every 97th index (0, 97, ..., 1940: 21 properties) is about 20,000 bytes
    // and the others 20; in the first, sizes run from 60 to 359 bytes as i * 37 % 300 varies.
    const Case cases[] = {
        {"many middling properties",
         ManyPropertiesXmp(
             3000, [](std::size_t i) { return 60 + i * 37 % 300; }, 0),
         true},
        {"a few large among many small",
         ManyPropertiesXmp(
             2000, [](std::size_t i) { return i % 97 == 0 ? 20'000 + i : std::size_t{20}; }, 0),
         true},
        {"one bag larger than the rest",
         ManyPropertiesXmp(
             400, [](std::size_t) { return 200; }, 4000),
         true},
        {"a long editing history", HistoryXmp(3000, 100), true},
        {"ten thousand properties side by side",
         ManyPropertiesXmp(
             10'000, [](std::size_t) { return std::size_t{8}; }, 0),
         false},
        {"more properties than any photo carries", HistoryXmp(20'000, 1), false},
    };
    for (const Case& c : cases) {
        // Every packet is larger than 65,533 bytes, so none fits one segment and each must be
        // split or refused.
        ASSERT_GT(c.packet.size(), 65'533u) << c.name;
        TImageMetadata source;
        source.Xmp.assign(c.packet.begin(), c.packet.end());
        std::vector<std::string> warnings;
        const Bytes segments = ComposeJpegMetadata(source, {}, 48, 32, &warnings);
        // A refused packet gives no segments at all and exactly one warning.
        if (!c.split) {
            EXPECT_TRUE(segments.empty()) << c.name;
            EXPECT_EQ(warnings.size(), 1u) << c.name;
            continue;
        }
        EXPECT_TRUE(warnings.empty()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
        const Bytes jpeg = JpegWith(StoredFor(1), {segments}, dir_);
        std::vector<TJpegSegment> parsed;
        ASSERT_TRUE(ParseJpegSegments(jpeg, parsed)) << c.name;
        // 65,537 is the largest segment: 2 marker bytes, then a length field of at most 65,535.
        for (const TJpegSegment& s : parsed) EXPECT_LE(s.Size, 65'537u) << c.name;
        const TXmpSegments x = XmpSegmentsOf(jpeg);
        ASSERT_FALSE(x.Main.empty()) << c.name;
        // The 29-byte header and the main packet together must fit the 65,533 bytes a segment's
        // payload may hold.
        EXPECT_LE(x.Main.size() + 29, 65'533u) << c.name;
        std::string extended;
        // The 40-byte chunk header (GUID, full length, offset) is skipped; the chunks are joined
        // in file order.
        for (const Bytes& chunk : x.Chunks) extended.append(chunk.begin() + 40, chunk.end());
        auto all = XmpProperties(x.Main);
        // Splitting adds HasExtendedXMP, which the source never had; it must be there exactly once
        // and is taken out before comparing.
        EXPECT_EQ(all.erase("Xmp.xmpNote.HasExtendedXMP"), 1u) << c.name;
        for (auto& [key, value] : XmpProperties(extended))
            EXPECT_TRUE(all.emplace(key, value).second) << c.name << ": " << key << " twice";
        const auto want = XmpProperties(c.packet);
        EXPECT_EQ(all.size(), want.size()) << c.name;
        EXPECT_TRUE(all == want) << c.name << ": every property, with its value";
    }
}

// Extended XMP whose chunks are missing, overlap or do not give the digest
// the main packet names is left out with a warning; the main packet stays.
TEST_F(MetadataTest, DamagedExtendedXmpIsLeftOut) {
    TImageMetadata source;
    const std::string large = LargeXmp();
    source.Xmp.assign(large.begin(), large.end());
    // Passing nullptr shows that the warnings may be left uncollected.
    const Bytes segments = ComposeJpegMetadata(source, {}, 48, 32, nullptr);
    const Bytes good = JpegWith(StoredFor(1), {segments}, dir_);
    std::vector<TJpegSegment> parsed;
    ASSERT_TRUE(ParseJpegSegments(good, parsed));
    std::vector<std::size_t> chunks;  // offsets of the extension segments
    // Offsets of the extension segments, where their marker starts; Size > 40 ensures the header
    // comparison stays inside the segment.
    for (const auto& s : parsed)
        if (s.Marker == 0xE1 && s.Size > 40 &&
            std::memcmp(&good[s.Offset + 4], "http://ns.adobe.com/xmp/extension/", 34) == 0)
            chunks.push_back(s.Offset);
    ASSERT_GE(chunks.size(), 2u);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"a chunk left out",
         [&](Bytes& b) {
             // The length field is big-endian at 2 bytes past the marker and counts itself, so 2 +
             // length erases the whole segment.
             const std::size_t at = chunks[1];
             const std::size_t length = std::size_t{b[at + 2]} << 8 | b[at + 3];
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
         }},
        {"a byte changed", [&](Bytes& b) { b[chunks[0] + 4 + 35 + 40 + 100] ^= 1; }},
        {"an offset that overlaps", [&](Bytes& b) { b[chunks[1] + 4 + 35 + 32 + 4 + 3] ^= 4; }},
        {"a length that differs", [&](Bytes& b) { b[chunks[0] + 4 + 35 + 32 + 3] ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = good;
        c.damage(damaged);
        const TImageMetadata m = ReadJpegMetadata(damaged);
        EXPECT_TRUE(m.XmpExtended.empty());
        ASSERT_EQ(m.Warnings.size(), 1u);
        // The same single warning for every kind of damage, and the main packet's rating still
        // reads.
        EXPECT_EQ(m.Warnings[0], "extended XMP incomplete or damaged: ignored");
        EXPECT_EQ(XmpValue(std::string(m.Xmp.begin(), m.Xmp.end()), "Xmp.xmp.Rating"), "4");
    }
    EXPECT_FALSE(ReadJpegMetadata(good).XmpExtended.empty());
    EXPECT_TRUE(ReadJpegMetadata(good).Warnings.empty());
}

// Damaged blocks: the picture loads, the block is as if absent, a warning says so.
TEST_F(MetadataTest, DamagedBlocksAreDroppedNeverThePicture) {
    const Bytes profile = Profile(4000);
    Bytes lyingIfd = {'I', 'I', 42, 0, 0x00, 0x00, 0x00, 0xF0};  // first IFD far past the end
    // Says 65,535 entries in the directory at offset 8, while only the first 4 bytes of one
    // orientation entry follow.
    Bytes lyingCount = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0x01, 3, 0};
    Bytes cut = CameraExif(6);
    // A third of a camera block: the directories point past the end.
    cut.resize(cut.size() / 3);
    Bytes truncatedProfile(profile.begin(), profile.begin() + 3000);
    // Drops the last of the profile's segments, so the chunks never add up to the profile.
    std::vector<Bytes> missingChunk = IccSegments(profile, 2);
    missingChunk.pop_back();
    struct Case {
        const char* name;
        std::vector<Bytes> segments;
        // 0 means the orientation is not checked; 1 also means the picture must show upright.
        int orientation;
        bool exifKept, iccKept, warned;
    };
    const Case cases[] = {
        {"orientation 9", {ExifSegment(CameraExif(9))}, 1, true, false, true},
        {"orientation 0", {ExifSegment(CameraExif(0))}, 1, true, false, false},
        {"IFD offset past the end", {ExifSegment(lyingIfd)}, 1, false, false, true},
        {"entry count past the end", {ExifSegment(lyingCount)}, 1, false, false, true},
        {"EXIF cut short", {ExifSegment(cut)}, 0, false, false, false},
        {"empty EXIF", {ExifSegment({})}, 1, false, false, false},
        {"profile cut short", IccSegments(truncatedProfile, 1), 1, false, false, true},
        {"profile chunk missing", missingChunk, 1, false, false, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir_.Path("damaged.jpg");
        test::WriteBytes(path, JpegWith(StoredFor(1), c.segments, dir_));
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(path))) << c.name;
        if (c.orientation) {
            EXPECT_EQ(image.Metadata().Orientation, c.orientation) << c.name;
        }
        if (c.orientation == 1) ExpectUpright(*image.Bitmap(), kBlock, 24, c.name);
        if (c.exifKept) {
            EXPECT_FALSE(image.Metadata().Exif.empty()) << c.name;
        }
        EXPECT_EQ(!image.Metadata().Icc.empty(), c.iccKept) << c.name;
        if (c.warned) {
            EXPECT_FALSE(image.Warnings().empty()) << c.name;
        }
        // The eighth-scale decode must succeed on every damaged file as well.
        TBitmap32 thumb;
        EXPECT_TRUE(DecodeJpegEighth(path, thumb).Ok()) << c.name;
        // Whatever was read can be written again, into a file that parses.
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(dir_.Path("again.jpg"), FormatJPEG, 90)))
            << c.name;
        std::vector<TJpegSegment> parsed;
        // Whatever was kept of a damaged block must still make segments the parser accepts.
        EXPECT_TRUE(ParseJpegSegments(test::ReadBytes(dir_.Path("again.jpg")), parsed)) << c.name;
    }
}

TEST_F(MetadataTest, XmpThatIsNotXmlIsLeftOutWithAWarning) {
    const std::string header("http://ns.adobe.com/xap/1.0/\0", 29);
    const std::string good =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
        "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" exif:GPSLatitude=\"48,51.4N\" "
        "tiff:Orientation=\"6\" tiff:Make=\"Vantor Optics\"/></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"w\"?>";
    struct Case {
        const char* name;
        std::string packet;
        TMetadataPolicy policy;
        bool kept, gps;
    };
    const Case cases[] = {
        {"not XML", "<x:xmpmeta><unclosed", {}, false, false},
        {"good", good, {}, true, true},
        {"good, no location", good, {true, true}, true, false},
    };
    for (const Case& c : cases) {
        const Bytes packet(c.packet.begin(), c.packet.end());
        const std::string path = dir_.Path("xmp.jpg");
        test::WriteBytes(path, JpegWith(StoredFor(1), {Segment(0xE1, header, packet)}, dir_));
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(path))) << c.name;
        image.SetMetadataPolicy(c.policy);
        ASSERT_TRUE(test::Succeeded(image.SaveToFile(dir_.Path("out.jpg"), FormatJPEG, 90)))
            << c.name;
        const TImageMetadata written = ReadJpegMetadata(test::ReadBytes(dir_.Path("out.jpg")));
        const std::string xmp(written.Xmp.begin(), written.Xmp.end());
        EXPECT_EQ(!xmp.empty(), c.kept) << c.name;
        EXPECT_EQ(image.Warnings().empty(), c.kept) << c.name;
        if (!c.kept) continue;
        EXPECT_NE(xmp.find("Vantor Optics"), std::string::npos) << xmp;
        EXPECT_EQ(xmp.find("GPSLatitude") != std::string::npos, c.gps) << xmp;
        // The written packet must not carry the source's orientation 6, which would no longer
        // match the pixels written.
        EXPECT_EQ(xmp.find("Orientation=\"6\""), std::string::npos) << xmp;
    }
}

TEST_F(MetadataTest, TagsLargerThanASegmentAreLeftOutWithAWarning) {
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = "Vantor Optics";
    d["Exif.Image.ImageDescription"] = std::string(30'000, 'd');
    d["Exif.Image.Artist"] = std::string(30'000, 'a');
    d["Exif.Image.Copyright"] = std::string(30'000, 'c');
    // The source's block is made by hand: no writer would make one this large.
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
    // Values start past the header (8), the count (2), four 12-byte entries and the next-directory
    // offset (4): at 62.
    std::size_t data = 8 + 2 + 4 * 12 + 4;
    const auto put16 = [&](unsigned v) {
        tiff.push_back(static_cast<std::uint8_t>(v));
        tiff.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::size_t v) {
        for (int i = 0; i < 4; ++i) tiff.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Entries go in ascending tag order as a TIFF directory has them; three 30,000-byte values
    // make a block no segment can hold.
    const std::pair<unsigned, std::string> tags[] = {{0x010E, std::string(30'000, 'd')},
                                                     {0x010F, "Vantor Optics"},
                                                     {0x013B, std::string(30'000, 'a')},
                                                     {0x8298, std::string(30'000, 'c')}};
    for (const auto& [tag, text] : tags) {
        put16(tag);
        put16(2);  // ASCII
        put32(text.size() + 1);
        // Each ASCII count includes the NUL; offsets run 62, 30,063, 30,077 (after the
        // 13-character make and its NUL), 60,078.
        put32(data);
        data += text.size() + 1;
    }
    put32(0);
    for (const auto& [tag, text] : tags) {
        tiff.insert(tiff.end(), text.begin(), text.end());
        tiff.push_back(0);
    }
    TImageMetadata m;
    m.Exif = tiff;
    std::vector<std::string> warnings;
    const Bytes segments = ComposeJpegMetadata(m, {}, 10, 10, &warnings);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("too large for a JPEG segment"), std::string::npos) << warnings[0];
    std::vector<TJpegSegment> parsed;
    // A minimal JPEG: SOI, the composed segments, and a start-of-scan with a length of 2 so the
    // parser has somewhere to stop.
    Bytes jpeg = {0xFF, 0xD8};
    jpeg.insert(jpeg.end(), segments.begin(), segments.end());
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x02};
    jpeg.insert(jpeg.end(), sos.begin(), sos.end());
    ASSERT_TRUE(ParseJpegSegments(jpeg, parsed));
    // The small make survives while the three large tags are left out.
    const Exiv2::ExifData written = DecodeExif(ReadJpegMetadata(jpeg).Exif);
    EXPECT_EQ(Tag(written, "Exif.Image.Make"), "Vantor Optics");
}

// A TIFF block of one directory with the given entries (tag, type, count,
// value), in either byte order, and a second directory when given.
Bytes TiffBlock(bool little, std::vector<std::array<std::uint32_t, 4>> entries,
                std::vector<std::array<std::uint32_t, 4>> next = {}) {
    Bytes b;
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // Low byte first for "II", high byte first for "MM".
            const int shift = little ? 8 * i : 8 * (bytes - 1 - i);
            b.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    put(42, 2);
    // The first directory follows straight after the 8-byte header.
    put(8, 4);
    const auto directory = [&](const std::vector<std::array<std::uint32_t, 4>>& list, bool more) {
        put(static_cast<std::uint32_t>(list.size()), 2);
        for (const auto& [tag, type, count, value] : list) {
            put(tag, 2);
            put(type, 2);
            put(count, 4);
            // A SHORT value fills the first 2 bytes of its 4-byte field and the rest is zero;
            // other types take the whole 4 bytes.
            if (type == 3) {
                put(value, 2);
                put(0, 2);
            } else {
                put(value, 4);
            }
        }
        // b.size() + 4 points just past this 4-byte field, where the second directory will be
        // written.
        put(more ? static_cast<std::uint32_t>(b.size() + 4) : 0, 4);
    };
    directory(entries, !next.empty());
    if (!next.empty()) directory(next, false);
    return b;
}

// The strip's reader of the orientation reads the first directory alone and
// trusts none of its numbers; on a camera's block it agrees with exiv2.
TEST(ExifOrientation, ReadsTheFirstDirectoryAndTrustsNothing) {
    for (int o = 0; o <= 8; ++o) {
        const Bytes camera = CameraExif(o);
        // CameraExif(0) must read as 1, the same as a file with no valid orientation.
        EXPECT_EQ(ExifOrientation(camera), o == 0 ? 1 : o) << "camera block, orientation " << o;
        const std::string byExiv2 = Tag(DecodeExif(camera), "Exif.Image.Orientation");
        // Where exiv2 finds no orientation, the reader must answer 1; otherwise it must agree with
        // exiv2.
        EXPECT_EQ(std::to_string(ExifOrientation(camera)), byExiv2.empty() ? "1" : byExiv2) << o;
    }
    // Four ASCII bytes fit inside the entry's value field, so no data lies outside the directory.
    const std::array<std::uint32_t, 4> make = {0x010F, 2, 4, 0};
    Bytes cut = TiffBlock(true, {make, {0x0112, 3, 1, 6}});
    // The last 4 bytes are the next-directory offset, so removing 10 cuts 6 bytes off the
    // orientation's 12-byte entry.
    cut.resize(cut.size() - 10);  // within the orientation's entry
    Bytes longCount = TiffBlock(true, {{0x0112, 3, 1, 5}});
    // Byte 8 is the low byte of the little-endian count; the entry that is there must still give
    // 5.
    longCount[8] = 0xFF;  // a directory of 255 entries where one is
    Bytes wrongMagic = TiffBlock(true, {{0x0112, 3, 1, 6}});
    // Byte 2 holds the low byte of the magic number, which becomes 43.
    wrongMagic[2] = 43;
    Bytes farDirectory = TiffBlock(false, {{0x0112, 3, 1, 6}});
    // In big-endian order byte 4 is the high byte of the directory offset, which becomes
    // 0x7F000008, far past the end.
    farDirectory[4] = 0x7F;
    Bytes noDirectory = TiffBlock(true, {{0x0112, 3, 1, 6}});
    // The low byte of the little-endian offset 8 becomes 0, so the directory would start at the
    // header.
    noDirectory[4] = 0;
    struct Case {
        const char* name;
        Bytes tiff;
        int orientation;
    };
    const Case cases[] = {
        {"little-endian short", TiffBlock(true, {make, {0x0112, 3, 1, 6}}), 6},
        {"big-endian short", TiffBlock(false, {make, {0x0112, 3, 1, 8}}), 8},
        {"a long", TiffBlock(false, {{0x0112, 4, 1, 3}}), 3},
        {"text instead of a number", TiffBlock(true, {{0x0112, 2, 2, 0x36}}), 1},
        {"no value", TiffBlock(true, {{0x0112, 3, 0, 6}}), 1},
        {"9", TiffBlock(true, {{0x0112, 3, 1, 9}}), 1},
        {"0", TiffBlock(false, {{0x0112, 3, 1, 0}}), 1},
        {"65535", TiffBlock(false, {{0x0112, 3, 1, 0xFFFF}}), 1},
        {"only in the thumbnail's directory", TiffBlock(true, {make}, {{0x0112, 3, 1, 6}}), 1},
        {"cut within its entry", cut, 1},
        {"more entries counted than there are", longCount, 5},
        {"not 42", wrongMagic, 1},
        {"directory past the end", farDirectory, 1},
        {"directory inside the header", noDirectory, 1},
        {"header alone", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, 1},
        {"neither byte order", Bytes{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}, 1},
        {"nothing", Bytes{}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ExifOrientation(c.tiff), c.orientation) << c.name;
}

TEST(ApplyOrientation, TurningBackGivesTheSamePicture) {
    // Larger than the tiles the turn works in, neither side a multiple of them.
    const TBitmap32 original = test::PatternBitmap(150, 70);
    // Tags 2, 3, 4, 5 and 7 undo themselves; 6 (a quarter turn clockwise) and 8 undo each other.
    const int inverse[9] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
    for (int tag = 2; tag <= 8; ++tag) {
        TBitmap32 b = test::PatternBitmap(150, 70);
        ASSERT_TRUE(ApplyOrientation(b, tag));
        // Tags 5 to 8 swap the sides, so 150 x 70 becomes 70 wide.
        EXPECT_EQ(b.Width(), tag >= 5 ? 70 : 150) << tag;
        if (tag == 6) {
            // A quarter turn clockwise: the bottom-left corner comes to the top left.
            EXPECT_EQ(b.Pixel(0, 0), original.Pixel(0, 69));
            // With the width now 70, x = 69 is the top-right corner, where the original top-left
            // comes.
            EXPECT_EQ(b.Pixel(69, 0), original.Pixel(0, 0));
        }
        ASSERT_TRUE(ApplyOrientation(b, inverse[tag]));
        ASSERT_EQ(b.Width(), 150);
        // Turning back must restore the size and every byte of the pattern.
        EXPECT_EQ(0, std::memcmp(b.Bits(), original.Bits(), original.ByteCount())) << tag;
    }
}

TEST(ApplyOrientation, OutOfRangeValuesLeaveThePicture) {
    TBitmap32 b = StoredFor(1);
    const TBitmap32 before = StoredFor(1);
    // Values outside 1 to 8 still return true and leave the pixels as they were, as does 1 itself.
    for (int tag : {-1, 0, 1, 9, 255}) {
        ASSERT_TRUE(ApplyOrientation(b, tag));
        EXPECT_EQ(0, std::memcmp(b.Bits(), before.Bits(), before.ByteCount())) << tag;
    }
}

}  // namespace
}  // namespace pv
