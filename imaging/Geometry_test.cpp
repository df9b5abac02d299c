/*
 * Exercises the geometry operations on numbered pictures in which every pixel differs, alpha
 * included. Quarter turns and flips are checked pixel by pixel against their index mappings.
 * RotateBitmap is checked for sending exact angles to the quarter turns, for the general path's
 * size, centre and cleared source ring, and for angles that are not numbers. ComposeOnBackground
 * is checked against worked blend values, also in place. CropBitmap is checked over empty,
 * reversed and partly outside rectangles.
 */
#include "imaging/Geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace pv {
namespace {

// Every pixel different, alpha included, so that a misplaced pixel shows.
TBitmap32 Numbered(int w, int h, std::uint8_t alpha = 255) {
    TBitmap32 b(w, h);
    // Red and green take x and y modulo 256, so pixels stay distinct while both are below 256; the
    // largest picture here is 101x101.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(x & 0xFF, y & 0xFF, (x * 7 + y * 13) & 0xFF, alpha));
    return b;
}

// ---- Quarter turns and flips ----

TEST(QuarterTurns, Rotate90OfThreeByTwo) {
    const TBitmap32 src = Numbered(3, 2, 0x40);
    TBitmap32 dst;
    Rotate90(src, dst);
    ASSERT_EQ(dst.Width(), 2);
    ASSERT_EQ(dst.Height(), 3);
    EXPECT_EQ(dst.Pixel(1, 0), src.Pixel(0, 0));  // top-left goes to top-right
    // Clockwise, the source's left column becomes the top row read bottom to top, so source (0, 1)
    // lands at target (0, 0) when h is 2.
    EXPECT_EQ(dst.Pixel(0, 0), src.Pixel(0, 1));
    EXPECT_EQ(dst.Pixel(1, 2), src.Pixel(2, 0));
}

// Widths and heights of 33, 65 and 70 straddle TurnTiled's 32-pixel tiles, covering partial tiles
// at the right and bottom edges; single rows and columns cover the degenerate shapes.
TEST(QuarterTurns, MapEveryPixel) {
    struct Case {
        const char* what;
        int w, h;
    } sizes[] = {{"1x1", 1, 1}, {"1x5", 1, 5}, {"7x1", 7, 1}, {"33x70", 33, 70}, {"65x31", 65, 31}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.what);
        const TBitmap32 src = Numbered(s.w, s.h, 0x7F);
        TBitmap32 r90, r180, r270;
        Rotate90(src, r90);
        Rotate180(src, r180);
        Rotate270(src, r270);
        ASSERT_EQ(r90.Width(), s.h);
        ASSERT_EQ(r90.Height(), s.w);
        ASSERT_EQ(r180.Width(), s.w);
        ASSERT_EQ(r270.Width(), s.h);
        ASSERT_EQ(r270.Height(), s.w);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                const TColor32 p = src.Pixel(x, y);
                // Rotate90 sends source (x, y) to (h - 1 - y, x), the inverse of its
                // target-to-source rule; Rotate270 sends it to (y, w - 1 - x).
                ASSERT_EQ(r90.Pixel(s.h - 1 - y, x), p);
                ASSERT_EQ(r180.Pixel(s.w - 1 - x, s.h - 1 - y), p);
                ASSERT_EQ(r270.Pixel(y, s.w - 1 - x), p);
            }
    }
}

// Pixel (2, 1) gets alpha 0 to show that neither mirrors nor the half turn alter alpha; after both
// flips of 9x4 it sits at (8 - 2, 3 - 1) = (6, 2).
TEST(QuarterTurns, MirrorBothWaysIsAHalfTurnAndKeepsAlpha) {
    TBitmap32 src = Numbered(9, 4, 0x33);
    src.SetPixel(2, 1, 0x00ABCDEFu);
    TBitmap32 mirrored = src;
    FlipHorizontal(mirrored);
    FlipVertical(mirrored);
    TBitmap32 turned;
    Rotate180(src, turned);
    EXPECT_EQ(mirrored, turned);
    EXPECT_EQ(mirrored.Pixel(6, 2), 0x00ABCDEFu);
}

TEST(QuarterTurns, FlipsMapPixels) {
    const TBitmap32 src = Numbered(5, 3);
    TBitmap32 h = src, v = src;
    FlipHorizontal(h);
    FlipVertical(v);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(h.Pixel(4 - x, y), src.Pixel(x, y));
            EXPECT_EQ(v.Pixel(x, 2 - y), src.Pixel(x, y));
        }
}

// Sources of 0x4 and 4x0 size the target to no pixels before the turn returns. A single pixel
// survives both flips unchanged, and the quarter turn resizes out to 1x1.
TEST(QuarterTurns, EmptyAndSinglePixelBuffers) {
    TBitmap32 empty, out;
    FlipHorizontal(empty);
    FlipVertical(empty);
    Rotate90(empty, out);
    EXPECT_TRUE(out.Empty());
    Rotate180(TBitmap32(0, 4), out);
    EXPECT_TRUE(out.Empty());
    Rotate270(TBitmap32(4, 0), out);
    EXPECT_TRUE(out.Empty());
    TBitmap32 one(1, 1);
    one.SetPixel(0, 0, 0x80112233u);
    FlipHorizontal(one);
    FlipVertical(one);
    Rotate90(one, out);
    EXPECT_EQ(out, one);
}

// ---- Rotation by any angle ----

TEST(RotateBitmap, SpecialAnglesAreExactTurns) {
    struct Case {
        float angle;
        int turn;  // 0 copy, 1 Rotate90, 2 Rotate180, 3 Rotate270
    } cases[] = {{0.0f, 0},    {-0.0f, 0},  {90.0f, 1}, {180.0f, 2},
                 {-180.0f, 2}, {-90.0f, 3}, {270.0f, 3}};
    // -0.0f equals 0.0f under ==, so it takes the copy branch. The source is compared afterwards
    // because only the general path clears its outer ring.
    for (const auto& c : cases) {
        TBitmap32 src = Numbered(6, 3, 0x80);
        const TBitmap32 original = src;
        TBitmap32 want;
        switch (c.turn) {
            case 0:
                want = src;
                break;
            case 1:
                Rotate90(src, want);
                break;
            case 2:
                Rotate180(src, want);
                break;
            default:
                Rotate270(src, want);
                break;
        }
        TBitmap32 got;
        RotateBitmap(got, src, 0xFF00FF00u, c.angle);
        EXPECT_EQ(got, want) << c.angle;
        EXPECT_EQ(src, original) << "quarter turns leave the source alone";
    }
}

TEST(RotateBitmap, FortyFiveDegreesOf101Square) {
    // The target side is round(100 cos 45 + 100 sin 45) = round(141.42) = 141.
    TBitmap32 src = Numbered(101, 101);
    // The target's pixel (70, 70) sits one pixel left of the turned centre.
    const TColor32 centre = src.Pixel(49, 50);
    const TColor32 background = 0xFF204060u;
    TBitmap32 rotated;
    RotateBitmap(rotated, src, background, 45.0f);
    ASSERT_EQ(rotated.Width(), 141);
    ASSERT_EQ(rotated.Height(), 141);
    EXPECT_EQ(rotated.Pixel(70, 70), centre);
    TBitmap32 out;
    ComposeOnBackground(out, rotated, background);
    // These pixels lie outside the turned square, so they end up as background after composing.
    for (auto [x, y] : {std::pair{0, 0}, {140, 0}, {0, 140}, {140, 140}, {5, 3}, {136, 138}})
        EXPECT_EQ(out.Pixel(x, y), background) << x << "," << y;
    // Composing makes every pixel opaque, the transparent ring and the uncovered corners included.
    for (int y = 0; y < 141; ++y)
        for (int x = 0; x < 141; ++x) ASSERT_EQ(AlphaOf(out.Pixel(x, y)), 255) << x << "," << y;
    EXPECT_EQ(out.Pixel(70, 70), centre);
}

// Any angle other than the special ones clears alpha on the source's border pixels in place, keeps
// their colour bits and leaves inner pixels at alpha 255.
TEST(RotateBitmap, OuterRingOfTheSourceBecomesTransparent) {
    TBitmap32 src = Numbered(6, 5);
    TBitmap32 out;
    RotateBitmap(out, src, 0xFF000000u, 30.0f);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool ring = x == 0 || y == 0 || x == 5 || y == 4;
            EXPECT_EQ(AlphaOf(src.Pixel(x, y)), ring ? 0 : 255) << x << "," << y;
            EXPECT_EQ(src.Pixel(x, y) & 0xFFFFFFu, Numbered(6, 5).Pixel(x, y) & 0xFFFFFFu);
        }
}

TEST(RotateBitmap, NearQuarterTurnsMatchTheExactOnesInside) {
    // A hair off a special angle takes the general path; the size loses the
    // ring's pixel, and every inner pixel lands where the exact turn puts it.
    struct Case {
        float angle;
        int turn;
    } cases[] = {{0.0001f, 0}, {89.9999f, 1}, {180.0001f, 2}, {-89.9999f, 3}, {-0.0001f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.angle));
        const int w = 13, h = 8;
        TBitmap32 src = Numbered(w, h);
        const TBitmap32 original = src;
        TBitmap32 exact;
        switch (c.turn) {
            case 0:
                exact = original;
                break;
            case 1:
                Rotate90(original, exact);
                break;
            case 2:
                Rotate180(original, exact);
                break;
            default:
                Rotate270(original, exact);
                break;
        }
        TBitmap32 got;
        RotateBitmap(got, src, 0xFF0000FFu, c.angle);
        const bool turned = c.turn % 2 == 1;
        // round(|c|(w - 1) + |s|(h - 1)) with c near ±1 gives 12 by 7, one less than the exact
        // turn; near ±90 degrees the terms swap to 7 by 12.
        ASSERT_EQ(got.Width(), (turned ? h : w) - 1);
        ASSERT_EQ(got.Height(), (turned ? w : h) - 1);
        int inner = 0;
        for (int y = 0; y < got.Height(); ++y)
            for (int x = 0; x < got.Width(); ++x) {
                const TColor32 want = exact.Pixel(x, y);
                if (AlphaOf(got.Pixel(x, y)) == 0) continue;  // the ring
                EXPECT_EQ(got.Pixel(x, y), want) << x << "," << y;
                ++inner;
            }
        // Exactly the 11 x 6 = 66 pixels off the cleared ring must show, each at its exact-turn
        // position.
        EXPECT_EQ(inner, (w - 2) * (h - 2));
    }
}

TEST(RotateBitmap, ZeroDegreesOfTranslucentPixelsComposesThem) {
    TBitmap32 src(2, 1);
    src.SetPixel(0, 0, 0x80FF0000u);
    src.SetPixel(1, 0, 0x00FFFFFFu);
    TBitmap32 rotated, out;
    RotateBitmap(rotated, src, 0xFF0000FFu, 0.0f);
    EXPECT_EQ(rotated, src);
    ComposeOnBackground(out, rotated, 0xFF0000FFu);
    // Red = (0 x 127 + 255 x 128 + 127) / 255 = 128 = 0x80; blue = (255 x 127 + 127) / 255 = 127 =
    // 0x7F.
    EXPECT_EQ(out.Pixel(0, 0), 0xFF80007Fu);
    EXPECT_EQ(out.Pixel(1, 0), 0xFF0000FFu);
}

// cos and sin of an infinite or NaN angle are NaN, and SaturateToInt maps the NaN size to 0, so
// the target is emptied after the source ring has been cleared.
TEST(RotateBitmap, AnglesThatAreNotNumbersGiveAnEmptyImage) {
    for (float angle :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        TBitmap32 src = Numbered(5, 4);
        TBitmap32 out(2, 2);
        RotateBitmap(out, src, 0xFF000000u, angle);
        EXPECT_TRUE(out.Empty()) << angle;
    }
}

// A 1x1 source at 30 degrees gives a size of round(0) = 0, so the target empties; composing that
// must give an equally empty buffer.
TEST(RotateBitmap, EmptyAndTinySources) {
    struct Case {
        int w, h;
        float angle;
    } cases[] = {{0, 0, 45}, {0, 3, 90}, {1, 1, 30}, {1, 1, 90},
                 {1, 9, 17}, {2, 2, 45}, {9, 1, -33}};
    for (const auto& c : cases) {
        TBitmap32 src = Numbered(c.w, c.h);
        TBitmap32 out(3, 3);
        RotateBitmap(out, src, 0xFFFFFFFFu, c.angle);
        TBitmap32 composed;
        ComposeOnBackground(composed, out, 0xFFFFFFFFu);
        EXPECT_EQ(composed.Width(), out.Width());
        if (src.Empty()) {
            EXPECT_TRUE(out.Empty()) << c.w << "x" << c.h;
        }
    }
}

// ---- Composing ----

TEST(ComposeOnBackground, Blend) {
    struct Case {
        TColor32 front, background, want;
    } cases[] = {
        {0xFF123456u, 0xFF000000u, 0xFF123456u},  // opaque stays
        {0x00123456u, 0xFFABCDEFu, 0xFFABCDEFu},  // transparent shows the background
        {0x80FF0000u, 0xFF0000FFu, 0xFF80007Fu},  // 255*128/255 and 255*127/255, nearest
        {0x01FFFFFFu, 0xFF000000u, 0xFF010101u}, {0xFE000000u, 0xFFFFFFFFu, 0xFF010101u},
        {0x80000000u, 0x00FFFFFFu, 0xFF7F7F7Fu},  // the background is made opaque
    };
    // Alpha 0x01 white over black gives (255 + 127) / 255 = 1 per channel, and 0xFE black over
    // white gives the same. A background with alpha 0 is made opaque before blending. Each case
    // runs again in place.
    for (const auto& c : cases) {
        TBitmap32 rotated(1, 1);
        rotated.SetPixel(0, 0, c.front);
        TBitmap32 out;
        ComposeOnBackground(out, rotated, c.background);
        EXPECT_EQ(out.Pixel(0, 0), c.want) << std::hex << c.front << " over " << c.background;
        ComposeOnBackground(rotated, rotated, c.background);
        EXPECT_EQ(rotated.Pixel(0, 0), c.want) << "in place";
    }
}

// ---- Crop ----

TEST(CropBitmap, Rectangles) {
    // Output pixels are compared with src.PixelS at the shifted coordinate, so cropped areas
    // beyond the source must match what PixelS gives there. A reversed rectangle has negative
    // width and empties the target.
    const TBitmap32 src = Numbered(20, 12, 0x55);
    struct Case {
        const char* what;
        int left, top, right, bottom;
        int wantW, wantH;
    } cases[] = {
        {"inside", 2, 3, 7, 11, 5, 8},
        {"whole", 0, 0, 20, 12, 20, 12},
        {"no width", 10, 10, 10, 50, 0, 0},
        {"no height", 1, 5, 9, 5, 0, 0},
        {"reversed", 9, 5, 1, 8, 0, 0},
        {"partly outside", -3, -2, 4, 3, 7, 5},
        {"beyond the right edge", 18, 10, 25, 14, 7, 4},
        {"wholly outside", 30, 30, 33, 31, 3, 1},
        {"single pixel", 19, 11, 20, 12, 1, 1},
    };
    for (const auto& c : cases) {
        TBitmap32 out(2, 2);
        CropBitmap(out, src, c.left, c.top, c.right, c.bottom);
        ASSERT_EQ(out.Width(), c.wantW) << c.what;
        ASSERT_EQ(out.Height(), c.wantH) << c.what;
        for (int y = 0; y < out.Height(); ++y)
            for (int x = 0; x < out.Width(); ++x)
                ASSERT_EQ(out.Pixel(x, y), src.PixelS(x + c.left, y + c.top)) << c.what;
    }
}

// An empty source still yields a 2x2 crop, all transparent. INT32_MIN to INT32_MAX spans 2^32 - 1
// columns, which the 64-bit width check rejects, so the target empties.
TEST(CropBitmap, EmptySourceGivesTransparentPixels) {
    TBitmap32 out;
    CropBitmap(out, TBitmap32(), 0, 0, 2, 2);
    ASSERT_EQ(out.Width(), 2);
    EXPECT_EQ(out.Pixel(1, 1), 0u);
    CropBitmap(out, Numbered(3, 3), INT32_MIN, 0, INT32_MAX, 1);
    EXPECT_TRUE(out.Empty());
}

// ---- Colours ----

}  // namespace
}  // namespace pv
