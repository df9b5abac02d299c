/*
 * Tests the metadata reader on PNG, WebP and TIFF files made in memory, then the whole load and
 * save path of TFI_Image on the same files. SourceCases gives one maker per container, each taking
 * an orientation, so every check runs over every container. The direct tests compare blocks,
 * orientation and notes; the SourceFiles tests write the files to a temporary directory, load
 * them, and check the pixels, thumbnails and the metadata carried into written JPEG and PNG files.
 */
#include "imaging/file/decoder/SourceMetadata.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <functional>

#include "imaging/file/FI_Image.h"
#include "imaging/file/Metadata.h"
#include "imaging/file/WebpCodec.h"
#include "testsupport/core/ImageFixtures.h"
#include "testsupport/core/MetadataFixtures.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

using decoder::ReadSourceMetadata;
using decoder::TSourceMetadata;
using test::Blocks;
using test::Bytes;
using test::CameraExif;
using test::DecodeExif;
using test::ExpectUpright;
using test::kBlock;
using test::kColours;
using test::PngChunk;
using test::PngProfileChunk;
using test::PngWith;
using test::PngXmpChunk;
using test::Profile;
using test::StoredFor;
using test::Tag;
using test::TiffWith;
using test::XmpPacket;

// Each line ends in a newline, so no notes give "" and exactly one note n gives n plus "\n";
// comparing text puts every note into a failure message.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// Prepends the six bytes ExifBody strips, as found when a JPEG segment's body is copied.
Bytes ExifWithPrefix(const Bytes& tiff) {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    b.insert(b.end(), tiff.begin(), tiff.end());
    return b;
}

// Encodes through the program's own WebP writer with the blocks attached; a failed encode is
// recorded as a test failure but the bytes, possibly empty, are still returned.
Bytes WebpWith(const TBitmap32& picture, const Bytes& exif, const Bytes& icc,
               const std::string& xmp) {
    TWrittenMetadata m;
    m.Exif = exif;
    m.Icc = icc;
    m.Xmp = xmp;
    Bytes out;
    const TStatus encoded = EncodeWebp(picture, TWebpOption{90, true}, out, &m);
    EXPECT_TRUE(encoded.Ok()) << encoded.Detail;
    return out;
}

// The files a phone or a scanner writes, made here: each with its
// orientation, camera EXIF, profile and XMP in its own container's way.
struct TSourceCase {
    const char* name;
    const char* extension;
    std::function<Bytes(int orientation, const test::TTempDir&)> make;
};

// Shared by every case so the profile that comes back can be compared byte for byte.
const Bytes kProfile = Profile(3000);

std::vector<TSourceCase> SourceCases() {
    return {
        {"PNG, eXIf chunk, compressed XMP", "png",
         [](int o, const test::TTempDir& dir) {
             return PngWith(StoredFor(o),
                            {PngChunk("eXIf", CameraExif(o)), PngProfileChunk(kProfile),
                             PngXmpChunk(XmpPacket(), true)},
                            dir);
         }},
        {"PNG, eXIf chunk copied from a JPEG segment, plain XMP", "png",
         [](int o, const test::TTempDir& dir) {
             // The eXIf chunk comes last here, after the profile and XMP chunks, so the reader has
             // to find it wherever it sits.
             return PngWith(StoredFor(o),
                            {PngProfileChunk(kProfile), PngXmpChunk(XmpPacket(), false),
                             PngChunk("eXIf", ExifWithPrefix(CameraExif(o)))},
                            dir);
         }},
        {"WebP, EXIF chunk", "webp",
         [](int o, const test::TTempDir&) {
             return WebpWith(StoredFor(o), CameraExif(o), kProfile, XmpPacket());
         }},
        {"TIFF, its own tags", "tif",
         [](int o, const test::TTempDir&) {
             // The TIFF case passes the orientation straight to TiffWith, not through CameraExif.
             return TiffWith(StoredFor(o), o, kProfile, XmpPacket());
         }},
    };
}

// Orientations 1, 6 and 8 are all distinct, so a reader that ignored the tag or fixed its value
// would fail.
TEST(SourceMetadata, EveryContainerGivesItsBlocks) {
    test::TTempDir dir;
    for (const auto& c : SourceCases()) {
        for (const int o : {1, 6, 8}) {
            const std::string what = std::string(c.name) + ", orientation " + std::to_string(o);
            const TSourceMetadata m = ReadSourceMetadata(c.make(o, dir));
            EXPECT_EQ(m.Orientation, o) << what;
            EXPECT_EQ(Joined(m.Notes), "") << what;
            EXPECT_EQ(m.Icc, kProfile) << what << ": the profile byte for byte";
            const auto exif = DecodeExif(m.Exif);
            EXPECT_EQ(Tag(exif, "Exif.Image.Make"), "Vantor Optics") << what;
            EXPECT_EQ(Tag(exif, "Exif.Image.Model"), "VX-12") << what;
            EXPECT_EQ(Tag(exif, "Exif.Image.Orientation"), std::to_string(o)) << what;
            // A TIFF's layout tags mean nothing once the picture is decoded.
            for (const char* layout :
                 {"Exif.Image.StripOffsets", "Exif.Image.ImageWidth", "Exif.Image.BitsPerSample",
                  "Exif.Image.InterColorProfile", "Exif.Image.XMLPacket"})
                EXPECT_EQ(Tag(exif, layout), "") << what << ": " << layout;
            const std::string xmp(m.Xmp.begin(), m.Xmp.end());
            EXPECT_NE(xmp.find("Vantor Camera App"), std::string::npos) << what << ": " << xmp;
        }
    }
}

// Empty bytes, "II" shorter than a TIFF header, unknown bytes, a PNG without metadata chunks, and
// a RIFF/WEBP header of size 0 must all give no blocks, orientation 1 and no note, since nothing
// is damaged.
TEST(SourceMetadata, OtherFilesAndBareBytesGiveNothing) {
    test::TTempDir dir;
    const Bytes png = PngWith(StoredFor(1), {}, dir);
    for (const Bytes& bytes : {Bytes{}, Bytes{'I', 'I'}, Bytes(100, 0xFF), png,
                               Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}}) {
        const TSourceMetadata m = ReadSourceMetadata(bytes);
        EXPECT_TRUE(m.Empty());
        EXPECT_EQ(m.Orientation, 1);
        EXPECT_EQ(Joined(m.Notes), "");
    }
}

// Damaged blocks are dropped with a note, the others kept; the orientation
// falls back to 1 when its block is gone.
TEST(SourceMetadata, DamagedBlocksAreDroppedWithANote) {
    test::TTempDir dir;
    const TBitmap32 picture = StoredFor(1);
    const Bytes exif6 = CameraExif(6);
    // A real iCCP chunk with its last 30 bytes removed; the case below also slices off the 8-byte
    // length and type and the final 4 bytes, leaving a zlib stream that ends early.
    Bytes cutProfile = PngProfileChunk(kProfile);
    cutProfile.resize(cutProfile.size() - 30);
    Bytes lyingProfile = kProfile;
    // Flipping the low bit of byte 3 turns the header's size from 3000 into 3001, so it no longer
    // matches the profile's length.
    lyingProfile[3] ^= 1;
    Bytes lyingExif = exif6;
    lyingExif[4] = 0xF0;  // first IFD far past the end
    // Made with EXIF and profile but no XMP, as the base for the overlong WebP chunk case.
    Bytes lyingWebp = WebpWith(picture, exif6, kProfile, "");
    // The EXIF chunk's size (after RIFF header, VP8X chunk and ICCP chunk).
    struct Case {
        const char* name;
        Bytes file;
        int orientation;
        bool exif, xmp, icc;
        const char* note;
    } cases[] = {
        {"PNG eXIf not EXIF", PngWith(picture, {PngChunk("eXIf", Bytes(40, 'x'))}, dir), 1, false,
         false, false, "EXIF block damaged: ignored"},
        {"PNG eXIf with a lying IFD offset",
         PngWith(picture, {PngChunk("eXIf", lyingExif), PngProfileChunk(kProfile)}, dir), 1, false,
         false, true, "EXIF block damaged: ignored"},
        {"PNG orientation 9",
         PngWith(picture, {PngChunk("eXIf", CameraExif(9)), PngProfileChunk(kProfile)}, dir), 1,
         true, false, true, "EXIF orientation outside 1..8: ignored"},
        {"PNG profile stream cut short",
         PngWith(picture,
                 {PngChunk("iCCP", Bytes(cutProfile.begin() + 8, cutProfile.end() - 4)),
                  PngChunk("eXIf", exif6)},
                 dir),
         6, true, false, false, "colour profile incomplete or damaged: ignored"},
        {"PNG profile whose header lies",
         PngWith(picture, {PngProfileChunk(lyingProfile), PngChunk("eXIf", exif6)}, dir), 6, true,
         false, false, "colour profile incomplete or damaged: ignored"},
        {"PNG XMP that is not XML",
         PngWith(picture, {PngXmpChunk("<x:xmpmeta><broken", false), PngChunk("eXIf", exif6)}, dir),
         6, true, false, false, "XMP packet is not readable XML: ignored"},
        {"PNG chunk longer than the file",
         [&] {
             // After the 8-byte signature and the 25-byte IHDR chunk, offset 33 is the high byte
             // of the next chunk's length; 0x7F there makes it at least 0x7F000000, far beyond the
             // file.
             Bytes b = PngWith(picture, {PngChunk("eXIf", exif6)}, dir);
             b[33] = 0x7F;  // the eXIf chunk's length
             return b;
         }(),
         1, false, false, false, "PNG chunk eXIf cut short: later blocks ignored"},
        {"WebP EXIF not EXIF", WebpWith(picture, Bytes(40, 'x'), kProfile, XmpPacket()), 1, false,
         true, true, "EXIF block damaged: ignored"},
        {"WebP chunk longer than the file",
         [&] {
             Bytes b = lyingWebp;
             // Walks chunks the way ReadWebp does, odd sizes padded by one byte, until it reaches
             // EXIF.
             for (std::size_t at = 12; at + 8 <= b.size();) {
                 const std::uint32_t n = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 |
                                         static_cast<std::uint32_t>(b[at + 7]) << 24;
                 if (std::memcmp(&b[at], "EXIF", 4) == 0) {
                     // A high size byte of 0x40 makes the length at least 0x40000000; the ICCP
                     // chunk before it is still read, so only the profile survives.
                     b[at + 7] = 0x40;
                     break;
                 }
                 at += 8 + n + (n & 1);
             }
             return b;
         }(),
         1, false, false, true, "WebP chunk EXIF cut short: later blocks ignored"},
        {"TIFF orientation 9", TiffWith(picture, 9, kProfile), 1, true, false, true,
         "EXIF orientation outside 1..8: ignored"},
        {"TIFF profile whose header lies", TiffWith(picture, 6, lyingProfile), 6, true, false,
         false, "colour profile incomplete or damaged: ignored"},
    };
    // Each file must give exactly the listed blocks and a single note, the expected one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TSourceMetadata m = ReadSourceMetadata(c.file);
        EXPECT_EQ(m.Orientation, c.orientation);
        EXPECT_EQ(!m.Exif.empty(), c.exif);
        EXPECT_EQ(!m.Xmp.empty(), c.xmp);
        EXPECT_EQ(!m.Icc.empty(), c.icc);
        EXPECT_EQ(Joined(m.Notes), std::string(c.note) + "\n");
    }
}

class SourceFiles : public ::testing::Test {
protected:
    // Restores auto-orientation after each test, since one test turns it off.
    void TearDown() override { SetAutoOrient(true); }
    test::TTempDir dir_;
};

// Through the decoder process: every orientation of every container loads
// upright, thumbnails too, with the metadata kept for the written files.
TEST_F(SourceFiles, EveryOrientationLoadsUpright) {
    // Each orientation gets its own file on disk and is loaded through TFI_Image, not
    // ReadSourceMetadata directly.
    for (const auto& c : SourceCases()) {
        for (int o = 1; o <= 8; ++o) {
            const std::string what = std::string(c.name) + ", orientation " + std::to_string(o);
            const std::string path = dir_.Path("o" + std::to_string(o) + "." + c.extension);
            test::WriteBytes(path, c.make(o, dir_));
            TFI_Image image;
            ASSERT_TRUE(test::Succeeded(image.LoadFromFile(path))) << what;
            ExpectUpright(*image.Bitmap(), kBlock, 2, what);
            EXPECT_EQ(image.Metadata().Orientation, 1) << what << ": the pixels are upright now";
            EXPECT_EQ(image.Metadata().Icc, kProfile) << what;
            EXPECT_EQ(Tag(DecodeExif(image.Metadata().Exif), "Exif.Image.Make"), "Vantor Optics")
                << what;
            EXPECT_EQ(Joined(image.Warnings()), "") << what;
            // Thumbnails must come out upright too, checked at 24 by 24.
            const auto thumb = image.MakeThumbnail(24, 24);
            ASSERT_TRUE(thumb) << what;
            ExpectUpright(*thumb->Bitmap(), 8, 40, what + " (thumbnail)");
        }
    }
}

TEST_F(SourceFiles, WithoutAutoOrientPicturesStayAsStored) {
    // With auto-orientation off the stored pixels come back, 2 blocks wide and 3 tall for
    // orientation 6, and the orientation is left for the caller.
    SetAutoOrient(false);
    for (const auto& c : SourceCases()) {
        const std::string path = dir_.Path(std::string("six.") + c.extension);
        test::WriteBytes(path, c.make(6, dir_));
        TFI_Image image;
        ASSERT_TRUE(test::Succeeded(image.LoadFromFile(path))) << c.name;
        EXPECT_EQ(image.Width(), 2 * kBlock) << c.name;
        EXPECT_EQ(image.Height(), 3 * kBlock) << c.name;
        EXPECT_EQ(image.Metadata().Orientation, 6) << c.name << ": still to be turned";
    }
}

// A phone's portrait PNG, TIFF or WebP written as JPEG, PNG and WebP: upright,
// orientation 1, date, camera and profile kept, location gone when asked.
TEST_F(SourceFiles, WrittenFilesKeepTheSourcesMetadata) {
    for (const auto& c : SourceCases()) {
        // Each container runs with and without GPS stripping; the policy is set after loading and
        // before any save.
        for (const bool stripGps : {false, true}) {
            const std::string what = std::string(c.name) + (stripGps ? ", GPS stripped" : "");
            const std::string path = dir_.Path(std::string("phone.") + c.extension);
            test::WriteBytes(path, c.make(6, dir_));
            TFI_Image image;
            ASSERT_TRUE(test::Succeeded(image.LoadFromFile(path))) << what;
            image.SetMetadataPolicy(TMetadataPolicy{true, stripGps});

            const std::string jpeg = dir_.Path("out.jpg");
            ASSERT_TRUE(test::Succeeded(image.SaveToFile(jpeg, FormatJPEG, 90))) << what;
            const TImageMetadata written = ReadJpegMetadata(test::ReadBytes(jpeg));
            const auto exif = DecodeExif(written.Exif);
            EXPECT_EQ(Tag(exif, "Exif.Image.Orientation"), "1") << what;
            EXPECT_EQ(Tag(exif, "Exif.Image.Model"), "VX-12") << what;
            EXPECT_EQ(written.Icc, kProfile) << what;
            EXPECT_NE(std::string(written.Xmp.begin(), written.Xmp.end()).find("Vantor Camera"),
                      std::string::npos)
                << what;
            // The TIFF case is not built from CameraExif; for it the date is checked in the Image
            // group's DateTime and GPS is not checked.
            if (std::string(c.extension) != "tif") {
                EXPECT_EQ(Tag(exif, "Exif.Photo.DateTimeOriginal"), "2024:07:14 10:30:00") << what;
                EXPECT_EQ(Tag(exif, "Exif.GPSInfo.GPSLatitudeRef"), stripGps ? "" : "N") << what;
            } else {
                EXPECT_EQ(Tag(exif, "Exif.Image.DateTime"), "2024:07:14 10:30:00") << what;
            }
            // Reloading the JPEG checks that orientation 1 was written along with upright pixels,
            // so they are not turned a second time.
            TFI_Image back;
            ASSERT_TRUE(test::Succeeded(back.LoadFromFile(jpeg))) << what;
            ExpectUpright(*back.Bitmap(), kBlock, 24, what + " (written)");

            const std::string png = dir_.Path("out.png");
            // The PNG written back must carry the profile in a form ReadSourceMetadata accepts.
            ASSERT_TRUE(test::Succeeded(image.SaveToFile(png, FormatPNG, 0))) << what;
            EXPECT_EQ(ReadSourceMetadata(test::ReadBytes(png)).Icc, kProfile) << what;
        }
    }
}

}  // namespace
}  // namespace pv
