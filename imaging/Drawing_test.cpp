/*
 * Checks AddBorder, DrawFrame and DotScreen on pictures whose pixels encode their own position,
 * comparing results pixel by pixel or as sets of coordinates holding one colour. One border table
 * runs twice, into a separate target and in place, through a shared checker. The frame tests
 * compare against hand-built outlines and against ReferenceFrame, a brute-force version of the
 * outline rule. The dot-screen test lists the expected dot positions for each size.
 */
#include "imaging/Drawing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace pv {
namespace {

constexpr TColor32 kBlack = 0xFF000000u;
constexpr TColor32 kRed = 0xFFFF0000u;

// A recognisable picture: each pixel names its position, with a translucent
// alpha so that any loss of alpha shows.
TBitmap32 Pattern(int w, int h) {
    TBitmap32 b(w, h);
    // x fills the low 12 bits and y starts at bit 12, so positions stay distinct while x < 4096,
    // which every size here meets.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixel(x, y, 0x40000000u | std::uint32_t(y) << 12 | x);
    return b;
}

using PixelSet = std::set<std::pair<int, int>>;

// Matching is on the full 32-bit value, alpha included, so Pattern pixels (alpha 0x40) never count
// as kBlack or kRed.
PixelSet PixelsOf(const TBitmap32& b, TColor32 colour) {
    PixelSet set;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.Pixel(x, y) == colour) set.emplace(x, y);
    return set;
}

// --- Border -----------------------------------------------------------------

struct BorderCase {
    const char* what;
    int w, h, width;
    int outW, outH;  // expected size; the source sits at (width, width) when width > 0
};

class BorderTable : public ::testing::TestWithParam<BorderCase> {};

void CheckBorder(const BorderCase& c, const TBitmap32& src, const TBitmap32& out) {
    ASSERT_EQ(out.Width(), c.outW) << c.what;
    ASSERT_EQ(out.Height(), c.outH) << c.what;
    // The border offset is zero when width is not positive or when the expected size equals the
    // source size; the table uses that for rejected borders that must copy the picture unchanged.
    // For example, width INT_MAX on 4x4 expects 4x4, so b is 0 and out must equal src.
    const int b = c.width > 0 && c.outW != c.w ? c.width : 0;
    for (int y = 0; y < out.Height(); ++y)
        for (int x = 0; x < out.Width(); ++x) {
            const bool inside = x >= b && y >= b && x < b + src.Width() && y < b + src.Height();
            // Everything outside the placed source must be the border colour; for the empty source
            // with border 2, all 16 pixels of the 4x4 result are band.
            const TColor32 want = inside ? src.Pixel(x - b, y - b) : kBlack;
            ASSERT_EQ(out.Pixel(x, y), want) << c.what << " at " << x << "," << y;
        }
}

TEST_P(BorderTable, IntoAnotherBuffer) {
    const BorderCase& c = GetParam();
    const TBitmap32 src = Pattern(c.w, c.h);
    // The target starts as a 3x3 picture with its own content, so a result that kept the old size
    // or old pixels fails.
    TBitmap32 out = Pattern(3, 3);
    AddBorder(src, out, c.width, kBlack);
    CheckBorder(c, src, out);
}

TEST_P(BorderTable, InPlace) {
    const BorderCase& c = GetParam();
    const TBitmap32 src = Pattern(c.w, c.h);
    // Source and target are the same object here; src keeps an untouched copy to compare against.
    TBitmap32 b = src;
    AddBorder(b, b, c.width, kBlack);
    CheckBorder(c, src, b);
}

// Expected sizes follow w + 2 width: 100 + 20 = 120 and 50 + 20 = 70; 1 + 2 = 3. Zero, negative,
// overflowing and unallocatable widths all expect a plain copy at the source size.
INSTANTIATE_TEST_SUITE_P(
    Table, BorderTable,
    ::testing::Values(BorderCase{"border 10 on 100x50", 100, 50, 10, 120, 70},
                      BorderCase{"border 1 on a single pixel", 1, 1, 1, 3, 3},
                      BorderCase{"border 0 copies", 7, 3, 0, 7, 3},
                      BorderCase{"negative border copies", 7, 3, -2, 7, 3},
                      BorderCase{"border beyond any buffer copies", 4, 4, INT_MAX, 4, 4},
                      BorderCase{"border large enough to fail allocation copies", 4, 4, 1 << 20, 4,
                                 4},
                      BorderCase{"empty source gives only the band", 0, 0, 2, 4, 4},
                      BorderCase{"empty source without border stays empty", 0, 0, 0, 0, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// --- Frame ------------------------------------------------------------------

// The frame as written down: pixel (x, y) is on outline k when it lies on the
// border of the rectangle (o + k, o + k)-(W - o - k - 1, H - o - k - 1).
PixelSet ReferenceFrame(int w, int h, int count, int offset) {
    PixelSet set;
    const long long o = offset;
    // Stops after 64 outlines so a count of INT_MAX stays cheap; long long keeps o + k and w - o -
    // k - 1 from overflowing at INT_MIN or INT_MAX offsets.
    for (long long k = 0; k < count && k < 64; ++k) {
        const long long l = o + k, t = o + k, r = w - o - k - 1, b = h - o - k - 1;
        // An outline whose rectangle has crossed over draws nothing; 6x6 with offset 0 and k = 3
        // gives l = 3, r = 2.
        if (r < l || b < t) continue;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool onRow = (y == t || y == b) && x >= l && x <= r;
                const bool onCol = (x == l || x == r) && y >= t && y <= b;
                if (onRow || onCol) set.emplace(x, y);
            }
    }
    return set;
}

// Edge of the inclusive rectangle (l, t)-(r, b); corners are emplaced twice but the set keeps one.
PixelSet Outline(int l, int t, int r, int b) {
    PixelSet set;
    for (int x = l; x <= r; ++x) set.emplace(x, t), set.emplace(x, b);
    for (int y = t; y <= b; ++y) set.emplace(l, y), set.emplace(r, y);
    return set;
}

// A 10x10 edge has 4 x 10 - 4 = 36 pixels, and the interior pixel (1, 1) must keep its source
// value.
TEST(DrawFrame, OneOutlineSetsExactlyTheEdgePixels) {
    const TBitmap32 src = Pattern(10, 10);
    TBitmap32 out;
    DrawFrame(src, out, false, kRed, 1, 0);
    const PixelSet set = PixelsOf(out, kRed);
    EXPECT_EQ(set.size(), 36u);
    EXPECT_EQ(set, Outline(0, 0, 9, 9));
    EXPECT_EQ(out.Pixel(1, 1), src.Pixel(1, 1));
}

// Each outline shrinks by one pixel per side from offset 2: 2..7, 3..6, then 4..5, a 2x2 block.
// Runs in place.
TEST(DrawFrame, NestedOutlinesFromTheOffset) {
    TBitmap32 b = Pattern(10, 10);
    DrawFrame(b, b, true, kRed, 3, 2);
    PixelSet want = Outline(2, 2, 7, 7);
    want.merge(Outline(3, 3, 6, 6));
    want.merge(Outline(4, 4, 5, 5));
    EXPECT_EQ(PixelsOf(b, kRed), want);
}

// On 6x6 the first three outlines already cover 20 + 12 + 4 = 36 pixels, so further outlines add
// nothing.
TEST(DrawFrame, MoreOutlinesThanFitFillTheImage) {
    TBitmap32 b = Pattern(6, 6);
    DrawFrame(b, b, false, kRed, 10, 0);
    EXPECT_EQ(PixelsOf(b, kRed).size(), 36u);
}

// AddBorder 5 turns 8x4 into 18x14; the frame then lands on the black band, so (1, 1) stays black
// and source (0, 0) sits at (5, 5).
TEST(DrawFrame, BorderThenFrameSitsOnTheOuterEdge) {
    const TBitmap32 src = Pattern(8, 4);
    TBitmap32 b;
    AddBorder(src, b, 5, kBlack);
    DrawFrame(b, b, false, kRed, 1, 0);
    ASSERT_EQ(b.Width(), 18);
    ASSERT_EQ(b.Height(), 14);
    EXPECT_EQ(PixelsOf(b, kRed), Outline(0, 0, 17, 13));
    EXPECT_EQ(b.Pixel(1, 1), kBlack);
    EXPECT_EQ(b.Pixel(5, 5), src.Pixel(0, 0));
}

// The target must keep the source size for every size, count and offset, including the int
// extremes.
TEST(DrawFrame, MatchesTheOutlineRuleOnAssortedShapes) {
    const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {5, 3}, {9, 12}};
    const int counts[] = {-5, 0, 1, 2, 3, 7, INT_MAX};
    const int offsets[] = {INT_MIN, -100, -3, -1, 0, 1, 2, 4, INT_MAX};
    for (const auto& s : sizes)
        for (const int n : counts)
            for (const int o : offsets) {
                const TBitmap32 src = Pattern(s[0], s[1]);
                TBitmap32 out;
                DrawFrame(src, out, false, kRed, n, o);
                ASSERT_EQ(out.Width(), s[0]);
                ASSERT_EQ(out.Height(), s[1]);
                // Offsets far outside the picture reach it only after many
                // outlines; the reference walks just the first 64.
                if (o < -32 && n > 32) continue;
                EXPECT_EQ(PixelsOf(out, kRed), ReferenceFrame(s[0], s[1], n, o))
                    << s[0] << "x" << s[1] << " count " << n << " offset " << o;
            }
}

TEST(DrawFrame, HugeCountsWithFarNegativeOffsetsStayCheap) {
    // Outline k sits at offset + k: with offset INT_MIN every one of the
    // INT_MAX outlines lies outside; ten more and the last ones fill it.
    struct Case {
        int offset;
        std::size_t set;
    } cases[] = {{INT_MIN, 0}, {INT_MIN + 10, 20}, {-1000000, 20}};
    // On 5x4 only outlines at positions 0 and 1 exist, together all 20 pixels. With offset INT_MIN
    // the last outline sits at INT_MIN + INT_MAX - 1 = -2, so none is drawn. With INT_MIN + 10 or
    // -1000000 both positions are reached.
    for (const auto& c : cases) {
        TBitmap32 b = Pattern(5, 4);
        DrawFrame(b, b, false, kRed, INT_MAX, c.offset);
        EXPECT_EQ(PixelsOf(b, kRed).size(), c.set) << c.offset;
    }
}

// The target held a 2x2 picture, so it must actually be emptied.
TEST(DrawFrame, EmptySourceGivesEmptyTarget) {
    TBitmap32 src, out = Pattern(2, 2);
    DrawFrame(src, out, false, kRed, 3, 0);
    EXPECT_TRUE(out.Empty());
}

// --- Dot screen -------------------------------------------------------------

TEST(DotScreen, SetsTheStaggeredPattern) {
    // Dots lie on even rows, shifting by one column every second such row, as the 5x5 list shows;
    // 1x1 gets no dot.
    struct Case {
        int w, h;
        PixelSet dots;
    } cases[] = {
        {5, 5, {{0, 0}, {2, 0}, {1, 2}, {3, 2}, {0, 4}, {2, 4}}},
        {1, 1, {}},
        {2, 1, {{0, 0}}},
        {2, 3, {{0, 0}, {1, 2}}},
        {0, 0, {}},
    };
    for (const auto& c : cases) {
        TBitmap32 b(c.w, c.h);
        DotScreen(b, 0xFFFFFFFFu);
        EXPECT_EQ(PixelsOf(b, 0xFFFFFFFFu), c.dots) << c.w << "x" << c.h;
        // Every pixel that is not a dot must be 0 afterwards.
        EXPECT_EQ(PixelsOf(b, 0).size(), b.PixelCount() - c.dots.size());
    }
}

}  // namespace
}  // namespace pv
