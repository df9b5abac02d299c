/*
 * Table-driven checks of the pure tool arithmetic declared in ToolMath.h: rounding, the reduced
 * crop copy and its ratios, conversions between band and crop, clamping, the align codes, scaling
 * the band, hit testing, dragging, keeping a moved band inside, placing a tool window and the
 * resize tool's percentage maximum. Each test lists its cases as a local struct array, loops over
 * them and streams an input after every expectation, so a failing row names itself. The functions
 * keep no state, so the tests can run in any order.
 */
#include "tools/ToolMath.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

TEST(ToolMath, Rounding) {
    struct Case {
        double v;
        int halfUp;
        int even;
    };
    // -0.5 gives 0 under both rules (floor(0.0) halves up, 0 is even), and values off a half such
    // as 2.49 or 39.999 agree under both.
    const Case cases[] = {{0.5, 1, 0},    {1.5, 2, 2},  {2.5, 3, 2},     {-0.5, 0, 0},
                          {-1.5, -1, -2}, {2.49, 2, 2}, {39.999, 40, 40}};
    for (const Case& c : cases) {
        EXPECT_EQ(NearestHalfUp(c.v), c.halfUp) << c.v;
        EXPECT_EQ(NearestEven(c.v), c.even) << c.v;
    }
}

// Each row is the visible area vw x vh, the picture w x h and the reduced size. The smaller ratio
// scales the picture: 800 x 600 over 4000 x 2000 has ratios 0.2 and 0.3, so 0.2 gives 800 x 400;
// 2000 x 4000 has 0.4 and 0.15, giving 300 x 600. The 10000 x 1 row expects a height of 1 although
// 1 x 0.08 rounds to 0.
TEST(ToolMath, ReducedCopyFitsTheVisibleArea) {
    struct Case {
        int vw, vh, w, h;
        TSize expected;
    };
    // In 800 x 500 a 1001 x 1000 picture has ratios about 0.799 and 0.5; 1001 x 0.5 = 500.5 lands
    // on the even 500, while 1003 x 0.5 = 501.5 goes up to the even 502.
    const Case cases[] = {
        {800, 600, 4000, 3000, {800, 600}},  // same proportions
        {800, 600, 4000, 2000, {800, 400}},  // wider picture: width fills
        {800, 600, 2000, 4000, {300, 600}},  // taller picture: height fills
        {800, 600, 400, 300, {800, 600}},    // smaller picture is enlarged
        {800, 600, 0, 300, {0, 0}},          // empty picture
        {0, 600, 400, 300, {0, 0}},          // no visible area
        {800, 600, 10000, 1, {800, 1}},      // a line stays one pixel high
        {800, 500, 1001, 1000, {500, 500}},  // 1001 x 0.5 = 500.5: halves to even
        {500, 800, 1000, 1001, {500, 500}},  // the same for the height
        {800, 500, 1003, 1000, {502, 500}},  // 501.5 goes up to the even 502
    };
    // The streamed picture size tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(CropReducedSize(c.vw, c.vh, c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(ToolMath, CropRatiosAndSizes) {
    // 4000 image pixels over 1000 reduced pixels is a ratio of 4.
    EXPECT_DOUBLE_EQ(CropRatio(4000, 1000), 4.0);
    // A reduced side of 0 yields 1 rather than dividing by zero.
    EXPECT_DOUBLE_EQ(CropRatio(4000, 0), 1.0);
    // The whole reduced picture gives the whole working copy.
    EXPECT_EQ(CropSizeFromBand(800, 600, 5.0, 5.0), (TSize{4000, 3000}));
    // Halves go up.
    EXPECT_EQ(CropSizeFromBand(3, 5, 2.5, 0.5), (TSize{8, 3}));
    // 800 / 4 = 200 and 600 / 4 = 150 reduced pixels.
    EXPECT_EQ(BandSizeFromCrop(800, 600, 4.0, 4.0), (TSize{200, 150}));
    // 10 / 4 = 2.5 goes to the even 2 here, while CropSizeFromBand rounds halves up.
    EXPECT_EQ(BandSizeFromCrop(10, 10, 4.0, 4.0), (TSize{2, 2}));  // 2.5 goes to even
    // Ratios of 0 and -1 give the typed size back unchanged.
    EXPECT_EQ(BandSizeFromCrop(10, 10, 0.0, -1.0), (TSize{10, 10}));
}

// Each row is the band's corners in reduced pixels, the two ratios and the expected crop in image
// pixels.
TEST(ToolMath, CropRectangleFromTheSelection) {
    struct Case {
        int x1, y1, x2, y2;
        double rx, ry;
        TRectI expected;
    };
    // First row: 10 x 4 = 40, 100 x 4 = 400 and 50 x 4 = 200. Last row: 333 x 3.003 = 999.999
    // rounds to 1000, and 250 x 3 = 750.
    const Case cases[] = {
        {10, 0, 100, 50, 4.0, 4.0, {40, 0, 400, 200}},   // starts 10 reduced pixels in
        {0, 0, 800, 600, 5.0, 5.0, {0, 0, 4000, 3000}},  // whole picture
        {1, 1, 3, 3, 2.5, 1.5, {3, 2, 8, 5}},  // halves up: 2.5->3, 1.5->2, 7.5->8, 4.5->5
        {0, 0, 333, 250, 3.003, 3.0, {0, 0, 1000, 750}},  // ratio not whole
    };
    for (const Case& c : cases)
        EXPECT_EQ(CropRectFromBand(c.x1, c.y1, c.x2, c.y2, c.rx, c.ry), c.expected) << c.x1;
}

TEST(ToolMath, ClampingKeepsTheSelectionOnThePicture) {
    struct Case {
        TRectI in;
        TRectI expected;
    };
    // On a 100 x 80 bitmap a negative left or top becomes 0, a right past 100 becomes 100 and a
    // bottom past 80 becomes 80; a rectangle already inside is returned as it is.
    const Case cases[] = {
        {{-5, -3, 50, 40}, {0, 0, 50, 40}},
        {{10, 10, 120, 90}, {10, 10, 100, 80}},
        {{-1, -1, 101, 81}, {0, 0, 100, 80}},
        {{20, 20, 30, 30}, {20, 20, 30, 30}},
    };
    // The bitmap size is the same 100 x 80 for every row.
    for (const Case& c : cases) EXPECT_EQ(ClampToBitmap(c.in, 100, 80), c.expected);
}

TEST(ToolMath, AlignRequests) {
    // The picture lies at 10..310 x 20..220 in the view, 300 x 200 pixels.
    const TRectI b{10, 20, 310, 220};
    const TRectI r{50, 60, 151, 101};  // 101 x 41
    struct Case {
        int code;
        TRectI expected;
    };
    // Codes 0 to 3 put one side on the picture's side and keep the size (1: 310 - 101 = 209; 3:
    // 220 - 41 = 179); 4 and 5 stretch across the picture's width or height; 6 and 7 centre; 8 and
    // 255 leave r as it is.
    const Case cases[] = {
        {0, {10, 60, 111, 101}},
        {1, {209, 60, 310, 101}},
        {2, {50, 20, 151, 61}},
        {3, {50, 179, 151, 220}},
        {4, {10, 60, 310, 101}},
        {5, {50, 20, 151, 220}},
        {6, {110, 60, 211, 101}},  // 10 + 300 div 2 - 101 div 2
        {7, {50, 100, 151, 141}},  // 20 + 200 div 2 - 41 div 2
        {8, r},
        {255, r},
    };
    // Applying each code to its own result must give that result again, which holds for both the
    // side and the centre codes.
    for (const Case& c : cases) EXPECT_EQ(AlignRect(b, r, c.code), c.expected) << c.code;
    // A second identical request leaves the rectangle where the first put it.
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ(AlignRect(b, AlignRect(b, r, code), code), AlignRect(b, r, code)) << code;
}

TEST(ToolMath, ScalingTheSelectionWithTheReducedCopy) {
    // Doubling the reduced copy from 400 x 300 to 800 x 600 doubles every coordinate.
    EXPECT_EQ(ScaleBand({10, 20, 110, 220}, 400, 300, 800, 600), (TRectD{20, 40, 220, 440}));
    // Going from 2 to 3 pixels is a ratio of 1.5: 1 x 1.5 = 1.5 rounds up to 2 and 3 x 1.5 = 4.5
    // up to 5.
    EXPECT_EQ(ScaleBand({1, 1, 3, 3}, 2, 2, 3, 3), (TRectD{2, 2, 5, 5}));  // 1.5 -> 2, 4.5 -> 5
    // A previous size of 0 x 0 leaves the rectangle as it is.
    EXPECT_EQ(ScaleBand({1, 2, 3, 4}, 0, 0, 3, 3), (TRectD{1, 2, 3, 4}));
}

TEST(ToolMath, HandlesOnEverySideAndCorner) {
    // The band spans 100..200 x 100..160 and the default handle reaches 5 pixels on each side of
    // every edge.
    const TRectD r{100, 100, 200, 160};
    struct Case {
        double x, y;
        TBandHit hit;
    };
    // A corner wins when both coordinates are within 5 of its edges, as (96, 96) is; x = 95 is
    // exactly 5 out and still grabs the left side, 94 grabs nothing; 105 is the left handle and
    // 106 already moves the whole band; y = 166 is 6 below the bottom and grabs nothing.
    const Case cases[] = {
        {100, 100, TBandHit::TopLeft},     {96, 96, TBandHit::TopLeft},
        {200, 100, TBandHit::TopRight},    {100, 160, TBandHit::BottomLeft},
        {204, 164, TBandHit::BottomRight}, {100, 130, TBandHit::Left},
        {95, 130, TBandHit::Left},         {105, 130, TBandHit::Left},
        {106, 130, TBandHit::Move},        {200, 130, TBandHit::Right},
        {150, 100, TBandHit::Top},         {150, 160, TBandHit::Bottom},
        {150, 130, TBandHit::Move},        {94, 130, TBandHit::None},
        {150, 166, TBandHit::None},        {300, 300, TBandHit::None},
    };
    // The press point tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(HitTestBand(r, c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST(ToolMath, DraggingSidesCornersAndTheWhole) {
    // The band at the press spans 100..200 x 100..160.
    const TRectD s{100, 100, 200, 160};
    struct Case {
        TBandHit hit;
        double dx, dy;
        TRectD expected;
    };
    // A side uses only its own axis of the movement (Left ignores dy = 50). A side pushed past the
    // opposite one stops at that side plus or minus one: Bottom by -100 ends at 101, TopLeft by
    // 500 ends at 199, 159. Right by -100 would meet the left side at 100 and also stops at 101.
    const Case cases[] = {
        {TBandHit::Move, 15, -7, {115, 93, 215, 153}},
        {TBandHit::Left, -20, 50, {80, 100, 200, 160}},
        {TBandHit::Right, 30, 50, {100, 100, 230, 160}},
        {TBandHit::Top, 99, 10, {100, 110, 200, 160}},
        {TBandHit::Bottom, 0, -100, {100, 100, 200, 101}},  // stops short of the top
        {TBandHit::TopLeft, 500, 500, {199, 159, 200, 160}},
        {TBandHit::BottomRight, 5, 6, {100, 100, 205, 166}},
        {TBandHit::TopRight, 5, 6, {100, 106, 205, 160}},
        {TBandHit::BottomLeft, 5, 6, {105, 100, 200, 166}},
        {TBandHit::None, 5, 6, s},
        // Sides dragged past the opposite one stop a pixel short of it.
        {TBandHit::Right, -150, 0, {100, 100, 101, 160}},
        {TBandHit::Right, -100, 0, {100, 100, 101, 160}},
        {TBandHit::Bottom, 0, -60, {100, 100, 200, 101}},
        {TBandHit::Left, 150, 0, {199, 100, 200, 160}},
        {TBandHit::Top, 0, 100, {100, 159, 200, 160}},
        {TBandHit::BottomRight, -500, -500, {100, 100, 101, 101}},
        {TBandHit::TopRight, -500, 500, {100, 159, 101, 160}},
        {TBandHit::BottomLeft, 500, -500, {199, 100, 200, 101}},
    };
    // The hit is streamed as its number, the enum having no stream operator.
    for (const Case& c : cases)
        EXPECT_EQ(DragBand(s, c.hit, c.dx, c.dy), c.expected) << static_cast<int>(c.hit);
}

TEST(ToolMath, MovedSelectionStaysInsideWithItsSize) {
    // The area spans 10..310 x 10..210.
    const TRectD area{10, 10, 310, 210};
    // The 50 x 30 band sticks out to the right and below, so it is shifted back to 260..310 x
    // 180..210 with its size kept.
    EXPECT_EQ(KeepMoveInside({290, 200, 340, 230}, area), (TRectD{260, 180, 310, 210}));
    // Sticking out to the left and above, it is shifted to start at 10, 10.
    EXPECT_EQ(KeepMoveInside({0, 5, 50, 25}, area), (TRectD{10, 10, 60, 30}));
    // A band already inside is returned unchanged.
    EXPECT_EQ(KeepMoveInside({20, 20, 40, 40}, area), (TRectD{20, 20, 40, 40}));
}

TEST(ToolMath, AToolWindowFirstAppearsBesideTheMainWindow) {
    // A 1920 x 1050 area; every tool in the table is 200 x 300.
    const TRectI area{0, 0, 1920, 1050};
    struct Case {
        const char* what;
        TRectI main;
        TSize tool;
        int top;
        TPointI expected;
    } cases[] = {
        {"room on the right", {100, 50, 1100, 850}, {200, 300}, 90, {1100, 90}},
        {"room on the left only", {800, 50, 1800, 850}, {200, 300}, 90, {600, 90}},
        {"exactly room on the right", {100, 50, 1720, 850}, {200, 300}, 90, {1720, 90}},
        {"no room either side: inside along the right edge",
         {0, 0, 1920, 1050},
         {200, 300},
         70,
         {1720, 70}},
        {"a main window past the area's right", {100, 0, 2400, 1050}, {200, 300}, 70, {1720, 70}},
        {"too low to fit: moved up onto the area",
         {100, 50, 1100, 850},
         {200, 300},
         900,
         {1100, 750}},
        {"above the area", {100, -40, 1100, 850}, {200, 300}, -20, {1100, 0}},
    };
    // Each case carries its own description, given to SCOPED_TRACE, so a failure names it.
    for (const Case& c : cases) {
        // Worked rows: a main frame ending at 1100 leaves room on the right (1100 + 200 <= 1920),
        // so x is 1100; one ending at 1800 has none, so the window goes left of 800 at 600; with
        // no room on either side it goes inside along the right edge at 1920 - 200 = 1720; a top
        // of 900 would end at 1200, past 1050, so it rises to 750; a top of -20 is raised to 0.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToolPlaceBeside(c.main, area, c.tool, c.top), c.expected);
    }
}

// The maximum is 500000 divided by the longer side: 500000 / 4000 = 125, 500000 / 100 = 5000, a 1
// x 1 image allows 500000, and 200 x 0 gives 500000 / 200 = 2500 since the side of 0 does not
// count.
TEST(ToolMath, PercentMaximum) {
    struct Case {
        int w, h, expected;
    };
    const Case cases[] = {{4000, 3000, 125}, {100, 50, 5000}, {3000, 4000, 125},
                          {1, 1, 500000},    {0, 0, 0},       {200, 0, 2500}};
    for (const Case& c : cases) EXPECT_EQ(PercentMaximum(c.w, c.h), c.expected) << c.w;
}

}  // namespace
}  // namespace pv
