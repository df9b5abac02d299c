/*
 * Checks TBitmap32's sizing rules, deep copies, reuse of storage and checked pixel access.
 */
#include "imaging/Bitmap32.h"

#include <gtest/gtest.h>

#include <climits>

namespace pv {
namespace {

TEST(Bitmap32, NewSizeStartsTransparentBlack) {
    TBitmap32 b;
    EXPECT_TRUE(b.Empty());
    b.SetSize(3, 2);
    b.Fill(0xFF123456u);
    // 3 × 2 and 2 × 3 both need 24 bytes, within the 64 already reserved, so the same storage is
    // cleared again.
    ASSERT_TRUE(b.SetSize(2, 3));  // reuses storage, still cleared
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(b.Pixel(x, y), 0u);
}

TEST(Bitmap32, CopyIsDeepAndKeepsAlpha) {
    TBitmap32 a(2, 2);
    a.SetPixel(1, 1, 0x80FF0000u);
    TBitmap32 b = a;
    EXPECT_EQ(a, b);
    b.SetPixel(1, 1, 0);
    EXPECT_EQ(a.Pixel(1, 1), 0x80FF0000u);
    TBitmap32 c = std::move(b);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(c.Width(), 2);
}

TEST(Bitmap32, ZeroOrNegativeSizesAreEmpty) {
    struct Case {
        int w, h;
    } cases[] = {{0, 5}, {5, 0}, {-1, 3}, {3, -7}, {0, 0}};
    for (const auto& c : cases) {
        TBitmap32 b(c.w, c.h);
        EXPECT_TRUE(b.Empty()) << c.w << "x" << c.h;
        EXPECT_EQ(b.PixelCount(), 0u);
    }
}

TEST(Bitmap32, SizeBeyondTheLimitFailsWithoutThrowing) {
    TBitmap32 b(4, 4);
    // 65536 × 65536 is 4,294,967,296 pixels, far above the 268,435,456 that the 1 GiB cap allows;
    // the later SetSize shows the buffer still works.
    EXPECT_FALSE(b.SetSize(INT_MAX, INT_MAX));
    EXPECT_TRUE(b.Empty());
    EXPECT_FALSE(b.SetSize(65536, 65536));
    EXPECT_TRUE(b.Empty());
    EXPECT_TRUE(b.SetSize(1, 1));
}

TEST(Bitmap32, LargeBuffersAreReusedWhenShrinking) {
    // 8,000,000 bytes get mapped storage; 1000 × 1000 needs only 4,000,000, so the pointer and the
    // capacity stay the same.
    TBitmap32 b(2000, 1000);
    const auto* bits = b.Bits();
    const auto capacity = b.Capacity();
    ASSERT_TRUE(b.SetSize(1000, 1000));
    EXPECT_EQ(b.Bits(), bits);
    EXPECT_EQ(b.Capacity(), capacity);
}

TEST(Bitmap32, CheckedAccessOutsideIsHarmless) {
    TBitmap32 b(1, 1);
    b.SetPixelS(-1, 0, 7);
    // An x equal to the width is already outside the buffer.
    b.SetPixelS(1, 0, 7);
    b.SetPixelS(0, 0, 9);
    EXPECT_EQ(b.PixelS(0, 0), 9u);
    EXPECT_EQ(b.PixelS(5, 5), 0u);
}

}  // namespace
}  // namespace pv
