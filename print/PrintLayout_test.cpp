#include "print/PrintLayout.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

struct LayoutCase {
    int imageWidth;
    int imageHeight;
    bool center;
    bool stretch;
    TPrintRect expected;
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, PlacesTheImageInsideA2400By3427Area) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(LayoutImage(2400, 3427, c.imageWidth, c.imageHeight, c.center, c.stretch),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Area, LayoutTable,
                         ::testing::Values(
                             // Landscape, both boxes checked: full width, centred vertically.
                             LayoutCase{3000, 2000, true, true, {0, 913, 2400, 1600}},
                             // Wider than the area: reduced even without stretching.
                             LayoutCase{3000, 2000, true, false, {0, 913, 2400, 1600}},
                             LayoutCase{3000, 2000, false, false, {0, 0, 2400, 1600}},
                             // Small image, no stretching: one pixel per dot.
                             LayoutCase{800, 600, true, false, {800, 1413, 800, 600}},
                             LayoutCase{800, 600, false, false, {0, 0, 800, 600}},
                             // Square, stretched: the height would make it too wide.
                             LayoutCase{1000, 1000, true, true, {0, 513, 2400, 2400}},
                             LayoutCase{1000, 1000, false, true, {0, 0, 2400, 2400}},
                             // Portrait, stretched: full height.
                             LayoutCase{1000, 2000, true, true, {343, 0, 1713, 3427}},
                             // Taller than the area only: reduced to the area's height.
                             LayoutCase{100, 4000, false, false, {0, 0, 85, 3427}},
                             // Very wide landscape: the width decides.
                             LayoutCase{4000, 100, true, true, {0, 1683, 2400, 60}}));

TEST(PrintLayout, EmptyImageOrAreaGivesAnEmptyRectangle) {
    EXPECT_EQ(LayoutImage(2400, 3427, 0, 0, true, true), TPrintRect{});
    EXPECT_EQ(LayoutImage(2400, 3427, 10, 0, true, true), TPrintRect{});
    EXPECT_EQ(LayoutImage(0, 3427, 10, 10, true, true), TPrintRect{});
}

TEST(PrintLayout, DefaultPageHasA2400By3427AreaAndMovesTheImageByTheOffsets) {
    const TPageModel page;
    EXPECT_EQ(page.AreaWidth(), 2400);
    EXPECT_EQ(page.AreaHeight(), 3427);
    EXPECT_EQ(LayoutOnPage(page, 3000, 2000, true, true), (TPrintRect{40, 953, 2400, 1600}));
    EXPECT_EQ(LayoutOnPage(page, 800, 600, false, false), (TPrintRect{40, 40, 800, 600}));
    // A page whose offsets differ: the left one moves across, the top one down.
    const TPageModel uneven = MakePageModel(300, 300, 2480, 3507, 2400, 3300, 30, 70);
    EXPECT_EQ(uneven.OffsetLeft, 30);
    EXPECT_EQ(uneven.OffsetTop, 70);
    EXPECT_EQ(LayoutOnPage(uneven, 800, 600, false, false), (TPrintRect{30, 70, 800, 600}));
    EXPECT_EQ(LayoutOnPage(uneven, 800, 600, true, false),
              (TPrintRect{30 + (2400 - 800) / 2, 70 + (3300 - 600) / 2, 800, 600}));
}

TEST(PrintLayout, PageModelOffsets) {
    // Right and bottom offsets are what is left of the page.
    TPageModel m = MakePageModel(600, 600, 5000, 7000, 4800, 6700, 50, 100);
    EXPECT_EQ(m.OffsetRight, 150);
    EXPECT_EQ(m.OffsetBottom, 200);
    EXPECT_EQ(m.AreaWidth(), 4800);
    EXPECT_EQ(m.AreaHeight(), 6700);
    // Printable size filling the page: the opposite offset repeats.
    m = MakePageModel(300, 300, 2400, 3000, 2400, 3000, 10, 20);
    EXPECT_EQ(m.OffsetRight, 10);
    EXPECT_EQ(m.OffsetBottom, 20);
    // A physical page reported smaller than the printable size grows to it.
    m = MakePageModel(300, 300, 2000, 3000, 2400, 3200, 0, 0);
    EXPECT_EQ(m.PageWidth, 2400);
    EXPECT_EQ(m.PageHeight, 3200);
    // Offsets never go below 0.
    m = MakePageModel(300, 300, 2500, 3500, 2400, 3400, 200, 300);
    EXPECT_EQ(m.OffsetRight, 0);
    EXPECT_EQ(m.OffsetBottom, 0);
}

}  // namespace
}  // namespace pv
