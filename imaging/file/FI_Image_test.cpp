/*
 * Tests for TFI_Image and DibToBitmap32, which write their inputs either through the image
 * library's own calls or through the test fixtures, load them through the bridge, and compare the
 * result with what the library itself reads or with the known pattern bitmap. The helpers up front
 * build paletted, 16-bit and 24-bit dibs, read a reference pixel with the row order flipped, and
 * assemble small PNG files chunk by chunk. The tests cover depth expansion, format detection by
 * extension, assignments, fitting, writing and atomic replacement, encoded size with a preview,
 * thumbnails, threads, and files that are bad or damaged.
 */
#include "imaging/file/FI_Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/IniFile.h"
#include "imaging/file/JpegCodec.h"
#include "testsupport/core/DamagedFixtures.h"
#include "testsupport/core/ImageFixtures.h"
#include "testsupport/core/StatusAssert.h"

namespace pv {
namespace {

using test::TTempDir;

// Opens the opaque handle as the library's own bitmap, so that the tests can look inside the dib
// that the bridge holds.
FIBITMAP* FI(const TDib* dib) { return reinterpret_cast<FIBITMAP*>(const_cast<TDib*>(dib)); }

// What a pixel of a lossless file must load as: the library's own reading
// of the written dib, opaque.
TColor32 ReferencePixel(FIBITMAP* dib, int x, int yTopDown) {
    // Dib rows run bottom-up. Top-down row 0 of a 5-row dib is therefore dib row 4.
    const unsigned y = FreeImage_GetHeight(dib) - 1 - yTopDown;
    RGBQUAD q{};
    // Depths up to 8 bits store palette indices, so the colour comes from the palette entry.
    // Deeper dibs give their colour directly.
    if (FreeImage_GetBPP(dib) <= 8) {
        BYTE index = 0;
        FreeImage_GetPixelIndex(dib, x, y, &index);
        q = FreeImage_GetPalette(dib)[index];
    } else {
        FreeImage_GetPixelColor(dib, x, y, &q);
    }
    // Alpha is forced to 255 because the bridge expands every depth other than 32 with opaque
    // alpha.
    return Color32(q.rgbRed, q.rgbGreen, q.rgbBlue, 255);
}

FIBITMAP* PalettedDib(int width, int height, int bpp) {
    FIBITMAP* dib = FreeImage_Allocate(width, height, bpp);
    RGBQUAD* pal = FreeImage_GetPalette(dib);
    // The palette has 2, 16 or 256 entries for 1, 4 or 8 bits.
    const unsigned colours = 1u << bpp;
    for (unsigned i = 0; i < colours; ++i) {
        // The BYTE casts wrap, so the entries stay distinct without any clamping. For example i =
        // 7 gives 270 for red, which is stored as 14.
        pal[i].rgbRed = static_cast<BYTE>(i * 37 + 11);
        pal[i].rgbGreen = static_cast<BYTE>(255 - i * 13);
        pal[i].rgbBlue = static_cast<BYTE>(i * 91);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The index pattern varies along both axes, so a row or column read in the wrong order
            // shows up as a mismatch. For 1 bit, (x*3 + y*5) % 2 alternates.
            BYTE index = static_cast<BYTE>((x * 3 + y * 5) % colours);
            FreeImage_SetPixelIndex(dib, x, y, &index);
        }
    return dib;
}

FIBITMAP* ColourDib(int width, int height, int bpp) {
    FIBITMAP* pattern = test::PatternDib(width, height);
    // Any bpp other than 24 gives the 5-6-5 form of 16 bits.
    FIBITMAP* dib =
        bpp == 24 ? FreeImage_ConvertTo24Bits(pattern) : FreeImage_ConvertTo16Bits565(pattern);
    // The conversion returns a new dib, so the pattern is freed here and the caller owns only the
    // converted one.
    FreeImage_Unload(pattern);
    return dib;
}

TEST(FI_Image, NewObjectIsEmpty) {
    TFI_Image img;
    // A new object already has a pixel buffer, empty but not null. Only ReleaseImage leaves
    // Bitmap() null.
    ASSERT_NE(img.Bitmap(), nullptr);
    EXPECT_TRUE(img.Bitmap()->Empty());
    EXPECT_EQ(img.Dib(), nullptr);
    EXPECT_EQ(img.Width(), 0);
    EXPECT_EQ(img.Height(), 0);
    EXPECT_TRUE(img.FileName().empty());
}

TEST(FI_Image, LoadingAgainReusesThePixelStorage) {
    TTempDir dir;
    const std::string big = WriteJpeg(dir, "big.jpg", 900, 700);
    const std::string small = WriteJpeg(dir, "small.jpg", 300, 200);
    TFI_Image img;
    ASSERT_TRUE(test::Succeeded(img.LoadFromFile(big)));
    const TBitmap32* buffer = img.Bitmap();
    const TColor32* bits = img.Bitmap()->Bits();
    ASSERT_TRUE(test::Succeeded(img.LoadFromFile(small)));
    // The 300x200 picture fits in the storage of the 900x700 one. Both the buffer object and its
    // pixel memory are therefore reused, not reallocated.
    EXPECT_EQ(img.Bitmap(), buffer);
    EXPECT_EQ(img.Bitmap()->Bits(), bits);
    EXPECT_EQ(img.Bitmap()->Width(), 300);
    EXPECT_EQ(img.Width(), 300);
    // A failed load still leaves an empty buffer behind.
    EXPECT_FALSE(img.LoadFromFile(dir.Path("missing.jpg")).Ok());
    // After a failure the buffer object is still there, only emptied, so callers need not check
    // for null after a failed load.
    ASSERT_NE(img.Bitmap(), nullptr);
    EXPECT_TRUE(img.Bitmap()->Empty());
}

// The batch's load gives the full load's picture, depth and format without
// the library's copy, and decodes a same-sized picture into the same storage.
TEST(FI_Image, PixelsOnlyLoadGivesTheSamePictureWithoutTheLibraryCopy) {
    TTempDir dir;
    ASSERT_TRUE(test::SaveAndFree(test::PatternDib(90, 70), FIF_PNG, dir.Path("alpha.png")));
    FIBITMAP* photo = test::PhotoDib(90, 70);
    ASSERT_TRUE(
        test::SaveAndFree(FreeImage_ConvertToGreyscale(photo), FIF_JPEG, dir.Path("grey.jpg"), 90));
    FreeImage_Unload(photo);
    const std::string files[] = {WriteJpeg(dir, "a.jpg", 900, 700),
                                 WriteJpeg(dir, "b.jpg", 900, 700), dir.Path("grey.jpg"),
                                 dir.Path("alpha.png")};
    TFI_Image pixels;
    const TColor32* storage = nullptr;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        TFI_Image full;
        ASSERT_TRUE(test::Succeeded(full.LoadFromFile(file)));
        ASSERT_TRUE(test::Succeeded(pixels.LoadPixelsFromFile(file)));
        // The pixels-only load must match the full load pixel for pixel, across JPEG colour, JPEG
        // grey and 32-bit PNG.
        EXPECT_TRUE(*pixels.Bitmap() == *full.Bitmap());
        EXPECT_EQ(pixels.Dib(), nullptr);
        EXPECT_EQ(pixels.Format(), full.Format());
        EXPECT_EQ(pixels.BitsPerPixel(), full.BitsPerPixel());
        EXPECT_EQ(pixels.Width(), full.Width());
        EXPECT_EQ(pixels.FileName(), file);
        // Storage reuse is checked only for the second 900-wide JPEG. The grey and PNG files are
        // 90 wide, and a.jpg has no predecessor.
        if (storage && pixels.Width() == 900) {
            EXPECT_EQ(pixels.Bitmap()->Bits(), storage);
        }
        storage = pixels.Bitmap()->Bits();
    }
    // What the batch does next: an assignment builds the dib to write.
    const TBitmap32 picture = *pixels.Bitmap();
    // The copy is taken first so that the assignment reads from a separate buffer, not from the
    // one it is rewriting.
    ASSERT_TRUE(pixels.AssignBitmap32(&picture));
    EXPECT_NE(pixels.Dib(), nullptr);
}

TEST(FI_Image, PngWith32BitsKeepsAlphaAndRowOrder) {
    TTempDir dir;
    const std::string path = dir.Path("alpha.png");
    ASSERT_TRUE(test::SaveAndFree(test::PatternDib(13, 7), FIF_PNG, path));
    TFI_Image img;
    ASSERT_TRUE(test::Succeeded(img.LoadFromFile(path)));
    EXPECT_EQ(img.Format(), FormatPNG);
    EXPECT_EQ(img.BitsPerPixel(), 32);
    EXPECT_EQ(img.FileName(), path);
    ASSERT_EQ(img.Width(), 13);
    ASSERT_EQ(img.Height(), 7);
    // Equality with the pattern bitmap shows that the bottom-up dib rows arrive top-down and that
    // alpha is kept.
    EXPECT_EQ(*img.Bitmap(), test::PatternBitmap(13, 7));
}

TEST(FI_Image, FortyEightBitTiffLoadsAs24BitsOpaque) {
    TTempDir dir;
    const std::string path = dir.Path("deep.tif");
    FIBITMAP* dib = FreeImage_AllocateT(FIT_RGB16, 5, 4);
    for (unsigned y = 0; y < 4; ++y) {
        auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(dib, y));
        for (unsigned x = 0; x < 5; ++x)
            row[x] = {WORD((x * 50) * 257), WORD((y * 60) * 257), 0x8080};
    }
    ASSERT_TRUE(test::SaveAndFree(dib, FIF_TIFF, path));
    TFI_Image img;
    ASSERT_TRUE(test::Succeeded(img.LoadFromFile(path)));
    EXPECT_EQ(img.BitsPerPixel(), 24);
    // The dib itself is narrowed to 24 bits, and BitsPerPixel reports that depth, not the file's
    // 48.
    EXPECT_EQ(FreeImage_GetBPP(FI(img.Dib())), 24u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(img.Bitmap()->Pixel(x, y), Color32(x * 50, (3 - y) * 60, 0x80, 255))
                << x << "," << y;
}

TEST(FI_Image, OtherDepthsExpandThroughPaletteOrMasksWithOpaqueAlpha) {
    struct Case {
        const char* what;
        FREE_IMAGE_FORMAT format;
        const char* name;
        int bpp;
        std::function<FIBITMAP*()> make;
    } cases[] = {
        {"1-bit palette", FIF_BMP, "one.bmp", 1, [] { return PalettedDib(9, 5, 1); }},
        {"4-bit palette", FIF_BMP, "four.bmp", 4, [] { return PalettedDib(9, 5, 4); }},
        {"8-bit palette", FIF_PNG, "eight.png", 8, [] { return PalettedDib(9, 5, 8); }},
        {"16-bit 565", FIF_BMP, "sixteen.bmp", 16, [] { return ColourDib(9, 5, 16); }},
        {"24-bit", FIF_BMP, "rgb.bmp", 24, [] { return ColourDib(9, 5, 24); }},
    };
    TTempDir dir;
    // Each depth is saved by the library and reloaded through the bridge. Every pixel is compared
    // with the library's own reading of the dib that was written, so palette and mask decoding are
    // checked against the library rather than against hand-computed colours.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FIBITMAP* written = c.make();
        ASSERT_TRUE(FreeImage_Save(c.format, written, dir.Path(c.name).c_str(), 0));
        TFI_Image img;
        ASSERT_TRUE(test::Succeeded(img.LoadFromFile(dir.Path(c.name))));
        EXPECT_EQ(img.BitsPerPixel(), c.bpp);
        ASSERT_EQ(img.Width(), 9);
        ASSERT_EQ(img.Height(), 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(img.Bitmap()->Pixel(x, y), ReferencePixel(written, x, y))
                    << x << "," << y;
        // The written dib is freed only after the comparison, because ReferencePixel reads from
        // it.
        FreeImage_Unload(written);
    }
}

TEST(FI_Image, WideSampleTypesBecomeOrdinaryDepths) {
    TTempDir dir;
    // 16-bit grey keeps its high byte.
    FIBITMAP* grey = FreeImage_AllocateT(FIT_UINT16, 4, 2);
    for (unsigned y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<WORD*>(FreeImage_GetScanLine(grey, y));
        // The low byte 0x7F is the same everywhere, so only the high byte can carry the expected
        // grey.
        for (unsigned x = 0; x < 4; ++x) row[x] = WORD((x * 60 + y) << 8 | 0x7F);
    }
    ASSERT_TRUE(test::SaveAndFree(grey, FIF_PNG, dir.Path("grey16.png")));
    // 64-bit colour with alpha keeps the high byte of each channel.
    FIBITMAP* rgba = FreeImage_AllocateT(FIT_RGBA16, 3, 2);
    for (unsigned y = 0; y < 2; ++y) {
        auto* row = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(rgba, y));
        for (unsigned x = 0; x < 3; ++x)
            row[x] = {WORD(0x1200), WORD(0x3400), WORD(0x5600), WORD((x * 100) << 8)};
    }
    ASSERT_TRUE(test::SaveAndFree(rgba, FIF_PNG, dir.Path("rgba64.png")));
    TFI_Image img;
    ASSERT_TRUE(test::Succeeded(img.LoadFromFile(dir.Path("grey16.png"))));
    EXPECT_EQ(img.BitsPerPixel(), 8);
    // With a height of 2, top-down row 1 is dib row 0, where x = 2 gives 2*60 + 0 = 120.
    EXPECT_EQ(img.Bitmap()->Pixel(2, 1), Color32(120, 120, 120, 255));
    // Top-down row 0 is dib row 1, where x = 3 gives 3*60 + 1 = 181.
    EXPECT_EQ(img.Bitmap()->Pixel(3, 0), Color32(181, 181, 181, 255));

    ASSERT_TRUE(test::Succeeded(img.LoadFromFile(dir.Path("rgba64.png"))));
    EXPECT_EQ(img.BitsPerPixel(), 32);
    // 64-bit colour is narrowed to 32 bits, keeping alpha. At x = 2 the alpha high byte is 200.
    EXPECT_EQ(img.Bitmap()->Pixel(2, 0), Color32(0x12, 0x34, 0x56, 200));
}

TEST(FI_Image, TargaExtensionDecidesWhenContentIsUnrecognised) {
    // A valid truecolour TGA whose header the content test does not accept.
    std::vector<std::uint8_t> tga(18, 0);
    tga[1] = 1;  // a colour-map flag on a truecolour image: legal, but unusual
    tga[2] = 2;
    tga[12] = 3;
    tga[14] = 2;
    tga[16] = 24;
    tga[17] = 0x20;  // rows top-down
    // Each pixel is stored as three bytes, blue first as Targa orders them. Only the middle byte
    // changes, so every pixel is distinct.
    for (int i = 0; i < 6; ++i) tga.insert(tga.end(), {0x30, std::uint8_t(0x60 + i), 0x90});
    TTempDir dir;
    // The mixed-case names show that the extension match ignores case, for both spellings.
    for (const char* name : {"a.tga", "b.TGA", "c.TgA", "d.targa", "e.TARGA"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path(name);
        test::WriteBytes(path, tga);
        // This check proves that the library's content detection rejects these bytes, so any
        // success afterwards comes from the extension.
        ASSERT_EQ(FreeImage_GetFileType(path.c_str(), 16), FIF_UNKNOWN);
        TFI_Image img;
        ASSERT_TRUE(test::Succeeded(img.LoadFromFile(path)));
        EXPECT_EQ(img.Format(), FormatTARGA);
        // The stored triple is read back with its bytes reversed into red, green and blue, and
        // alpha is opaque.
        EXPECT_EQ(img.Bitmap()->Pixel(1, 1), Color32(0x90, 0x64, 0x30, 255));
    }
    // The same bytes behind an extension that has no fallback are refused as not an image.
    test::WriteBytes(dir.Path("f.png"), tga);
    TFI_Image img;
    const TStatus loaded = img.LoadFromFile(dir.Path("f.png"));
    EXPECT_EQ(loaded.Code, TStatusCode::CannotRead);
    EXPECT_EQ(loaded.Detail, "not an image");
}

TEST(FI_Image, AssignBitmap32CopiesPixelsAndBuildsFlippedDib) {
    const TBitmap32 source = test::PatternBitmap(6, 4);
    TFI_Image img;
    ASSERT_TRUE(img.AssignBitmap32(&source));
    EXPECT_EQ(*img.Bitmap(), source);
    EXPECT_EQ(img.BitsPerPixel(), 32);
    EXPECT_EQ(img.Width(), 6);
    EXPECT_EQ(img.Height(), 4);
    FIBITMAP* dib = FI(img.Dib());
    ASSERT_NE(dib, nullptr);
    ASSERT_EQ(FreeImage_GetBPP(dib), 32u);
    for (int y = 0; y < 4; ++y) {
        // The dib's row 3 - y holds top-down row y of the 4-row source, so the dib is built
        // flipped, with 32-bit pixels in the buffer's own layout.
        const auto* row = reinterpret_cast<const TColor32*>(FreeImage_GetScanLine(dib, 3 - y));
        for (int x = 0; x < 6; ++x) EXPECT_EQ(row[x], source.Pixel(x, y));
    }
    // Absent or empty buffers leave the image as it was.
    TBitmap32 empty;
    // Neither call changes anything, so the pixels must still equal the first assignment.
    img.AssignBitmap32(nullptr);
    img.AssignBitmap32(&empty);
    EXPECT_EQ(*img.Bitmap(), source);
    // The object's own buffer is a valid source.
    ASSERT_TRUE(img.AssignBitmap32(img.Bitmap()));
    EXPECT_EQ(*img.Bitmap(), source);
}

TEST(FI_Image, AssignPixelsHonoursStride) {
    const std::uint32_t rows[] = {1, 2, 0xDEAD, 3, 4, 0xBEEF};
    TFI_Image img;
    // A stride of 12 bytes for 2-pixel rows leaves one word of gap per row, so 0xDEAD and 0xBEEF
    // must be skipped.
    ASSERT_TRUE(img.AssignPixels(2, 2, rows, 3 * sizeof(std::uint32_t)));
    EXPECT_EQ(img.Bitmap()->Pixel(0, 0), 1u);
    EXPECT_EQ(img.Bitmap()->Pixel(1, 0), 2u);
    EXPECT_EQ(img.Bitmap()->Pixel(0, 1), 3u);
    EXPECT_EQ(img.Bitmap()->Pixel(1, 1), 4u);
    // A stride of 4 bytes is shorter than an 8-byte row, so the call is refused and the earlier
    // pixels remain.
    EXPECT_FALSE(img.AssignPixels(2, 2, rows, 4));
    EXPECT_EQ(img.Bitmap()->Pixel(0, 1), 3u);
}

TEST(FI_Image, CopyFromIsDeepAndLeavesNamesAlone) {
    TTempDir dir;
    ASSERT_TRUE(test::SaveAndFree(test::PatternDib(5, 3), FIF_PNG, dir.Path("p.png")));
    TFI_Image loaded;
    ASSERT_TRUE(test::Succeeded(loaded.LoadFromFile(dir.Path("p.png"))));
    TFI_Image copy;
    EXPECT_FALSE(copy.CopyFrom(nullptr));
    ASSERT_TRUE(copy.CopyFrom(&loaded));
    EXPECT_EQ(*copy.Bitmap(), *loaded.Bitmap());
    EXPECT_EQ(copy.BitsPerPixel(), 32);
    // Only pixels are copied: the name and format stay empty and unknown, and the depth becomes 32
    // whatever the source was.
    EXPECT_TRUE(copy.FileName().empty());
    EXPECT_EQ(copy.Format(), FormatUnknown);
    // Changing the source afterwards must not reach the copy, which shows the copy owns its own
    // pixel memory.
    loaded.Bitmap()->SetPixel(0, 0, 0);
    EXPECT_NE(copy.Bitmap()->Pixel(0, 0), 0u);
}

TEST(FI_Image, ReleaseImageDropsBothCopies) {
    const TBitmap32 source = test::PatternBitmap(3, 3);
    TFI_Image img;
    img.AssignBitmap32(&source);
    img.ReleaseImage();
    EXPECT_EQ(img.Bitmap(), nullptr);
    EXPECT_EQ(img.Dib(), nullptr);
    // Once both copies are released, every operation must fail quietly or do nothing, without
    // dereferencing the null buffer.
    EXPECT_EQ(img.MakeThumbnail(10, 10), nullptr);
    TTempDir dir;
    const TStatus saved = img.SaveToFile(dir.Path("x.png"), FormatPNG, 0);
    EXPECT_EQ(saved.Code, TStatusCode::CannotWrite);
    EXPECT_EQ(saved.Detail, "no image to write");
    const TEncodedSize encoded = img.EncodedSize(FormatPNG, 0, nullptr);
    EXPECT_EQ(encoded.Status.Code, TStatusCode::CannotWrite);
    EXPECT_EQ(encoded.Bytes, 0);
    img.FitInto(100, 100);
    EXPECT_EQ(img.Bitmap(), nullptr);
    // An assignment brings a pixel buffer back after release.
    ASSERT_TRUE(img.AssignBitmap32(&source));
    EXPECT_EQ(*img.Bitmap(), source);
}

TEST(FI_Image, FitIntoKeepsProportionsWithinTheBox) {
    struct Case {
        int w, h, maxW, maxH, fitW, fitH;
    } cases[] = {
        {4000, 3000, 640, 480, 640, 480},   {3000, 4000, 640, 480, 360, 480},
        {1000, 999, 640, 480, 480, 480},    {2000, 2000, 640, 480, 480, 480},
        {4000, 3000, 1024, 768, 1024, 768}, {64, 48, 800, 600, 800, 600},
        {3000, 1000, 800, 600, 800, 266},   {1000, 1, 640, 480, 640, 1},
    };
    for (const auto& c : cases) {
        TBitmap32 source(c.w, c.h);
        // A uniform fill keeps the centre pixel at exactly its colour whatever the filter does, so
        // only the size needs checking.
        source.Fill(0xFF204060u);
        TFI_Image img;
        img.AssignBitmap32(&source);
        img.FitInto(c.maxW, c.maxH);
        EXPECT_EQ(img.Width(), c.fitW) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
        EXPECT_EQ(img.Height(), c.fitH) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
        ASSERT_EQ(img.Bitmap()->Width(), c.fitW);
        ASSERT_EQ(img.Bitmap()->Height(), c.fitH);
        EXPECT_EQ(img.Bitmap()->Pixel(c.fitW / 2, c.fitH / 2), 0xFF204060u);
        // The dib keeps the loaded size until it is rebuilt.
        EXPECT_EQ(FreeImage_GetWidth(FI(img.Dib())), unsigned(c.w));
    }
}

TEST(FI_Image, FitIntoWithAZeroBoundDoesNothing) {
    const TBitmap32 source = test::PatternBitmap(30, 20);
    TFI_Image img;
    img.AssignBitmap32(&source);
    // A zero bound on either side makes the call do nothing.
    img.FitInto(0, 480);
    img.FitInto(640, 0);
    EXPECT_EQ(*img.Bitmap(), source);
    EXPECT_EQ(img.Width(), 30);
}

TEST(FI_Image, JpegWriteGoesTo24BitsAndPngThenWritesThatDib) {
    TTempDir dir;
    const TBitmap32 source = test::PatternBitmap(16, 8);
    TFI_Image img;
    img.AssignBitmap32(&source);
    ASSERT_TRUE(test::Succeeded(img.SaveToFile(dir.Path("out.jpg"), FormatJPEG, 90)));
    // Writing a JPEG converts the dib to 24 bits and keeps the converted dib. BitsPerPixel stays
    // at its assigned 32, since it reports the picture's depth, not the held dib's.
    EXPECT_EQ(FreeImage_GetBPP(FI(img.Dib())), 24u);
    EXPECT_EQ(img.BitsPerPixel(), 32);
    // This PNG is written from the 24-bit dib left by the JPEG write, which is why the reload
    // below has 24 bits and no alpha.
    ASSERT_TRUE(test::Succeeded(img.SaveToFile(dir.Path("out.png"), FormatPNG, 0)));

    TFI_Image back;
    ASSERT_TRUE(test::Succeeded(back.LoadFromFile(dir.Path("out.jpg"))));
    EXPECT_EQ(back.Format(), FormatJPEG);
    EXPECT_EQ(back.Width(), 16);
    ASSERT_TRUE(test::Succeeded(back.LoadFromFile(dir.Path("out.png"))));
    EXPECT_EQ(back.BitsPerPixel(), 24);
    EXPECT_EQ(AlphaOf(back.Bitmap()->Pixel(3, 3)), 255);
    // The colour comes through the PNG losslessly, and only the alpha differs from the source. The
    // JPEG is checked only for format and size because it is lossy.
    EXPECT_EQ(back.Bitmap()->Pixel(3, 3) & 0xFFFFFFu, source.Pixel(3, 3) & 0xFFFFFFu);
}

TEST(FI_Image, PngAndBmpKeepAlphaWhenWritten) {
    TTempDir dir;
    const TBitmap32 source = test::PatternBitmap(7, 5);
    for (int format : {FormatPNG, FormatBMP}) {
        TFI_Image img;
        img.AssignBitmap32(&source);
        // The file has no extension, so the reload must find the format from its content.
        const std::string path = dir.Path("alpha" + std::to_string(format));
        ASSERT_TRUE(test::Succeeded(img.SaveToFile(path, format, 0)));
        TFI_Image back;
        ASSERT_TRUE(test::Succeeded(back.LoadFromFile(path)));
        EXPECT_EQ(back.BitsPerPixel(), 32);
        // Both PNG and BMP round-trip the 32-bit pattern exactly, including its alpha.
        EXPECT_EQ(*back.Bitmap(), source) << format;
    }
}

TEST(FI_Image, UnwritableFormatIsTheOneFormatFailure) {
    TTempDir dir;
    const TBitmap32 source = test::PatternBitmap(4, 4);
    TFI_Image img;
    img.AssignBitmap32(&source);
    // The cases are a format the library can read but not write, the unknown format and a number
    // beyond the library's range. All three must give the same code.
    for (int format : {4 /* Koala: read only */, -1, 99}) {
        SCOPED_TRACE(format);
        const TStatus saved = img.SaveToFile(dir.Path("x.koa"), format, 0);
        // A window shows the program's own text for the code.
        EXPECT_EQ(saved.Code, TStatusCode::FormatNotSupported);
        EXPECT_STREQ(StatusMessageKey(saved.Code), "rFormatNotSupported");
        EXPECT_EQ(TIniFile(PV_SOURCE_DIR "/app/French.ini")
                      .ReadString("Misc", StatusMessageKey(saved.Code), ""),
                  "Ce format d'enregistrement n'est pas supporté");
        // The detail names the format number, and EncodedSize reports the very same status with 0
        // bytes.
        EXPECT_EQ(saved.Detail, "saving format " + std::to_string(format) + " is not supported");
        const TEncodedSize encoded = img.EncodedSize(format, 0, nullptr);
        EXPECT_EQ(encoded.Status.Code, TStatusCode::FormatNotSupported);
        EXPECT_EQ(encoded.Status.Detail, saved.Detail);
        EXPECT_EQ(encoded.Bytes, 0);
    }
    // No failed write may leave a file, or a temporary file, behind.
    EXPECT_TRUE(dir.List().empty());
}

TEST(FI_Image, FailedWriteLeavesThePreviousFileAlone) {
    TTempDir dir;
    const std::string path = dir.Path("keep.wbmp");
    test::WriteBytes(path, {1, 2, 3});
    const TBitmap32 source = test::PatternBitmap(4, 4);
    TFI_Image img;
    img.AssignBitmap32(&source);
    // Wireless bitmaps are 1-bit only, a depth the bridge does not convert to.
    const TStatus saved = img.SaveToFile(path, 19, 0);
    EXPECT_EQ(saved.Code, TStatusCode::CannotWrite);
    EXPECT_FALSE(saved.Detail.empty());
    // The earlier content is still there byte for byte, because the write never replaced it.
    EXPECT_EQ(test::ReadBytes(path), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(img.SaveToFile(dir.Path("missing/folder/x.png"), FormatPNG, 0).Ok());
    // A write into a missing folder fails too, and neither failure leaves a stray file beside the
    // kept one.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"keep.wbmp"});
}

TEST(FI_Image, EncodedSizeMatchesTheFileAndFillsThePreview) {
    TTempDir dir;
    const TBitmap32 source = test::PatternBitmap(40, 30);
    TFI_Image img, preview;
    img.AssignBitmap32(&source);
    const TEncodedSize encoded = img.EncodedSize(FormatJPEG, 75, &preview);
    ASSERT_TRUE(test::Succeeded(encoded.Status));
    const std::int64_t size = encoded.Bytes;
    ASSERT_GT(size, 0);
    ASSERT_TRUE(test::Succeeded(img.SaveToFile(dir.Path("q75.jpg"), FormatJPEG, 75)));
    // The encoded size must equal the size of the file written with the same format and flags.
    EXPECT_EQ(size, static_cast<std::int64_t>(test::ReadBytes(dir.Path("q75.jpg")).size()));
    ASSERT_NE(preview.Bitmap(), nullptr);
    ASSERT_EQ(preview.Bitmap()->Width(), 40);
    ASSERT_EQ(preview.Bitmap()->Height(), 30);
    // The preview shows the compressed picture: close to the source, not equal.
    long long diff = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const TColor32 a = source.Pixel(x, y), b = preview.Bitmap()->Pixel(x, y);
            diff += std::abs(GreenOf(a) - GreenOf(b));
            EXPECT_EQ(AlphaOf(b), 255);
        }
    EXPECT_GT(diff, 0);
    // On average the preview's green differs from the source by less than 12 per pixel but is not
    // identical, so it is the decoded JPEG and not a copy of the source.
    EXPECT_LT(diff / (40 * 30), 12);
    // At quality 10 the encoding is smaller than at 75, which shows the flags reach the encoder.
    EXPECT_LT(img.EncodedSize(FormatJPEG, 10, nullptr).Bytes, size);
}

TEST(FI_Image, ThumbnailFitsTheSmallerBound) {
    TFI_Image img;
    TBitmap32 big(1200, 800);
    big.Fill(0xFF336699u);
    img.AssignBitmap32(&big);
    auto thumb = img.MakeThumbnail(120, 90);
    ASSERT_NE(thumb, nullptr);
    ASSERT_NE(thumb->Bitmap(), nullptr);
    // The longest side is bounded by min(120, 90) = 90, so 1200x800 shrinks to 90x60, keeping its
    // 3:2 proportions.
    EXPECT_EQ(thumb->Bitmap()->Width(), 90);
    EXPECT_EQ(thumb->Bitmap()->Height(), 60);
    EXPECT_EQ(thumb->Bitmap()->Pixel(45, 30), 0xFF336699u);
    // The thumbnail has only its pixel buffer filled, and its recorded size and depth stay 0.
    EXPECT_EQ(thumb->Width(), 0);
    EXPECT_EQ(thumb->Height(), 0);
    EXPECT_EQ(thumb->BitsPerPixel(), 0);
    // A zero bound gives no thumbnail.
    EXPECT_EQ(img.MakeThumbnail(0, 90), nullptr);
}

TEST(FI_Image, ObjectsWorkSideBySideOnThreads) {
    TTempDir dir;
    ASSERT_TRUE(test::SaveAndFree(test::PatternDib(24, 16), FIF_PNG, dir.Path("in.png")));
    // This file is only five bytes long, so every thread gets a failing load on every round.
    test::WriteBytes(dir.Path("bad.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    const TBitmap32 expected = test::PatternBitmap(24, 16);
    constexpr int Threads = 4;
    // Each thread writes only its own slot, and the slots are read after join, so the counters
    // need no locking.
    std::vector<int> good(Threads, 0), refused(Threads, 0);
    // Decoder processes end with the thread that started them, so every
    // check is made before any thread leaves.
    std::latch finished(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            const std::string out = dir.Path("out" + std::to_string(t) + ".png");
            for (int round = 0; round < 5; ++round) {
                TFI_Image img, back;
                // A round counts only if the load, the pixel comparison, the write and the reload
                // all succeed. Each thread writes its own output file, so writes never collide.
                if (img.LoadFromFile(dir.Path("in.png")).Ok() && *img.Bitmap() == expected &&
                    img.SaveToFile(out, FormatPNG, 0).Ok() && back.LoadFromFile(out).Ok() &&
                    *back.Bitmap() == expected)
                    ++good[t];
                TFI_Image bad;
                const TStatus refusal = bad.LoadFromFile(dir.Path("bad.jpg"));
                // A refusal counts only when it carries a reason, which shows that the per-thread
                // message capture worked on that thread.
                if (!refusal.Ok() && !refusal.Detail.empty()) ++refused[t];
            }
            finished.arrive_and_wait();
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(good[t], 5) << t;
        EXPECT_EQ(refused[t], 5) << t;
    }
}

TEST(FI_Image, DibToBitmap32NeedsBothSides) {
    TBitmap32 out;
    EXPECT_FALSE(DibToBitmap32(nullptr, &out));
    FIBITMAP* dib = FreeImage_Allocate(3, 2, 24);
    // A null buffer is refused even when the dib is valid.
    EXPECT_FALSE(DibToBitmap32(reinterpret_cast<TDib*>(dib), nullptr));
    ASSERT_TRUE(DibToBitmap32(reinterpret_cast<TDib*>(dib), &out));
    EXPECT_EQ(out.Width(), 3);
    // The freshly allocated 24-bit dib reads as black, and the conversion gives it alpha 255.
    EXPECT_EQ(out.Pixel(2, 1), 0xFF000000u);
    // The caller still owns the dib after the conversion and frees it here.
    FreeImage_Unload(dib);
}

TEST(FI_Image, DibToBitmap32NarrowsWideSampleTypes) {
    // Floating point is tone-mapped: brighter input stays brighter, opaque.
    FIBITMAP* hdr = FreeImage_AllocateT(FIT_RGBF, 4, 1);
    auto* f = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(hdr, 0));
    // The inputs are 0.1, 2.1, 4.1 and 6.1. Tone mapping changes their values, so only their order
    // and the opaque alpha are checked.
    for (int x = 0; x < 4; ++x) f[x] = {0.1f + x * 2.0f, 0.1f + x * 2.0f, 0.1f + x * 2.0f};
    TBitmap32 out;
    ASSERT_TRUE(DibToBitmap32(reinterpret_cast<TDib*>(hdr), &out));
    FreeImage_Unload(hdr);
    ASSERT_EQ(out.Width(), 4);
    for (int x = 1; x < 4; ++x) {
        EXPECT_GT(GreenOf(out.Pixel(x, 0)), GreenOf(out.Pixel(x - 1, 0)));
        EXPECT_EQ(AlphaOf(out.Pixel(x, 0)), 255);
    }
    // 16-bit grey keeps its high byte.
    FIBITMAP* grey = FreeImage_AllocateT(FIT_UINT16, 2, 1);
    // Only pixel 1 is set. 0xAB12 narrows to its high byte 0xAB in all three channels.
    reinterpret_cast<WORD*>(FreeImage_GetScanLine(grey, 0))[1] = 0xAB12;
    ASSERT_TRUE(DibToBitmap32(reinterpret_cast<TDib*>(grey), &out));
    FreeImage_Unload(grey);
    EXPECT_EQ(out.Pixel(1, 0), Color32(0xAB, 0xAB, 0xAB, 255));
}

void AppendChunk(std::vector<std::uint8_t>& png, const char* type,
                 const std::vector<std::uint8_t>& data) {
    // The CRC covers the chunk type and the data, but not the length.
    std::vector<std::uint8_t> chunk(type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : chunk) {
        crc ^= b;
        // This is the bitwise CRC-32 that PNG uses. The mask 0u - (crc & 1u) is all ones when the
        // low bit is set and zero otherwise, so the polynomial is applied only then.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // The length and the CRC are written big-endian, as PNG stores them.
    for (int s = 24; s >= 0; s -= 8) png.push_back(std::uint8_t(data.size() >> s));
    png.insert(png.end(), chunk.begin(), chunk.end());
    for (int s = 24; s >= 0; s -= 8) png.push_back(std::uint8_t(crc >> s));
}

// A PNG file claiming a width x height RGBA image, with a few bytes of data.
std::vector<std::uint8_t> PngClaiming(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> header;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) header.push_back(std::uint8_t(v >> s));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    AppendChunk(png, "IHDR", header);
    // The chunks are well formed and their CRCs pass, so a reader's refusal can come only from the
    // claimed size.
    AppendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    AppendChunk(png, "IEND", {});
    return png;
}

TEST(FI_Image, BadFilesAnswerFalseAndLeaveAnEmptyImage) {
    TTempDir dir;
    ASSERT_TRUE(test::SaveAndFree(test::PatternDib(64, 48), FIF_PNG, dir.Path("good.png")));
    const auto jpeg = test::ReadBytes(test::WriteJpeg(dir, "good.jpg", 64, 48));
    const auto png = test::ReadBytes(dir.Path("good.png"));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"empty.jpg", {}, "not an image"},
        {"text.jpg", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an image"},
        {"empty.tga", {}, "cannot read"},
        {"cut.jpg", {jpeg.begin(), jpeg.begin() + jpeg.size() / 2}, "cannot read"},
        {"header-only.jpg", {jpeg.begin(), jpeg.begin() + 200}, "cannot read"},
        {"cut.png", {png.begin(), png.begin() + png.size() / 2}, "cannot read"},
        {"huge.png", PngClaiming(40000, 40000), "image too large (40000 × 40000)"},
        {"zero.png", PngClaiming(0, 10), "cannot read"},
    };
    // Both loads: the full one and the batch's pixels-only one.
    for (const auto& c : cases)
        for (const bool pixelsOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pixelsOnly ? " (pixels only)" : ""));
            test::WriteBytes(dir.Path(c.name), c.bytes);
            TFI_Image img;
            ASSERT_TRUE(test::Succeeded(img.LoadFromFile(dir.Path("good.png"))));
            const TStatus loaded = pixelsOnly ? img.LoadPixelsFromFile(dir.Path(c.name))
                                              : img.LoadFromFile(dir.Path(c.name));
            EXPECT_FALSE(loaded.Ok());
            // Only the oversized case has its own code, and every other reason maps to CannotRead.
            const bool tooLarge = std::string(c.reason).rfind("image too large", 0) == 0;
            EXPECT_EQ(loaded.Code, tooLarge ? TStatusCode::ImageTooLarge : TStatusCode::CannotRead);
            // The detail is matched by prefix, because it may carry the library's message after
            // the reason.
            EXPECT_EQ(loaded.Detail.rfind(c.reason, 0), 0u) << loaded.Detail;
            ASSERT_NE(img.Bitmap(), nullptr);
            EXPECT_TRUE(img.Bitmap()->Empty());
            EXPECT_EQ(img.Dib(), nullptr);
            EXPECT_EQ(img.Width(), 0);
            EXPECT_TRUE(img.FileName().empty());
        }
    TFI_Image img;
    const TStatus missing = img.LoadFromFile(dir.Path("no-such-file.png"));
    EXPECT_EQ(missing.Code, TStatusCode::CannotRead);
    // A file that does not exist gives the plain "cannot read", with no further detail.
    EXPECT_EQ(missing.Detail, "cannot read");
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// Damaged files, and files known to crash or corrupt the library's own
// readers: each one ends as a failure with a reason (or, for the harmless
// ones, as a picture), and a good file still loads after it.
TEST(FI_Image, DamagedFilesNeverTakeTheProgramDown) {
    test::TTempDir dir;
    const std::string good = test::WriteJpeg(dir, "good.jpg", 24, 16);
    const auto damaged = test::DamagedImages(dir.Path(""));
    // The fixture set must keep at least 20 files, so the test cannot pass by having its list
    // quietly emptied.
    ASSERT_GE(damaged.size(), 20u);
    for (const test::TDamagedImage& file : damaged) {
        SCOPED_TRACE(file.Name);
        TFI_Image img;
        if (const TStatus loaded = img.LoadFromFile(file.Path); loaded.Ok()) {
            // Success is allowed only for files not marked as having to fail, or for those marked
            // shared.
            EXPECT_FALSE(file.MustFail && !file.Shared);
            EXPECT_FALSE(img.Bitmap()->Empty());
        } else {
            EXPECT_FALSE(loaded.Detail.empty());
            EXPECT_TRUE(img.Bitmap()->Empty());
        }
        TBitmap32 tile;
        // The same damaged file also goes through the eighth-scale JPEG decoder, which must fail
        // with a reason or return a picture.
        const TStatus decoded = DecodeJpegEighth(file.Path, tile);
        if (decoded.Ok()) {
            EXPECT_FALSE(file.MustFail && !file.Shared);
            EXPECT_FALSE(tile.Empty());
        } else {
            EXPECT_FALSE(decoded.Detail.empty());
        }
        TFI_Image after;
        // A good file must load after every damaged one, which shows that no failure leaves the
        // library unusable for later loads.
        EXPECT_TRUE(test::Succeeded(after.LoadFromFile(good)));
    }
}

}  // namespace
}  // namespace pv
