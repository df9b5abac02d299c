/*
 * Checks the layout and zoom arithmetic with tables of expected values. Every ComputeViewLayout
 * call uses a 15 px scroll bar. Separate tests cover the visible area, point mapping in both
 * directions, truncation towards zero, zoom steps, the percent display and FitScale.
 */
#include "components/ImageViewMath.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

// The expected offsets and bar decisions in the tables assume this extent; changing it changes
// rows such as the 195-high bitmap.
constexpr int kBar = 15;

// One row holds the inputs first (bitmap size, scales, mode, client size, scroll) and then the
// expected scales, shown size, bars and offsets.
struct LayoutCase {
    const char* what;
    int bw, bh;
    double sx, sy;
    TScaleMode mode;
    int cw, ch;
    int scrollX, scrollY;
    // expected
    double ex, ey;
    int shownW, shownH;
    bool hBar, vBar;
    int offX, offY;
};

TEST(ImageViewMath, LayoutTable) {
    // Tracing "wider than view": 1000x100 in 300x200 needs a horizontal bar, and 100 < 185 needs
    // no vertical one. offsetY is (185 - 100) / 2 = 42, and scroll 50 lies within the maximum of
    // 700, giving offsetX -50. A scroll of 5000 clamps to 700. A scale of 0 rises to 0.001, and 10
    // x 0.001 rounds to 0 shown pixels, centred at 50.
    const LayoutCase cases[] = {
        {"small at scale 1 is centred", 100, 50, 1, 1, TScaleMode::smScale, 300, 200, 0, 0, 1, 1,
         100, 50, false, false, 100, 75},
        {"odd leftover rounds the centre down", 100, 51, 1, 1, TScaleMode::smScale, 301, 200, 0, 0,
         1, 1, 100, 51, false, false, 100, 74},
        {"separate scales", 100, 100, 2, 0.5, TScaleMode::smScale, 400, 400, 0, 0, 2, 0.5, 200, 50,
         false, false, 100, 175},
        {"shown size rounds halves to even", 5, 3, 0.5, 0.5, TScaleMode::smScale, 100, 100, 0, 0,
         0.5, 0.5, 2, 2, false, false, 49, 49},
        {"wider than view: horizontal bar, scrolled", 1000, 100, 1, 1, TScaleMode::smScale, 300,
         200, 50, 0, 1, 1, 1000, 100, true, false, -50, 42},
        {"scroll clamped to the end", 1000, 100, 1, 1, TScaleMode::smScale, 300, 200, 5000, 0, 1, 1,
         1000, 100, true, false, -700, 42},
        {"horizontal bar brings the vertical one", 1000, 195, 1, 1, TScaleMode::smScale, 300, 200,
         0, 0, 1, 1, 1000, 195, true, true, 0, 0},
        {"fit when larger shrinks a big bitmap", 800, 600, 1, 1, TScaleMode::smOptimal, 400, 400, 0,
         0, 0.5, 0.5, 400, 300, false, false, 0, 50},
        {"fit when larger keeps a small one at scale", 100, 100, 2, 2, TScaleMode::smOptimal, 400,
         400, 0, 0, 2, 2, 200, 200, false, false, 100, 100},
        {"fit when larger enlarged too far is fitted", 100, 100, 5, 5, TScaleMode::smOptimal, 400,
         300, 0, 0, 3, 3, 300, 300, false, false, 50, 0},
        {"tiny scale is raised to 0.001", 10, 10, 0, 0, TScaleMode::smScale, 100, 100, 0, 0, 0.001,
         0.001, 0, 0, false, false, 50, 50},
        {"empty bitmap", 0, 0, 1, 1, TScaleMode::smOptimal, 100, 100, 0, 0, 1, 1, 0, 0, false,
         false, 0, 0},
    };
    for (const auto& c : cases) {
        const TViewLayout l = ComputeViewLayout(c.bw, c.bh, c.sx, c.sy, c.mode, c.cw, c.ch, kBar,
                                                c.scrollX, c.scrollY);
        // Labels any failing expectation below with the row's description.
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(l.scaleX, c.ex);
        EXPECT_DOUBLE_EQ(l.scaleY, c.ey);
        EXPECT_EQ(l.shownWidth, c.shownW);
        EXPECT_EQ(l.shownHeight, c.shownH);
        EXPECT_EQ(l.horzBar, c.hBar);
        EXPECT_EQ(l.vertBar, c.vBar);
        // Offsets are compared only for rows with a nonempty bitmap; the empty-bitmap row returns
        // before offsets are computed.
        if (c.bw > 0) {
            EXPECT_EQ(l.offsetX, c.offX);
            EXPECT_EQ(l.offsetY, c.offY);
        }
    }
}

TEST(ImageViewMath, VisibleAreaExcludesBars) {
    // A 1000x1000 bitmap in 300x200 needs both bars, so both visible sizes lose 15 and the maxima
    // become 715 and 815.
    const TViewLayout l =
        ComputeViewLayout(1000, 1000, 1, 1, TScaleMode::smScale, 300, 200, kBar, 0, 0);
    EXPECT_EQ(l.visibleWidth, 300 - kBar);
    EXPECT_EQ(l.visibleHeight, 200 - kBar);
    EXPECT_EQ(l.maxScrollX, 1000 - (300 - kBar));
    EXPECT_EQ(l.maxScrollY, 1000 - (200 - kBar));
}

TEST(ImageViewMath, MappingBothWays) {
    // Scales 0.5 and 0.25 show 500x250, which needs both bars. Scroll 20 and 10 lie within the
    // maxima of 315 and 65, so the offsets are -20 and -10.
    const TViewLayout l =
        ComputeViewLayout(1000, 1000, 0.5, 0.25, TScaleMode::smScale, 200, 200, kBar, 20, 10);
    ASSERT_EQ(l.offsetX, -20);
    ASSERT_EQ(l.offsetY, -10);
    // The rows follow (view + scroll) / scale, truncated: view 1 gives 21 / 0.5 = 42 and 11 / 0.25
    // = 44; view -21 gives -1 / 0.5 = -2.
    struct Case {
        double vx, vy;
        int bx, by;
    } cases[] = {
        {0, 0, 40, 40}, {1, 1, 42, 44}, {10.9, 0.5, 61, 42}, {-20, -10, 0, 0}, {-21, -11, -2, -4}};
    for (const auto& c : cases) {
        EXPECT_EQ(ViewToBitmapX(l, c.vx), c.bx) << c.vx;
        EXPECT_EQ(ViewToBitmapY(l, c.vy), c.by) << c.vy;
    }
    EXPECT_DOUBLE_EQ(BitmapToViewX(l, 40), 0);
    EXPECT_DOUBLE_EQ(BitmapToViewY(l, 44), 1);
    // Going through the fractional variant loses nothing, so the round trip returns the same view
    // point.
    EXPECT_DOUBLE_EQ(BitmapToViewX(l, ViewToBitmapXF(l, 13.25)), 13.25);
}

TEST(ImageViewMath, ViewToBitmapTruncatesTowardsZero) {
    // 10x10 at scale 3 shows 30 px, centred in 100 at offset 35, so bitmap pixel 0 covers view x
    // from 35 up to 38.
    const TViewLayout l =
        ComputeViewLayout(10, 10, 3, 3, TScaleMode::smScale, 100, 100, kBar, 0, 0);
    ASSERT_EQ(l.offsetX, 35);
    EXPECT_EQ(ViewToBitmapX(l, 33), 0);   // -0.67 goes to 0, not -1
    EXPECT_EQ(ViewToBitmapX(l, 31), -1);  // -1.33
    EXPECT_EQ(ViewToBitmapX(l, 37.9), 0);
    EXPECT_EQ(ViewToBitmapX(l, 38), 1);
}

TEST(ImageViewMath, ZoomSteps) {
    // Each row holds the start scale, the expected result of zooming out and the expected result
    // of zooming in. 0.05 stays on zoom out, 4.89 and 6.0 do not grow on zoom in, and 6.0 still
    // shrinks.
    struct Case {
        double in, out, up;
    } cases[] = {
        {1.0, 0.9, 1.1},    {0.15, 0.1, 0.25},  {0.1, 0.1, 0.2}, {0.05, 0.05, 0.15},
        {4.89, 4.79, 4.89}, {4.88, 4.78, 4.98}, {6.0, 5.9, 6.0},
    };
    for (const auto& c : cases) {
        // The looser tolerance for zooming out allows for the single-precision step; zooming in
        // stays in double.
        EXPECT_NEAR(ZoomOutScale(c.in), c.out, 1e-6) << c.in;
        EXPECT_NEAR(ZoomInScale(c.in), c.up, 1e-9) << c.in;
    }
    // The floor case must return the double constant itself, not a float difference close to it.
    EXPECT_EQ(ZoomOutScale(0.15), 0.1);  // exactly the floor, not 0.05
}

TEST(ImageViewMath, ZoomPercentTruncates) {
    // The percentage truncates: 0.347 gives 34.7, which becomes 34, and 0.001 gives 0.
    EXPECT_EQ(ZoomPercent(0.347), 34);
    EXPECT_EQ(ZoomPercent(0.999), 99);
    EXPECT_EQ(ZoomPercent(5.5), 550);
    EXPECT_EQ(ZoomPercent(0.001), 0);
    EXPECT_EQ(ZoomPercent(0.29), 29);  // 0.29 x 100 is 28.999999999999996 in binary
    EXPECT_EQ(ZoomPercent(4.89), 489);
    EXPECT_EQ(ZoomPercent(static_cast<double>(0.39f - 0.1f)), 29);
}

TEST(ImageViewMath, FitScale) {
    EXPECT_DOUBLE_EQ(FitScale(800, 600, 400, 400), 0.5);
    EXPECT_DOUBLE_EQ(FitScale(100, 200, 400, 400), 2.0);
    // A ratio of 1e-6 rises to the 0.001 floor.
    EXPECT_DOUBLE_EQ(FitScale(1000000, 10, 1, 1), 0.001);
    EXPECT_DOUBLE_EQ(FitScale(0, 10, 100, 100), 1.0);
}

}  // namespace
}  // namespace pv
