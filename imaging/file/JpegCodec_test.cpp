/*
 * Tests the JPEG code from four sides: the head reader and its EXIF thumbnail search, the
 * eighth-scale decoder DecodeJpegEighth on files and memory, the segment parser and rewriter
 * TJpegSegments together with TFI_Image's comment read and write, and the header-only reader
 * ReadJpegHeader. Inputs are built byte by byte, or written through FreeImage or libjpeg into
 * temporary directories, and many are then damaged in one chosen spot. Failures are checked by
 * status code and by how their detail text begins. The write tests also check that a refused write
 * leaves the file unchanged and leaves no temporary file behind.
 */
#include "imaging/file/JpegCodec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "imaging/file/FI_Image.h"
#include "testsupport/core/ImageFixtures.h"
#include "testsupport/core/StatusAssert.h"
#include "testsupport/core/TileFixtures.h"

namespace pv {
namespace {

using test::ExifBlock;
using test::TExifFixture;
using test::WithThumbnail;

// Encodes a solid blue picture of w by h pixels, to be embedded in the EXIF block as a thumbnail
// whose frame size can be read back.
std::vector<std::uint8_t> Thumbnail(int w, int h) {
    return test::EncodeJpeg(test::Solid(w, h, Color32(0, 0, 255)));
}

// Builds a 64x48 picture, wraps it with an EXIF block that carries orientation 6 and a 32x24
// thumbnail, and expects the head to report all three, with the thumbnail bytes identical to those
// embedded.
TEST(JpegHead, ReadsSizeOrientationAndThumbnail) {
    const std::vector<std::uint8_t> main =
        test::EncodeJpeg(test::Solid(64, 48, Color32(255, 0, 0)));
    TExifFixture exif;
    exif.Orientation = 6;
    exif.Thumbnail = Thumbnail(32, 24);
    const std::vector<std::uint8_t> file = test::JpegWithExif(main, ExifBlock(exif));
    TJpegHead head;
    const TStatus read = ReadJpegHead(file, head);
    ASSERT_TRUE(read.Ok()) << read.Detail;
    EXPECT_EQ(head.Width, 64u);
    EXPECT_EQ(head.Height, 48u);
    EXPECT_EQ(head.Orientation, 6);
    ASSERT_EQ(head.Thumbnail().size(), exif.Thumbnail.size());
    EXPECT_TRUE(std::equal(exif.Thumbnail.begin(), exif.Thumbnail.end(), head.Thumbnail().begin()));
    std::uint32_t w = 0, h = 0;
    // Reads the frame size of the extracted thumbnail itself, so the test shows that the returned
    // bytes are a decodable JPEG and not merely of the right length.
    ASSERT_TRUE(JpegFrameSize(head.Thumbnail(), w, h));
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 24u);
}

// APP2 chunks of a colour profile, seq/count as given, put after the SOI.
std::vector<std::uint8_t> WithProfileChunks(
    std::vector<std::uint8_t> jpeg,
    const std::vector<std::tuple<int, int, std::vector<std::uint8_t>>>& chunks) {
    // The sequence and count bytes are written exactly as the case gives them, so duplicated,
    // missing and mismatched chunks can be built on purpose.
    std::vector<std::uint8_t> segments;
    for (const auto& [sequence, count, data] : chunks) {
        // The length field counts itself (2), the 12-byte signature with its terminating NUL, the
        // sequence and count bytes (2 more, 14 in all), and the data; for a 200-byte chunk that is
        // 216.
        const std::size_t length = 2 + 14 + data.size();
        const std::uint8_t head[] = {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length)};
        segments.insert(segments.end(), head, head + 4);
        const char* signature = "ICC_PROFILE";
        // Copies 12 bytes so that the NUL after "ICC_PROFILE" is included, as the signature
        // requires.
        segments.insert(segments.end(), signature, signature + 12);
        segments.push_back(static_cast<std::uint8_t>(sequence));
        segments.push_back(static_cast<std::uint8_t>(count));
        segments.insert(segments.end(), data.begin(), data.end());
    }
    // Inserting at offset 2 puts the chunks straight after the SOI marker and before every segment
    // the encoder wrote.
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

TEST(JpegHead, JoinsTheColourProfileOnlyWhenWhole) {
    // The byte pattern i * 7 makes every chunk distinct, so a join in the wrong order would not
    // compare equal to the profile.
    std::vector<std::uint8_t> profile(300);
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7);
    // Sets the first four bytes to 300 in big-endian order, matching the profile's real length,
    // the way a profile header records its own size.
    profile[0] = profile[1] = 0;
    profile[2] = 300 >> 8;
    profile[3] = 300 & 255;
    // Splits the 300 bytes into 200 and 100, so a complete profile needs two chunks.
    const std::vector<std::uint8_t> a(profile.begin(), profile.begin() + 200),
        b(profile.begin() + 200, profile.end());
    const std::vector<std::uint8_t> jpeg = test::EncodeJpeg(test::Solid(16, 16, Color32(9, 9, 9)));
    struct Case {
        const char* name;
        std::vector<std::tuple<int, int, std::vector<std::uint8_t>>> chunks;
        bool whole;
    };
    const Case cases[] = {
        {"in order", {{1, 2, a}, {2, 2, b}}, true},
        {"out of order", {{2, 2, b}, {1, 2, a}}, true},
        {"one missing", {{1, 2, a}}, false},
        {"one twice", {{1, 2, a}, {1, 2, a}}, false},
        {"counts differ", {{1, 2, a}, {2, 3, b}}, false},
        {"cut short", {{1, 2, a}, {2, 2, {b.begin(), b.end() - 1}}}, false},
    };
    for (const Case& c : cases) {
        TJpegHead head;
        // The head must still read in every case: a broken profile only makes Profile empty, and
        // the frame size is still found.
        ASSERT_TRUE(ReadJpegHead(WithProfileChunks(jpeg, c.chunks), head).Ok()) << c.name;
        EXPECT_EQ(head.Profile == profile, c.whole) << c.name;
        if (!c.whole) {
            EXPECT_TRUE(head.Profile.empty()) << c.name;
        }
        EXPECT_EQ(head.Width, 16u) << c.name;
    }
}

// Every case must fail with CannotRead, with a detail that begins with "cannot read: ", and must
// leave Width at 0, so a failed read never reports a partial size.
TEST(JpegHead, RefusesWhatIsNotAWholeHead) {
    const std::vector<std::uint8_t> main = test::EncodeJpeg(test::Solid(16, 16, Color32(9, 9, 9)));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}},
        {"SOI alone", {0xFF, 0xD8}},
        {"cut inside a segment length", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}},
        {"segment length below 2", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xC0}},
        {"scan before any frame header", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}},
        {"garbage instead of a marker", {0xFF, 0xD8, 0x12, 0x34}},
    };
    // Cut before the frame header: the head ends within the quantisation tables.
    cases.push_back({"cut before the frame header", {main.begin(), main.begin() + 30}});
    for (const Case& c : cases) {
        TJpegHead head;
        const TStatus read = ReadJpegHead(c.bytes, head);
        EXPECT_EQ(read.Code, TStatusCode::CannotRead) << c.name;
        // rfind(prefix, 0) == 0 tests that Detail starts with the prefix.
        EXPECT_EQ(read.Detail.rfind("cannot read: ", 0), 0u) << c.name << ": " << read.Detail;
        EXPECT_EQ(head.Width, 0u) << c.name;
    }
}

// Damages one offset or length in the TIFF block at a time, or cuts the block, and expects
// FindExifThumbnail to refuse the thumbnail rather than point outside the block or at the wrong
// bytes.
TEST(JpegHead, TrustsNoOffsetOfTheExifBlock) {
    const std::vector<std::uint8_t> thumb = Thumbnail(16, 12);
    // The size of an undamaged block; the damage cases use it to place offsets just at or past the
    // end.
    const std::size_t size = ExifBlock(WithThumbnail(thumb)).size();
    struct Case {
        const char* name;
        std::function<void(TExifFixture&)> damage;
        std::function<void(std::vector<std::uint8_t>&)> cut;
        bool found;
    };
    const std::uint32_t total = static_cast<std::uint32_t>(size);
    const Case cases[] = {
        {"whole", {}, {}, true},
        {"no IFD1", [](TExifFixture& e) { e.SecondDirectory = 0; }, {}, false},
        {"IFD1 past the block",
         [&](TExifFixture& e) { e.SecondDirectory = total + 10; },
         {},
         false},
        {"IFD1 is IFD0", [](TExifFixture& e) { e.SecondDirectory = 8; }, {}, false},
        {"IFD1 at the last byte",
         [&](TExifFixture& e) { e.SecondDirectory = total - 1; },
         {},
         false},
        {"IFD1 offset wraps", [](TExifFixture& e) { e.SecondDirectory = 0xFFFFFFF0u; }, {}, false},
        {"thumbnail offset past the block",
         [&](TExifFixture& e) { e.ThumbnailOffset = total; },
         {},
         false},
        {"thumbnail offset wraps",
         [](TExifFixture& e) { e.ThumbnailOffset = 0xFFFFFFFFu; },
         {},
         false},
        {"thumbnail length past the block",
         [&](TExifFixture& e) { e.ThumbnailLength = static_cast<std::uint32_t>(thumb.size() + 1); },
         {},
         false},
        {"thumbnail length wraps",
         [](TExifFixture& e) { e.ThumbnailLength = 0xFFFFFFFFu; },
         {},
         false},
        {"thumbnail offset inside the header",
         [](TExifFixture& e) { e.ThumbnailOffset = 4; },
         {},
         false},
        {"thumbnail not at a JPEG", [](TExifFixture& e) { e.ThumbnailOffset = 8; }, {}, false},
        {"block cut inside IFD1", {}, [](std::vector<std::uint8_t>& b) { b.resize(30); }, false},
        {"block cut inside the thumbnail",
         {},
         [](std::vector<std::uint8_t>& b) { b.erase(b.end() - 5, b.end()); },
         false},
        {"big-endian mark on a little-endian block",
         {},
         [](std::vector<std::uint8_t>& b) { b[0] = b[1] = 'M'; },
         false},
    };
    for (const Case& c : cases) {
        TExifFixture exif;
        exif.Thumbnail = thumb;
        if (c.damage) c.damage(exif);
        std::vector<std::uint8_t> tiff = ExifBlock(exif);
        if (c.cut) c.cut(tiff);
        // Both outputs start at 1, so the test can see that a refusal sets length back to 0
        // instead of leaving the old value.
        std::size_t offset = 1, length = 1;
        EXPECT_EQ(FindExifThumbnail(tiff, offset, length), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(length, thumb.size()) << c.name;
            // On success the range must fit inside the block, so a caller can copy it without
            // further checks.
            ASSERT_LE(offset + length, tiff.size()) << c.name;
        } else {
            EXPECT_EQ(length, 0u) << c.name;
        }
    }
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

using test::TTempDir;

// Writes a w by h JPEG of one colour at quality 95 and returns its path; RGBQUAD stores blue,
// green, red, then a reserved byte.
std::string WriteUniform(const TTempDir& dir, const std::string& name, int w, int h, TColor32 c) {
    FIBITMAP* dib = FreeImage_Allocate(w, h, 24);
    RGBQUAD q{BlueOf(c), GreenOf(c), RedOf(c), 0};
    FreeImage_FillBackground(dib, &q);
    const std::string path = dir.Path(name);
    EXPECT_TRUE(test::SaveAndFree(dib, FIF_JPEG, path, 95));
    return path;
}

// A CMYK JPEG as Adobe applications write it: inverted inks, with the Adobe
// marker unless told otherwise.
std::string WriteCmyk(const TTempDir& dir, int w, int h, const JSAMPLE ink[4],
                      bool adobeMarker = true) {
    // Each call writes the same name, so a later call in the same directory replaces the earlier
    // file.
    const std::string path = dir.Path("cmyk.jpg");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 4;
    // in_color_space must be set before jpeg_set_defaults, because the defaults are chosen from
    // it.
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    // Set after jpeg_set_defaults, which for CMYK input would turn the Adobe marker back on.
    c.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    // Each stored value is 255 - ink, so an ink of 255 is written as 0, in the inverted form
    // described above.
    std::vector<JSAMPLE> row(std::size_t(w) * 4);
    for (int x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k)
            row[std::size_t(x) * 4 + k] = static_cast<JSAMPLE>(255 - ink[k]);
    // All rows are the same, so one buffer is written once per scanline until next_scanline
    // reaches the height.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return path;
}

// Checks that every pixel is opaque and within tolerance of c in each channel; the ASSERTs stop at
// the first bad pixel, so a broken image reports one position and not thousands.
void ExpectUniform(const TBitmap32& b, TColor32 c, int tolerance) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const TColor32 p = b.Pixel(x, y);
            ASSERT_EQ(AlphaOf(p), 255);
            ASSERT_NEAR(RedOf(p), RedOf(c), tolerance) << x << "," << y;
            ASSERT_NEAR(GreenOf(p), GreenOf(c), tolerance) << x << "," << y;
            ASSERT_NEAR(BlueOf(p), BlueOf(c), tolerance) << x << "," << y;
        }
}

// Each side is divided by 8 and rounded up: 65x49 gives 9x7 (8.125 and 6.125 rounded up), 7x300
// gives 1x38, and 1x1 stays 1x1, so no side ever becomes 0.
TEST(JpegScaled, EachSideIsAnEighthRoundedUp) {
    struct Case {
        int w, h, ew, eh;
    } cases[] = {
        {64, 48, 8, 6}, {65, 49, 9, 7}, {1, 1, 1, 1}, {7, 300, 1, 38}, {4000, 3000, 500, 375}};
    TTempDir dir;
    for (const auto& c : cases) {
        // The same file name is rewritten for each case; a tolerance of 4 allows for JPEG loss at
        // quality 95.
        const std::string path = WriteUniform(dir, "u.jpg", c.w, c.h, 0xFF3366CCu);
        TBitmap32 out;
        const TStatus decoded = DecodeJpegEighth(path, out);
        ASSERT_TRUE(decoded.Ok()) << decoded.Detail;
        EXPECT_EQ(out.Width(), c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(out.Height(), c.eh) << c.w << "x" << c.h;
        ExpectUniform(out, 0xFF3366CCu, 4);
    }
}

TEST(JpegScaled, GreyAndCmykFilesGiveOpaqueColour) {
    TTempDir dir;
    FIBITMAP* grey = FreeImage_Allocate(40, 24, 8);
    RGBQUAD* pal = FreeImage_GetPalette(grey);
    // The palette is a grey ramp, so index 90 is the grey level 90 in the saved 8-bit file.
    for (int i = 0; i < 256; ++i) pal[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    const RGBQUAD level{90, 90, 90, 0};
    FreeImage_FillBackground(grey, &level);
    ASSERT_TRUE(test::SaveAndFree(grey, FIF_JPEG, dir.Path("grey.jpg"), 95));
    TBitmap32 out;
    ASSERT_TRUE(DecodeJpegEighth(dir.Path("grey.jpg"), out).Ok());
    // A 40-pixel width divided by 8 gives 5.
    EXPECT_EQ(out.Width(), 5);
    ExpectUniform(out, Color32(90, 90, 90), 2);

    // Inks in C, M, Y, K order: full magenta and yellow with no cyan or black is red; 32x16 scales
    // to 4x2.
    const JSAMPLE red[4] = {0, 255, 255, 0};
    ASSERT_TRUE(DecodeJpegEighth(WriteCmyk(dir, 32, 16, red), out).Ok());
    EXPECT_EQ(out.Width(), 4);
    EXPECT_EQ(out.Height(), 2);
    ExpectUniform(out, Color32(255, 0, 0), 3);
}

// Checks that scaling keeps the picture's orientation: row 0 is the top, so a flip in either
// direction would break one of the two comparisons.
TEST(JpegScaled, ScaledPictureFollowsTheImage) {
    TTempDir dir;
    const std::string path = dir.Path("photo.jpg");
    ASSERT_TRUE(test::SaveAndFree(test::PhotoDib(64, 64), FIF_JPEG, path, 90));
    TBitmap32 out;
    ASSERT_TRUE(DecodeJpegEighth(path, out).Ok());
    ASSERT_EQ(out.Width(), 8);
    // The picture's red grows to the right and its green upwards.
    EXPECT_GT(RedOf(out.Pixel(7, 0)), RedOf(out.Pixel(0, 0)) + 100);
    EXPECT_GT(GreenOf(out.Pixel(0, 0)), GreenOf(out.Pixel(0, 7)) + 100);
}

TEST(JpegScaled, BadFilesFailWithAnEmptyBuffer) {
    TTempDir dir;
    // One valid file supplies the bytes that the damaged cases are cut from.
    const auto jpeg = test::ReadBytes(test::WriteJpeg(dir, "good.jpg", 64, 48));
    ASSERT_TRUE(test::SaveAndFree(test::PatternDib(8, 8), FIF_PNG, dir.Path("image.png")));
    // A header claiming 65000 x 65000: the frame size lies in the SOF0 segment.
    auto huge = jpeg;
    // Searches for the SOF0 marker; i + 9 < size keeps every byte up to i + 8 in range.
    for (std::size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // In SOF0, after the marker and the 2-byte length, comes the 1-byte precision; then
            // bytes 5-6 hold the height and 7-8 the width, each set to 0xFDE8 = 65000.
            huge[i + 5] = huge[i + 7] = 0xFD;
            huge[i + 6] = huge[i + 8] = 0xE8;
            break;
        }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty.jpg", {}},
        {"text.jpg", {'h', 'e', 'l', 'l', 'o'}},
        {"cut.jpg", {jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3}},
        {"header.jpg", {jpeg.begin(), jpeg.begin() + 300}},
        {"huge.jpg", huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteBytes(dir.Path(c.name), c.bytes);
        // Starts at 3x3, so the test shows that failure empties the buffer and does not keep old
        // pixels.
        TBitmap32 out(3, 3);
        const TStatus decoded = DecodeJpegEighth(dir.Path(c.name), out);
        EXPECT_TRUE(out.Empty());
        // Only the huge frame gives ImageTooLarge, with both sides in the detail; every other
        // damage gives CannotRead.
        const bool tooLarge = c.bytes == huge;
        EXPECT_EQ(decoded.Code, tooLarge ? TStatusCode::ImageTooLarge : TStatusCode::CannotRead);
        const char* reason = tooLarge ? "image too large (65000 × 65000)" : "cannot read";
        EXPECT_EQ(decoded.Detail.rfind(reason, 0), 0u) << decoded.Detail;
    }
    TBitmap32 out;
    // A PNG under any name and a missing file must both fail as CannotRead, like bad JPEG data.
    EXPECT_EQ(DecodeJpegEighth(dir.Path("image.png"), out).Code, TStatusCode::CannotRead);
    EXPECT_EQ(DecodeJpegEighth(dir.Path("missing.jpg"), out).Code, TStatusCode::CannotRead);
    EXPECT_TRUE(DecodeJpegEighth(dir.Path("good.jpg"), out).Ok());
}

// A progressive colour JPEG sent as one DC scan and one scan per AC
// coefficient and component: 190 scans, all valid.
std::string WriteManyScans(const TTempDir& dir) {
    const std::string path = dir.Path("scans.jpg");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = 32;
    c.image_height = 32;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    std::vector<jpeg_scan_info> scans;
    // The DC scan covers all three components (Ss = Se = 0); each later scan sends one AC
    // coefficient k of one component, giving 1 + 63 * 3 = 190 scans.
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k)
        for (int comp = 0; comp < 3; ++comp) scans.push_back({1, {comp, 0, 0, 0}, k, k, 0, 0});
    // A scan script with spectral ranges makes libjpeg write a progressive file; scans must stay
    // alive until compression finishes, which it does before this function returns.
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(32 * 3, 128);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return path;
}

// 190 scans are over the decoder's limit, which the expected detail gives as 100.
TEST(JpegScaled, EndlessProgressiveFilesAreRefused) {
    TTempDir dir;
    TBitmap32 out;
    const TStatus decoded = DecodeJpegEighth(WriteManyScans(dir), out);
    EXPECT_EQ(decoded.Code, TStatusCode::CannotRead);
    EXPECT_EQ(decoded.Detail, "cannot read: more than 100 progressive scans");
    EXPECT_TRUE(out.Empty());
}

// The memory entry point must give the same pixels as the file one, and must keep to the same
// rules for cut data, null input and size limits.
TEST(JpegScaled, MemoryGivesTheSamePictureAsTheFile) {
    TTempDir dir;
    const std::string path = test::WriteJpeg(dir, "p.jpg", 48, 40);
    const auto bytes = test::ReadBytes(path);
    TBitmap32 fromFile, fromMemory;
    ASSERT_TRUE(DecodeJpegEighth(path, fromFile).Ok());
    ASSERT_TRUE(DecodeJpegEighth(bytes.data(), bytes.size(), fromMemory).Ok());
    EXPECT_EQ(fromMemory, fromFile);
    // Dropping the last 40 bytes cuts into the scan data, which must fail and empty the buffer.
    EXPECT_EQ(DecodeJpegEighth(bytes.data(), bytes.size() - 40, fromMemory).Code,
              TStatusCode::CannotRead);
    EXPECT_TRUE(fromMemory.Empty());
    EXPECT_EQ(DecodeJpegEighth(nullptr, 0, fromMemory).Code, TStatusCode::CannotRead);
    TImageLimits small;
    // 48 x 40 = 1920 pixels, more than the limit of 100, so the limit applies even to a small
    // picture, with both sides in the detail.
    small.MaxPixels = 100;
    const TStatus tooLarge = DecodeJpegEighth(bytes.data(), bytes.size(), fromMemory, small);
    EXPECT_EQ(tooLarge.Code, TStatusCode::ImageTooLarge);
    EXPECT_EQ(tooLarge.Detail, "image too large (48 × 40)");
}

// The full-size decoder's pixel (x, y) of a 24-bit or 8-bit result.
struct TFullDecode {
    // The decoder's result, whose Status and Ok() the tests read after decoding.
    TJpegResult Result;
    // Pixel storage that the callback in DecodeFull sizes and hands to the decoder.
    std::vector<std::uint8_t> Bits;
    std::size_t Pitch = 0;
    // Rows are stored bottom-up, so row y of the picture is Height - 1 - y in memory; each pixel
    // is 3 bytes in blue, green, red order.
    TColor32 Pixel(int x, int y) const {
        const std::uint8_t* p =
            Bits.data() + std::size_t(Result.Height - 1 - y) * Pitch + std::size_t(x) * 3;
        return Color32(p[2], p[1], p[0]);
    }
};

// Runs the full-size decoder on bytes with a callback that allocates the output once the size and
// bit depth are known.
TFullDecode DecodeFull(const std::vector<std::uint8_t>& bytes) {
    TFullDecode d;
    d.Result =
        DecodeJpegMemory(bytes.data(), bytes.size(), [&](int w, int h, int bpp, TJpegRows& rows) {
            // Rounds each row up to a multiple of 4 bytes: w = 10 at 24 bits gives 30 bytes, and
            // (30 + 3) & ~3 = 32.
            d.Pitch = (std::size_t(w) * std::size_t(bpp) / 8 + 3) & ~std::size_t{3};
            d.Bits.assign(d.Pitch * std::size_t(h), 0);
            rows.bits = d.Bits.data();
            rows.pitch = d.Pitch;
            // Returning true accepts the size and lets the decoder write rows into the buffer.
            return true;
        });
    return d;
}

// Both decoders judge damage alike: what one refuses the other refuses too,
// and a warning about damaged data never gives a picture.
TEST(JpegScaled, DamagedDataIsJudgedAsTheFullDecoderJudgesIt) {
    TTempDir dir;
    const auto jpeg = test::ReadBytes(test::WriteJpeg(dir, "good.jpg", 96, 80));
    // Start of the entropy-coded data: after the SOS segment.
    std::size_t scan = 0;
    // The SOS length field counts its own two bytes, so marker offset + 2 + length is the first
    // byte of entropy-coded data.
    for (std::size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            scan = i + 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
            break;
        }
    ASSERT_GT(scan, 0u);
    // Halfway between the start of the scan data and the final EOI marker, so the damage lands
    // inside compressed data.
    const std::size_t middle = scan + (jpeg.size() - 2 - scan) / 2;
    auto withMarker = jpeg;  // a marker in the middle of the scan data
    withMarker[middle] = 0xFF;
    // FF D3 is a restart marker, placed where the data does not expect one.
    withMarker[middle + 1] = 0xD3;
    auto noEnd = jpeg;  // the end-of-image marker missing
    noEnd.resize(noEnd.size() - 2);
    auto cut = jpeg;
    cut.resize(middle);
    auto stray = jpeg;  // stray bytes before the end marker: harmless
    stray.insert(stray.end() - 2, {0x00, 0x11, 0x22});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"good", jpeg, true},
        {"marker inside the scan", withMarker, false},
        {"no end marker", noEnd, false},
        {"cut in the middle", cut, false},
        {"stray bytes before the end", stray, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap32 eighth;
        const TStatus eighthStatus = DecodeJpegEighth(c.bytes.data(), c.bytes.size(), eighth);
        const TFullDecode full = DecodeFull(c.bytes);
        // Both decoders must agree with the expected verdict, and a failure must be CannotRead in
        // both.
        EXPECT_EQ(eighthStatus.Ok(), c.ok) << eighthStatus.Detail;
        EXPECT_EQ(full.Result.Ok(), c.ok) << full.Result.Status.Detail;
        EXPECT_EQ(eighth.Empty(), !c.ok);
        if (!c.ok) {
            EXPECT_EQ(eighthStatus.Code, TStatusCode::CannotRead);
            EXPECT_EQ(full.Result.Status.Code, TStatusCode::CannotRead);
            EXPECT_EQ(eighthStatus.Detail.rfind("cannot read: ", 0), 0u) << eighthStatus.Detail;
        }
    }
}

// CMYK inks become the same colour in the thumbnail as in the full picture,
// whether or not the file carries the Adobe marker.
TEST(JpegScaled, CmykColoursMatchTheFullPicture) {
    // Three ink sets, each tried with and without the Adobe marker, compared to the full decoder's
    // pixel (5, 5) within 2.
    const JSAMPLE inks[][4] = {{0, 255, 255, 0}, {30, 90, 200, 40}, {128, 0, 64, 10}};
    for (const bool adobe : {true, false}) {
        for (const auto& ink : inks) {
            SCOPED_TRACE(adobe ? "Adobe marker" : "no Adobe marker");
            // A new directory each time, because WriteCmyk always uses the same file name.
            TTempDir dir;
            const auto bytes = test::ReadBytes(WriteCmyk(dir, 32, 16, ink, adobe));
            const TFullDecode full = DecodeFull(bytes);
            ASSERT_TRUE(full.Result.Ok()) << full.Result.Status.Detail;
            TBitmap32 eighth;
            ASSERT_TRUE(DecodeJpegEighth(bytes.data(), bytes.size(), eighth).Ok());
            ExpectUniform(eighth, full.Pixel(5, 5), 2);
        }
    }
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TTempDir;

// Builds one marker segment: FF, marker, 2-byte big-endian length counting the payload plus the
// length itself, then the payload; "ICC_PROFILE" (11 bytes) gives length 13 and 15 bytes in all.
Bytes Segment(std::uint8_t marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    Bytes s(payload.size() + 4);
    s[0] = 0xFF;
    s[1] = marker;
    s[2] = std::uint8_t(length >> 8);
    s[3] = std::uint8_t(length);
    std::copy(payload.begin(), payload.end(), s.begin() + 4);
    return s;
}

// Concatenates the parts in order, so each test file reads as a list of segments.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes SOI = {0xFF, 0xD8};
// Given with an explicit length because the payload holds NUL bytes, which a plain C string would
// stop at.
const Bytes APP0 = Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
const Bytes APP1 = Segment(0xE1, std::string("Exif\0\0MM", 8));
const Bytes APP2 = Segment(0xE2, "ICC_PROFILE");
const Bytes APP13 = Segment(0xED, "Photoshop 3.0");
const Bytes DQT = Segment(0xDB, std::string(65, '\x10'));
const Bytes SOS = Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
// Entropy-coded data with a stuffed byte and a restart marker, then EOI.
const Bytes DATA = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9};
// The JFIF segment that the rewriter is expected to insert when a file has no header segment; the
// case list calls it 300 dpi.
const Bytes JFIF300 = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                       0x01, 0x02, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00};

// Parses a file, optionally replaces its comment, and composes it again; nullptr leaves the file's
// own comment, and a failed step is reported by EXPECT while whatever was composed is still
// returned.
Bytes Compose(const Bytes& file, const char* comment) {
    TJpegSegments s;
    EXPECT_TRUE(s.Parse(file).Ok());
    if (comment) s.SetComment(comment);
    Bytes out;
    EXPECT_TRUE(s.Compose(out).Ok());
    return out;
}

// Parsing stops at the first SOS: the list holds APP0, DQT and SOS, with DATA left out; Offset 2
// is just past SOI, and Size covers the whole segment including the marker.
TEST(JpegSegments, ParsesUpToTheFirstScan) {
    const Bytes file = Join({SOI, APP0, DQT, SOS, DATA});
    std::vector<TJpegSegment> segments;
    ASSERT_TRUE(ParseJpegSegments(file, segments));
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].Marker, 0xE0);
    EXPECT_EQ(segments[0].Offset, 2u);
    EXPECT_EQ(segments[0].Size, APP0.size());
    EXPECT_EQ(segments[2].Marker, MarkerSOS);
}

// Pins down the layout of a rewritten file: EXIF replaces JFIF, the comment goes after the APP0,
// APP1 or APP13 segments and before the rest, a comment anywhere else is moved, and fill bytes are
// dropped.
TEST(JpegSegments, SegmentOrderOfTheRewrittenFile) {
    const Bytes COM_OLD = Segment(0xFE, "old");
    const Bytes COM_NEW = Segment(0xFE, "new text");
    struct Case {
        const char* what;
        Bytes in;
        const char* comment;
        Bytes out;
    } cases[] = {
        {"library file: JFIF then tables", Join({SOI, APP0, DQT, SOS, DATA}), "new text",
         Join({SOI, APP0, COM_NEW, DQT, SOS, DATA})},
        {"EXIF wins over JFIF, IPTC follows",
         Join({SOI, APP0, APP1, APP13, COM_OLD, DQT, SOS, DATA}), "new text",
         Join({SOI, APP1, APP13, COM_NEW, DQT, SOS, DATA})},
        {"no header gets a 300 dpi JFIF", Join({SOI, DQT, SOS, DATA}), "new text",
         Join({SOI, JFIF300, COM_NEW, DQT, SOS, DATA})},
        {"a comment further on is replaced too", Join({SOI, APP1, APP2, COM_OLD, DQT, SOS, DATA}),
         "new text", Join({SOI, APP1, COM_NEW, APP2, DQT, SOS, DATA})},
        {"no comment set keeps the file's", Join({SOI, APP0, COM_OLD, DQT, SOS, DATA}), nullptr,
         Join({SOI, APP0, COM_OLD, DQT, SOS, DATA})},
        {"empty comment removes it", Join({SOI, APP0, COM_OLD, DQT, SOS, DATA}), "",
         Join({SOI, APP0, DQT, SOS, DATA})},
        {"fill bytes before a marker are dropped", Join({SOI, {0xFF, 0xFF}, APP0, DQT, SOS, DATA}),
         "new text", Join({SOI, APP0, COM_NEW, DQT, SOS, DATA})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Compose(c.in, c.comment), c.out);
    }
}

// Every malformed file must fail in both parsers with the same exact detail, and a TJpegSegments
// whose parse failed must refuse to compose.
TEST(JpegSegments, MalformedStructuresAreRefused) {
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"no SOI", Join({APP0, DQT, SOS, DATA})},
        {"stray byte between segments", Join({SOI, APP0, {0x00}, DQT, SOS, DATA})},
        {"length past the end", Join({SOI, {0xFF, 0xE0, 0x40, 0x00, 'J'}})},
        {"length below 2", Join({SOI, {0xFF, 0xE0, 0x00, 0x01}, DQT, SOS, DATA})},
        {"EOI before any scan", Join({SOI, APP0, {0xFF, 0xD9}})},
        {"restart marker in the header", Join({SOI, {0xFF, 0xD3}, DQT, SOS, DATA})},
        {"second SOI", Join({SOI, SOI, DQT, SOS, DATA})},
        {"no scan", Join({SOI, APP0, DQT})},
        {"only fill bytes", Join({SOI, {0xFF, 0xFF, 0xFF}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TJpegSegment> segments;
        EXPECT_FALSE(ParseJpegSegments(c.file, segments));
        TJpegSegments s;
        const TStatus parsed = s.Parse(c.file);
        EXPECT_EQ(parsed.Code, TStatusCode::CannotRead);
        EXPECT_EQ(parsed.Detail, "not a well-formed JPEG file");
        Bytes out;
        EXPECT_EQ(s.Compose(out).Code, TStatusCode::CannotWrite);
    }
}

// 65533 bytes of text plus the 2-byte length field gives 65535, the largest value the field holds;
// one more byte is refused.
TEST(JpegSegments, CommentTooLongForOneSegmentIsRefused) {
    TJpegSegments s;
    ASSERT_TRUE(s.Parse(Join({SOI, APP0, DQT, SOS, DATA})).Ok());
    Bytes out;
    s.SetComment(std::string(MaxJpegCommentBytes + 1, 'x'));
    const TStatus tooLong = s.Compose(out);
    EXPECT_EQ(tooLong.Code, TStatusCode::CannotWrite);
    EXPECT_EQ(tooLong.Detail, "comment longer than 65533 bytes");
    s.SetComment(std::string(MaxJpegCommentBytes, 'x'));
    ASSERT_TRUE(s.Compose(out).Ok());
    // The comment segment starts just after SOI (2) and APP0, and its length bytes sit 2 and 3
    // bytes in; both are FF, giving 65535.
    EXPECT_EQ(out[2 + APP0.size() + 2], 0xFF);
    EXPECT_EQ(out[2 + APP0.size() + 3], 0xFF);
}

TEST(JpegComment, WrittenThenReadBackWithDataUntouched) {
    TTempDir dir;
    const std::string path = test::WriteJpeg(dir, "photo.jpg", 32, 24);
    const Bytes original = test::ReadBytes(path);
    ASSERT_EQ(original[3], 0xE0);  // the library starts with its JFIF header
    // The end of APP0: 2 bytes of SOI, 2 of marker, then the length, which counts its own 2 bytes.
    const std::size_t app0End = 4 + (original[4] << 8 | original[5]);

    TFI_Image img;
    ASSERT_TRUE(test::Succeeded(img.LoadFromFile(path)));
    EXPECT_EQ(img.ReadComment(), "");
    // 15 bytes in all; the CR LF must come back unchanged.
    const std::string text = "Vacances 2026\r\n";  // 13 characters and CR LF
    img.SetComment(text);
    ASSERT_TRUE(test::Succeeded(img.WriteComment(path)));

    const Bytes written = test::ReadBytes(path);
    // The new comment is inserted just after APP0 and every other byte of the file stays the same.
    const Bytes expected =
        Join({Bytes(original.begin(), original.begin() + app0End), Segment(0xFE, text),
              Bytes(original.begin() + app0End, original.end())});
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written[app0End + 3], 17);  // length field: 15 bytes of text + 2

    TFI_Image other;
    // ReadComment(path) works without loading the picture, and also keeps the text for Comment().
    EXPECT_EQ(other.ReadComment(path), text);
    EXPECT_EQ(other.Comment(), text);
    EXPECT_TRUE(test::Succeeded(other.LoadFromFile(path)));
    // Only the photo remains, so the write left no temporary file.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"photo.jpg"});
}

TEST(JpegComment, ReplacesTheExistingCommentAndKeepsTheFileMode) {
    TTempDir dir;
    const std::string path = test::WriteJpeg(dir, "photo.jpg", 16, 16);
    // A mode other than the usual default, so that keeping it can be told apart from a file made
    // anew.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    for (const char* text : {"first", "second, longer comment"}) {
        TFI_Image img;
        // A comment write requires a read first; see WriteNeedsAReadFirstAndAFittingComment.
        img.ReadComment(path);
        img.SetComment(text);
        ASSERT_TRUE(test::Succeeded(img.WriteComment(path)));
    }
    TJpegSegments s;
    ASSERT_TRUE(s.ParseFile(path).Ok());
    EXPECT_EQ(s.FileComment(), "second, longer comment");
    std::vector<TJpegSegment> segments;
    ASSERT_TRUE(ParseJpegSegments(test::ReadBytes(path), segments));
    int comments = 0;
    // The second write replaced the first comment and did not add another.
    for (const auto& seg : segments) comments += seg.Marker == MarkerCOM;
    EXPECT_EQ(comments, 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(JpegComment, UncleanFilesAreLeftByteForByte) {
    TTempDir dir;
    const Bytes good = test::ReadBytes(test::WriteJpeg(dir, "good.jpg", 16, 16));
    Bytes garbled = good;
    // 4 + APP0 length is where the FF of the next marker must be; a 0 there breaks the structure.
    garbled[4 + (good[4] << 8 | good[5])] = 0x00;  // where the next marker belongs
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"garbled.jpg", garbled},
        {"cut.jpg", Bytes(good.begin(), good.begin() + 10)},
        {"text.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}},
        {"empty.jpg", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(c.name);
        test::WriteBytes(path, c.bytes);
        TFI_Image img;
        EXPECT_EQ(img.ReadComment(path), "");
        img.SetComment("a comment");
        const TStatus written = img.WriteComment(path);
        // A file that cannot be parsed fails as CannotRead and is left as it was.
        EXPECT_EQ(written.Code, TStatusCode::CannotRead);
        EXPECT_FALSE(written.Detail.empty());
        EXPECT_EQ(test::ReadBytes(path), c.bytes);
    }
    // Five files: good.jpg and the four cases, with nothing else.
    EXPECT_EQ(dir.List().size(), 5u);  // no temporary file left behind
}

TEST(JpegComment, WriteNeedsAReadFirstAndAFittingComment) {
    TTempDir dir;
    const std::string path = test::WriteJpeg(dir, "photo.jpg", 16, 16);
    const Bytes before = test::ReadBytes(path);
    TFI_Image img;
    img.SetComment("text");
    EXPECT_FALSE(img.WriteComment(path).Ok());
    img.ReadComment(path);
    img.SetComment(std::string(MaxJpegCommentBytes + 1, 'x'));
    EXPECT_FALSE(img.WriteComment(path).Ok());
    EXPECT_EQ(test::ReadBytes(path), before);
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// Bytes this process has read through system calls so far.
std::uint64_t BytesReadSoFar() {
    // Linux reports the bytes read through read-like system calls as the "rchar:" line of
    // /proc/self/io; 0 is returned if that line is not found.
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    return 0;
}

// The comment reader stops where the first scan starts: it reads what the
// whole-file reader parses up to there, and not the compressed data.
TEST(JpegHeader, ReadingStopsAtTheStartOfScan) {
    TTempDir dir;
    Bytes good = test::ReadBytes(test::WriteJpeg(dir, "good.jpg", 16, 16));
    // An 8-byte comment segment ("hello" plus a length of 7) right after SOI, which every reader
    // must find.
    good.insert(good.begin() + 2, {0xFF, 0xFE, 0x00, 0x07, 'h', 'e', 'l', 'l', 'o'});
    std::vector<TJpegSegment> segments;
    ASSERT_TRUE(ParseJpegSegments(good, segments));
    // The header ends after the SOS segment, the last one the parser lists.
    const std::size_t headerEnd = segments.back().Offset + segments.back().Size;
    Bytes withFill(good.begin(), good.begin() + 2);
    // Two fill bytes after SOI; the header then keeps them, so its expected length is headerEnd +
    // 2.
    withFill.insert(withFill.end(), {0xFF, 0xFF});
    withFill.insert(withFill.end(), good.begin() + 2, good.end());
    Bytes large(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(headerEnd));
    // 8 MiB of scan data with no EOI; the reader must not reach it.
    large.resize(large.size() + (8u << 20), 0x55);  // a long scan
    Bytes garbled = good;
    // The comment segment takes bytes 2 to 10, so byte 11 is where the next marker's FF belongs.
    garbled[2 + 9] = 0x00;  // where the marker after the comment belongs
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t expected;  // bytes of the header; 0: refused
    } cases[] = {
        {"a small picture", good, headerEnd},
        {"fill bytes before a marker", withFill, headerEnd + 2},
        {"eight megabytes of scan", large, headerEnd},
        {"cut before the scan", Bytes(good.begin(), good.begin() + 30), 0},
        {"a byte where a marker belongs", garbled, 0},
        {"not a JPEG", Bytes{'n', 'o', 't'}, 0},
        {"empty", Bytes{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("case.jpg");
        test::WriteBytes(path, c.bytes);
        Bytes header;
        // Counts only this process's reads around the call, measuring how far into the file the
        // reader went.
        const std::uint64_t before = BytesReadSoFar();
        const bool ok = ReadJpegHeader(path, header);
        const std::uint64_t read = BytesReadSoFar() - before;
        EXPECT_EQ(ok, c.expected > 0);
        if (!ok) continue;
        EXPECT_EQ(header, Bytes(c.bytes.begin(),
                                c.bytes.begin() + static_cast<std::ptrdiff_t>(c.expected)));
        // Reading may run at most one 8192-byte buffer past the header, so the long scan stays
        // unread.
        EXPECT_LT(read, c.expected + 8192);  // one buffer past the header at most

        TJpegSegments headerOnly, whole;
        ASSERT_TRUE(headerOnly.ParseHeaderFile(path).Ok());
        ASSERT_TRUE(whole.ParseFile(path).Ok());
        EXPECT_EQ(headerOnly.FileComment(), "hello");
        EXPECT_EQ(whole.FileComment(), "hello");
        Bytes composed;
        // A header-only parse has no scan data, so composing a whole file from it must fail.
        EXPECT_FALSE(headerOnly.Compose(composed).Ok());  // the scan was never read
        EXPECT_TRUE(whole.Compose(composed).Ok());
    }
}

}  // namespace
}  // namespace pv
