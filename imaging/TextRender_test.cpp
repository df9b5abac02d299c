/*
 * Tests the text functions against the system's DejaVu fonts: UTF-8 decoding, font look-up with
 * its sans-serif fallback, the fitted size checked size by size with MeasureText, and
 * DrawFittedText judged by comparing pixels before and after drawing. Compare gives the count and
 * bounding box of changed pixels, which the drawing tests use to check placement, centring,
 * clipping and overflow. The last test checks that drawing from four threads at once gives the
 * same pixels as one thread.
 */
#include "imaging/TextRender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/Drawing.h"

namespace pv {
namespace {

const std::string kFont = "DejaVu Sans";

TBitmap32 Filled(int w, int h, TColor32 c) {
    TBitmap32 b(w, h);
    b.Fill(c);
    return b;
}

struct Changes {
    int count = 0;
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
};

// Walks only the size of before, so both bitmaps must be the same size; with no changed pixel the
// count is 0 and the box keeps its INT_MAX / INT_MIN start.
Changes Compare(const TBitmap32& before, const TBitmap32& after) {
    Changes c;
    for (int y = 0; y < before.Height(); ++y)
        for (int x = 0; x < before.Width(); ++x)
            if (before.Pixel(x, y) != after.Pixel(x, y)) {
                ++c.count;
                c.minX = std::min(c.minX, x), c.maxX = std::max(c.maxX, x);
                c.minY = std::min(c.minY, y), c.maxY = std::max(c.maxY, y);
            }
    return c;
}

// Each bad byte is replaced on its own: in "\xED\xA0\x80" the lead fails because the sequence
// would be a surrogate, then both continuation bytes are stray, giving three U+FFFD. The nul case
// needs explicit lengths, or the literals would end at the nul.
TEST(DecodeUtf8, TurnsMalformedBytesIntoReplacementCharacters) {
    struct Case {
        const char* what;
        std::string in;
        std::u32string out;
    } cases[] = {
        {"ascii", "Abc", U"Abc"},
        {"two bytes", "\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9"},
        {"three bytes", "\xE2\x82\xAC", U"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
        {"stray continuation", "a\x80z", U"a\uFFFDz"},
        {"invalid lead", "\xFF\xFE", U"\uFFFD\uFFFD"},
        {"truncated at the end", "ok\xC3", U"ok\uFFFD"},
        {"truncated before ascii", "\xE2\x82x", U"\uFFFD\uFFFDx"},
        {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"embedded nul", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeUtf8(c.in), c.out) << c.what;
}

// An unknown name and an empty name must both land on the very file chosen for "sans-serif".
TEST(FindFontFile, NamedFamilyAndFallbacks) {
    const TFontFile dejavu = FindFontFile(kFont);
    EXPECT_NE(dejavu.path.find("DejaVuSans.ttf"), std::string::npos) << dejavu.path;
    const TFontFile sans = FindFontFile("sans-serif");
    ASSERT_FALSE(sans.path.empty());
    EXPECT_EQ(FindFontFile("No Such Font Family 4711").path, sans.path);
    EXPECT_EQ(FindFontFile("").path, sans.path);
}

TEST(FittedTextSize, PicksTheLargestSizeThatFitsStrictly) {
    const TFontFile font = FindFontFile(kFont);
    struct Case {
        std::string text;
        int w, h;
    } cases[] = {{"Hello", 200, 100},
                 {"Hello", 1000, 40},
                 {"W", 33, 1000},
                 {"Photo Vantor", 640, 480},
                 {"\xC3\xA9t\xC3\xA9", 90, 90}};
    // The result must lie strictly between 9 and 500 so that sizes on both sides of it are
    // checked: every size from 9 up to it must fit strictly, and the next size up must not.
    for (const auto& c : cases) {
        const int size = FittedTextSize(c.text, kFont, c.w, c.h);
        ASSERT_GT(size, 9) << c.text;
        ASSERT_LT(size, 500) << c.text;
        const std::u32string text = DecodeUtf8(c.text);
        for (int s = 9; s <= size + 1; ++s) {
            TTextExtent e;
            ASSERT_TRUE(MeasureText(font, text, s, e));
            const bool fits = e.width < c.w && e.height < c.h;
            EXPECT_EQ(fits, s <= size) << c.text << " at " << s << " points: " << e.width << "x"
                                       << e.height << " in " << c.w << "x" << c.h;
        }
    }
}

// 8 is the answer whenever 9 does not fit, including a negative width; 500 is the cap, and INT_MAX
// sides must not overflow the search.
TEST(FittedTextSize, StaysWithinEightAndFiveHundredPoints) {
    EXPECT_EQ(FittedTextSize("Far too wide", kFont, 10, 500), 8);
    EXPECT_EQ(FittedTextSize("Flat", kFont, 500, 5), 8);
    EXPECT_EQ(FittedTextSize("Hi", kFont, 1000000, 1000000), 500);
    EXPECT_EQ(FittedTextSize("Hi", kFont, INT_MAX, INT_MAX), 500);
    EXPECT_EQ(FittedTextSize("Hi", kFont, -5, 40), 8);
}

// The right and bottom edges are exclusive: ink must stay below column 380 and row 110. The left
// and right margins, measured against the last inside column 379, may differ by at most 8 pixels.
TEST(DrawFittedText, DrawsCentredInsideTheRectangle) {
    const TBitmap32 before = Filled(400, 120, 0xFFFFFFFFu);
    TBitmap32 b = before;
    DrawFittedText(b, "Photo Vantor", kFont, 0xFF000000u, 20, 10, 380, 110);
    const Changes c = Compare(before, b);
    ASSERT_GT(c.count, 500);
    EXPECT_GE(c.minX, 20);
    EXPECT_LT(c.maxX, 380);
    EXPECT_GE(c.minY, 10);
    EXPECT_LT(c.maxY, 110);
    EXPECT_NEAR(c.minX - 20, 379 - c.maxX, 8);
}

// The fallback face must give pixel-identical output to asking for "sans-serif" outright.
TEST(DrawFittedText, UnknownFontStillDrawsWithTheSansFace) {
    const TBitmap32 before = Filled(300, 80, 0xFFFFFFFFu);
    TBitmap32 unknown = before, sans = before;
    DrawFittedText(unknown, "Abc", "No Such Font Family 4711", 0xFF000000u, 0, 0, 300, 80);
    DrawFittedText(sans, "Abc", "sans-serif", 0xFF000000u, 0, 0, 300, 80);
    EXPECT_GT(Compare(before, unknown).count, 100);
    EXPECT_EQ(unknown, sans);
}

// A transparent colour, no text and blank glyphs must each leave every pixel as it was, and an
// empty bitmap must stay empty rather than be resized.
TEST(DrawFittedText, NothingToDrawLeavesTheImageAlone) {
    const TBitmap32 before = Filled(120, 40, 0x80336699u);
    struct Case {
        const char* what;
        std::string text;
        TColor32 colour;
    } cases[] = {{"empty text", "", 0xFF000000u},
                 {"transparent colour", "Text", 0x00FF0000u},
                 {"spaces only", "   ", 0xFF000000u}};
    for (const auto& c : cases) {
        TBitmap32 b = before;
        DrawFittedText(b, c.text, kFont, c.colour, 0, 0, 120, 40);
        EXPECT_EQ(b, before) << c.what;
    }
    TBitmap32 empty;
    DrawFittedText(empty, "Text", kFont, 0xFF000000u, 0, 0, 10, 10);
    EXPECT_TRUE(empty.Empty());
}

// The rectangle is 10 pixels wide, so even 8 points overflows it; ink must reach past both sides,
// showing the text is still centred on the rectangle, not clipped to it.
TEST(DrawFittedText, NarrowRectangleDrawsAtEightPointsAndOverflows) {
    const TBitmap32 before = Filled(300, 60, 0xFFFFFFFFu);
    TBitmap32 b = before;
    DrawFittedText(b, "Far too wide", kFont, 0xFF000000u, 145, 0, 155, 60);
    const Changes c = Compare(before, b);
    ASSERT_GT(c.count, 50);
    EXPECT_LT(c.minX, 145);
    EXPECT_GE(c.maxX, 155);
    // 8 points are 10.7 pixels at 96 dots per inch: small glyphs only.
    EXPECT_LT(c.maxY - c.minY, 16);
}

// Both rectangles are 400 by 100, so the fitted size and the text's placement inside the rectangle
// match; only the offset differs, by exactly 200 pixels.
TEST(DrawFittedText, PartsOutsideTheImageAreClipped) {
    // The right half of a picture drawn whole must equal the same text drawn
    // into a half-width image with the rectangle moved left.
    TBitmap32 whole = Filled(400, 100, 0xFF204060u);
    TBitmap32 half = Filled(200, 100, 0xFF204060u);
    DrawFittedText(whole, "Clipping", kFont, 0xFFFFFF00u, 0, 0, 400, 100);
    DrawFittedText(half, "Clipping", kFont, 0xFFFFFF00u, -200, 0, 200, 100);
    ASSERT_GT(Compare(Filled(200, 100, 0xFF204060u), half).count, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(half.Pixel(x, y), whole.Pixel(x + 200, y)) << x << "," << y;
}

// The rectangle is 200000 pixels on a side, so the size is capped at 500 and the glyph's position
// lies far outside the image.
TEST(DrawFittedText, HugeRectangleAroundASmallImage) {
    TBitmap32 b = Filled(64, 48, 0xFFFFFFFFu);
    DrawFittedText(b, "H", kFont, 0xFF000000u, -100000, -100000, 100000, 100000);
    // At 500 points the middle of the H bar is far outside; the image may be
    // untouched, but nothing may go wrong either way.
    EXPECT_EQ(b.Width(), 64);
}

// The full block glyph covers its middle completely, so the midpoint of the changed box has full
// coverage. An opaque colour replaces the pixel, alpha included; a half-transparent colour blends
// only the colour channels and leaves the image's alpha at 0x80.
TEST(DrawFittedText, BlendsWithTheColourAlphaAndKeepsTheImageAlpha) {
    const TBitmap32 before = Filled(200, 200, Color32(100, 100, 100, 0x80));
    struct Case {
        TColor32 colour;
        TColor32 centre;
    } cases[] = {
        // Full coverage and an opaque colour give the colour itself.
        {Color32(255, 0, 0, 255), Color32(255, 0, 0, 255)},
        // a = 255 * 128 / 255 = 128: 100 + 155 * 128 / 255 and 100 - 100 * 128 / 255.
        {Color32(255, 0, 0, 128), Color32(177, 50, 50, 0x80)},
    };
    for (const auto& c : cases) {
        TBitmap32 b = before;
        DrawFittedText(b, "\xE2\x96\x88", kFont, c.colour, 0, 0, 200, 200);  // full block
        const Changes ch = Compare(before, b);
        ASSERT_GT(ch.count, 1000);
        EXPECT_EQ(b.Pixel((ch.minX + ch.maxX) / 2, (ch.minY + ch.maxY) / 2), c.centre);
    }
}

// A missing path, a file of text bytes and an empty path must each fail in all three functions
// without touching the bitmap.
TEST(DrawFittedText, UnusableFontFilesDrawNothing) {
    char path[] = "/tmp/pv_badfontXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char junk[] = "this is not a font file at all";
    ASSERT_EQ(write(fd, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
    close(fd);
    const TFontFile fonts[] = {{"/nonexistent/folder/font.ttf", 0}, {path, 0}, {"", 0}};
    const TBitmap32 before = Filled(50, 20, 0xFFFFFFFFu);
    for (const auto& font : fonts) {
        TBitmap32 b = before;
        DrawFittedTextWithFont(b, U"abc", font, 0xFF000000u, 0, 0, 50, 20);
        EXPECT_EQ(b, before) << font.path;
        TTextExtent e;
        EXPECT_FALSE(MeasureText(font, U"abc", 12, e)) << font.path;
        EXPECT_EQ(FittedSize(font, U"abc", 50, 20), 0) << font.path;
    }
    std::remove(path);
}

// Reference pictures are drawn on one thread first; the fonts include a fallback and a translucent
// colour, so look-up and blending are both exercised.
TEST(DrawFittedText, ThreadsDrawTheSamePixelsAsOneThread) {
    const char* fonts[] = {"DejaVu Sans", "DejaVu Serif", "No Such Font", "DejaVu Sans Mono"};
    std::vector<TBitmap32> expected;
    for (const char* f : fonts) {
        TBitmap32 b = Filled(160, 60, 0xFFFFFFFFu);
        DrawFittedText(b, "Batch \xC3\xA9t\xC3\xA9", f, 0xC0102030u, 5, 5, 155, 55);
        expected.push_back(b);
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    // Each thread starts at a different font, (t + n) % 4, so different faces are in use at the
    // same moment; each thread counts only in its own slot, so no counter is shared.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 20; ++n) {
                const int k = (t + n) % 4;
                TBitmap32 b = Filled(160, 60, 0xFFFFFFFFu);
                DrawFittedText(b, "Batch \xC3\xA9t\xC3\xA9", fonts[k], 0xC0102030u, 5, 5, 155, 55);
                if (!(b == expected[k])) ++mismatches[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace pv
