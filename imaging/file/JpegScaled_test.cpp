/*
 * Tests the reduced JPEG decoder on files written by FreeImage and by libjpeg directly. It checks
 * that each side is an eighth rounded up, that grey and CMYK files give opaque RGB, and that the
 * picture keeps its layout. Damaged, oversized, non-JPEG and over-long progressive files must fail
 * with an empty buffer and a prefixed reason. File and memory input must give equal pictures, and
 * damage and CMYK colours must be judged as the full-size decoder DecodeJpegMemory judges them.
 */
#include "imaging/file/JpegScaled.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "imaging/file/JpegDirect.h"
#include "testsupport/core/ImageFixtures.h"

namespace pv {
namespace {

using test::TTempDir;

// A 24-bit picture of one colour saved as a quality-95 JPEG; RGBQUAD lists blue, green, red.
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
    // Writes through libjpeg directly, since the ink values and the Adobe marker must be chosen.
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
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    // Without the marker, only the stored inks say how the file is to be read, which the colour
    // test checks both ways.
    c.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(std::size_t(w) * 4);
    for (int x = 0; x < w; ++x)
        for (int k = 0; k < 4; ++k)
            row[std::size_t(x) * 4 + k] = static_cast<JSAMPLE>(255 - ink[k]);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return path;
}

// ASSERT inside a void helper leaves the helper at the first bad pixel, so a wrong picture reports
// one failure, not thousands.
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

TEST(JpegScaled, EachSideIsAnEighthRoundedUp) {
    struct Case {
        int w, h, ew, eh;
    } cases[] = {
        {64, 48, 8, 6}, {65, 49, 9, 7}, {1, 1, 1, 1}, {7, 300, 1, 38}, {4000, 3000, 500, 375}};
    TTempDir dir;
    for (const auto& c : cases) {
        // Every case writes the same file name, so each overwrites the last.
        const std::string path = WriteUniform(dir, "u.jpg", c.w, c.h, 0xFF3366CCu);
        TBitmap32 out;
        std::string error;
        ASSERT_TRUE(DecodeJpegEighth(path, out, &error)) << error;
        EXPECT_EQ(out.Width(), c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(out.Height(), c.eh) << c.w << "x" << c.h;
        // Tolerance 4 allows for JPEG loss at quality 95.
        ExpectUniform(out, 0xFF3366CCu, 4);
    }
}

TEST(JpegScaled, GreyAndCmykFilesGiveOpaqueColour) {
    TTempDir dir;
    // An 8-bit picture with a grey ramp palette, so FreeImage writes a one-component JPEG.
    FIBITMAP* grey = FreeImage_Allocate(40, 24, 8);
    RGBQUAD* pal = FreeImage_GetPalette(grey);
    for (int i = 0; i < 256; ++i) pal[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    const RGBQUAD level{90, 90, 90, 0};
    FreeImage_FillBackground(grey, &level);
    ASSERT_TRUE(test::SaveAndFree(grey, FIF_JPEG, dir.Path("grey.jpg"), 95));
    TBitmap32 out;
    ASSERT_TRUE(DecodeJpegEighth(dir.Path("grey.jpg"), out));
    // 40 / 8 = 5.
    EXPECT_EQ(out.Width(), 5);
    ExpectUniform(out, Color32(90, 90, 90), 2);

    const JSAMPLE red[4] = {0, 255, 255, 0};
    ASSERT_TRUE(DecodeJpegEighth(WriteCmyk(dir, 32, 16, red), out));
    // 32 x 16 gives 4 x 2.
    EXPECT_EQ(out.Width(), 4);
    EXPECT_EQ(out.Height(), 2);
    ExpectUniform(out, Color32(255, 0, 0), 3);
}

TEST(JpegScaled, ScaledPictureFollowsTheImage) {
    TTempDir dir;
    const std::string path = dir.Path("photo.jpg");
    ASSERT_TRUE(test::SaveAndFree(test::PhotoDib(64, 64), FIF_JPEG, path, 90));
    TBitmap32 out;
    ASSERT_TRUE(DecodeJpegEighth(path, out));
    // 64 / 8 = 8, so column and row 7 are the far edges.
    ASSERT_EQ(out.Width(), 8);
    // The picture's red grows to the right and its green upwards.
    EXPECT_GT(RedOf(out.Pixel(7, 0)), RedOf(out.Pixel(0, 0)) + 100);
    EXPECT_GT(GreenOf(out.Pixel(0, 0)), GreenOf(out.Pixel(0, 7)) + 100);
}

TEST(JpegScaled, BadFilesFailWithAnEmptyBuffer) {
    TTempDir dir;
    const auto jpeg = test::ReadBytes(test::WriteJpeg(dir, "good.jpg", 64, 48));
    ASSERT_TRUE(test::SaveAndFree(test::PatternDib(8, 8), FIF_PNG, dir.Path("image.png")));
    // A header claiming 65000 x 65000: the frame size lies in the SOF0 segment.
    auto huge = jpeg;
    // In the SOF0 segment, after the marker's two bytes come the length (2), precision (1), then
    // height at i + 5 and width at i + 7, each high byte first.
    for (std::size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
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
        // The buffer starts non-empty so Empty() afterwards proves a failure clears it.
        TBitmap32 out(3, 3);
        std::string error;
        EXPECT_FALSE(DecodeJpegEighth(dir.Path(c.name), out, &error));
        EXPECT_TRUE(out.Empty());
        // Only the oversized header gets the size reason, naming the full size, not the eighth.
        const char* reason = c.bytes == huge ? "image too large (65000 × 65000)" : "cannot read";
        EXPECT_EQ(error.rfind(reason, 0), 0u) << error;
    }
    TBitmap32 out;
    // A PNG, a path that does not exist and the intact file show the failures are not the
    // directory's fault.
    EXPECT_FALSE(DecodeJpegEighth(dir.Path("image.png"), out));
    EXPECT_FALSE(DecodeJpegEighth(dir.Path("missing.jpg"), out));
    EXPECT_TRUE(DecodeJpegEighth(dir.Path("good.jpg"), out));
}

// A progressive colour JPEG sent as one DC scan and one scan per AC
// coefficient and component: 190 scans, all valid.
std::string WriteManyScans(const TTempDir& dir) {
    // One DC scan of all three components, then one scan per AC coefficient 1..63 per component: 1
    // + 63 × 3 = 190 scans.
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
    // Fields are component count, component indices, Ss, Se, Ah, Al: Ss = Se = 0 is the DC scan.
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k)
        for (int comp = 0; comp < 3; ++comp) scans.push_back({1, {comp, 0, 0, 0}, k, k, 0, 0});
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

TEST(JpegScaled, EndlessProgressiveFilesAreRefused) {
    TTempDir dir;
    TBitmap32 out;
    std::string error;
    EXPECT_FALSE(DecodeJpegEighth(WriteManyScans(dir), out, &error));
    // 190 scans exceed the limit of 100, and the exact reason is required.
    EXPECT_EQ(error, "cannot read: more than 100 progressive scans");
    EXPECT_TRUE(out.Empty());
}

TEST(JpegScaled, MemoryGivesTheSamePictureAsTheFile) {
    TTempDir dir;
    const std::string path = test::WriteJpeg(dir, "p.jpg", 48, 40);
    const auto bytes = test::ReadBytes(path);
    TBitmap32 fromFile, fromMemory;
    ASSERT_TRUE(DecodeJpegEighth(path, fromFile));
    ASSERT_TRUE(DecodeJpegEighth(bytes.data(), bytes.size(), fromMemory));
    EXPECT_EQ(fromMemory, fromFile);
    std::string error;
    // Dropping the last 40 bytes cuts the scan data; the buffer must come back empty.
    EXPECT_FALSE(DecodeJpegEighth(bytes.data(), bytes.size() - 40, fromMemory, &error));
    EXPECT_TRUE(fromMemory.Empty());
    EXPECT_FALSE(DecodeJpegEighth(nullptr, 0, fromMemory, &error));
    TImageLimits small;
    // 48 × 40 = 1920 pixels exceeds 100, so the header check refuses it before decoding.
    small.MaxPixels = 100;
    EXPECT_FALSE(DecodeJpegEighth(bytes.data(), bytes.size(), fromMemory, &error, small));
    EXPECT_EQ(error, "image too large (48 × 40)");
}

// The full-size decoder's pixel (x, y) of a 24-bit or 8-bit result.
struct TFullDecode {
    TJpegResult Result;
    std::vector<std::uint8_t> Bits;
    std::size_t Pitch = 0;
    // Rows are stored bottom-up, hence Height - 1 - y, with three bytes per pixel in blue, green,
    // red order.
    TColor32 Pixel(int x, int y) const {
        const std::uint8_t* p =
            Bits.data() + std::size_t(Result.Height - 1 - y) * Pitch + std::size_t(x) * 3;
        return Color32(p[2], p[1], p[0]);
    }
};

TFullDecode DecodeFull(const std::vector<std::uint8_t>& bytes) {
    TFullDecode d;
    d.Result =
        DecodeJpegMemory(bytes.data(), bytes.size(), [&](int w, int h, int bpp, TJpegRows& rows) {
            // Each row is rounded up to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes,
            // padded to 16.
            d.Pitch = (std::size_t(w) * std::size_t(bpp) / 8 + 3) & ~std::size_t{3};
            d.Bits.assign(d.Pitch * std::size_t(h), 0);
            rows.bits = d.Bits.data();
            rows.pitch = d.Pitch;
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
    for (std::size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            // The SOS length counts its own two bytes, so marker position + 2 + length is the
            // first byte of entropy-coded data.
            scan = i + 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
            break;
        }
    ASSERT_GT(scan, 0u);
    // Halfway between the scan start and the final two-byte end marker.
    const std::size_t middle = scan + (jpeg.size() - 2 - scan) / 2;
    auto withMarker = jpeg;  // a marker in the middle of the scan data
    withMarker[middle] = 0xFF;
    withMarker[middle + 1] = 0xD3;
    auto noEnd = jpeg;  // the end-of-image marker missing
    noEnd.resize(noEnd.size() - 2);
    auto cut = jpeg;
    cut.resize(middle);
    auto stray = jpeg;  // stray bytes before the end marker: harmless
    // Inserted before the last two bytes, the end-of-image marker.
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
        std::string error;
        const bool eighthOk = DecodeJpegEighth(c.bytes.data(), c.bytes.size(), eighth, &error);
        const TFullDecode full = DecodeFull(c.bytes);
        EXPECT_EQ(eighthOk, c.ok) << error;
        EXPECT_EQ(full.Result.Ok(), c.ok) << full.Result.Reason;
        // The buffer is empty exactly when the decode fails.
        EXPECT_EQ(eighth.Empty(), !c.ok);
        if (!c.ok) {
            EXPECT_EQ(error.rfind("cannot read: ", 0), 0u) << error;
        }
    }
}

// CMYK inks become the same colour in the thumbnail as in the full picture,
// whether or not the file carries the Adobe marker.
TEST(JpegScaled, CmykColoursMatchTheFullPicture) {
    // Pure red plus two mixed inks, each tried with and without the Adobe marker.
    const JSAMPLE inks[][4] = {{0, 255, 255, 0}, {30, 90, 200, 40}, {128, 0, 64, 10}};
    for (const bool adobe : {true, false}) {
        for (const auto& ink : inks) {
            SCOPED_TRACE(adobe ? "Adobe marker" : "no Adobe marker");
            TTempDir dir;
            const auto bytes = test::ReadBytes(WriteCmyk(dir, 32, 16, ink, adobe));
            const TFullDecode full = DecodeFull(bytes);
            ASSERT_TRUE(full.Result.Ok()) << full.Result.Reason;
            TBitmap32 eighth;
            ASSERT_TRUE(DecodeJpegEighth(bytes.data(), bytes.size(), eighth));
            // The picture is uniform, so the full decode's pixel (5, 5) stands for all of it;
            // tolerance 2 covers the DC-only reduction.
            ExpectUniform(eighth, full.Pixel(5, 5), 2);
        }
    }
}

}  // namespace
}  // namespace pv
