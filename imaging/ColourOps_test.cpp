/*
 * Checks the colour operations against hand-worked pixels, exact contrast factors and
 * straightforward reference formulas. Table cases each run one operation on a one-pixel bitmap and
 * compare the result as hex text. The random-image and every-value tests recompute each pixel with
 * 64-bit reference code. That code has no fast path and no table, so it checks AdjustBitmap's
 * 32-bit loop and its table fallback alike. The last tests cover GUI colour values and the system
 * colour table.
 */
#include "imaging/ColourOps.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace pv {
namespace {

// Takes alpha first while Color32 takes it last, so the table rows read in the same order as a
// 0xAARRGGBB value.
TColor32 Argb(unsigned a, unsigned r, unsigned g, unsigned b) { return Color32(r, g, b, a); }

// A 1 x 1 bitmap holding c, so each table case checks exactly one pixel of one operation.
TBitmap32 OnePixel(TColor32 c) {
    TBitmap32 b(1, 1);
    b.SetPixel(0, 0, c);
    return b;
}

// Eight upper-case hex digits, alpha first. Comparing these strings makes a failing case print
// both pixels readably, rather than two decimal integers.
std::string Hex(TColor32 c) {
    char s[16];
    std::snprintf(s, sizeof s, "%08X", c);
    return s;
}

// One table row: a label that also becomes the test name, the operation to run, the input pixel
// and the pixel expected after it.
struct PixelCase {
    const char* what;
    std::function<void(TBitmap32&)> op;
    TColor32 in;
    TColor32 out;
};

// Lets gtest print a failing parameter as its label instead of the struct's raw bytes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.what; }

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_'. For example "contrast -255 flattens" becomes "contrast__255_flattens". The cast to
// unsigned char keeps isalnum defined for bytes above 127.
std::string TestName(const char* what) {
    std::string name;
    for (const char* p = what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

class ColourOpsPixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ColourOpsPixel, GivesTheExpectedPixel) {
    const PixelCase& c = GetParam();
    TBitmap32 b = OnePixel(c.in);
    c.op(b);
    EXPECT_EQ(Hex(b.Pixel(0, 0)), Hex(c.out)) << c.what;
}

// Each operation is wrapped to fit std::function<void(TBitmap32&)>. Sepia and Adjust capture their
// parameters by value, so each row carries its own.
const auto Grey = [](TBitmap32& b) { GrayscaleBitmap(b); };
const auto Negative = [](TBitmap32& b) { NegativeBitmap(b); };
auto Sepia(std::int32_t d) {
    return [d](TBitmap32& b) { SepiaBitmap(b, d); };
}
auto Adjust(std::int32_t i, std::int32_t c) {
    return [i, c](TBitmap32& b) { AdjustBitmap(b, i, c); };
}

// Worked values: pure red greys to (61 * 255) >> 8 = 60 and pure blue to (21 * 255) >> 8 = 20.
// Contrast 255 gives factor 512, so 144 becomes ((16 * 512) + 32768) >> 8 = 160. Contrast -510
// gives factor -256, so 100 becomes ((-28 * -256) + 32768) >> 8 = 156. With contrast INT_MAX, 127
// falls below zero and 129 exceeds 65280, while 128 stays exactly 32768 >> 8 = 128.
INSTANTIATE_TEST_SUITE_P(
    Table, ColourOpsPixel,
    ::testing::Values(
        PixelCase{"grey of pure red uses the red weight", Grey, Argb(255, 255, 0, 0),
                  Argb(255, 60, 60, 60)},
        PixelCase{"grey of white stays white", Grey, 0xFFFFFFFFu, 0xFFFFFFFFu},
        PixelCase{"grey keeps a half-transparent alpha", Grey, Argb(128, 0, 255, 0),
                  Argb(128, 173, 173, 173)},
        PixelCase{"grey of pure blue", Grey, Argb(7, 0, 0, 255), Argb(7, 20, 20, 20)},
        PixelCase{"negative keeps alpha", Negative, Argb(128, 16, 32, 48),
                  Argb(128, 239, 223, 207)},
        PixelCase{"negative of transparent black", Negative, 0, 0x00FFFFFFu},
        PixelCase{"sepia 20 of mid grey", Sepia(20), Argb(255, 128, 128, 128),
                  Argb(255, 168, 148, 128)},
        PixelCase{"sepia 100 of white stays white", Sepia(100), 0xFFFFFFFFu, 0xFFFFFFFFu},
        PixelCase{"sepia keeps alpha", Sepia(10), Argb(3, 100, 100, 100), Argb(3, 120, 110, 100)},
        PixelCase{"negative sepia clamps at 0", Sepia(-60), Argb(255, 100, 100, 100),
                  Argb(255, 0, 40, 100)},
        PixelCase{"huge sepia saturates without overflow", Sepia(INT_MAX), Argb(255, 10, 10, 10),
                  Argb(255, 255, 255, 10)},
        PixelCase{"hugely negative sepia", Sepia(INT_MIN), Argb(255, 200, 200, 200),
                  Argb(255, 0, 0, 200)},
        PixelCase{"contrast 255 doubles the distance from 128", Adjust(0, 255),
                  Argb(255, 144, 160, 176), Argb(255, 160, 192, 224)},
        PixelCase{"contrast -255 flattens to mid grey", Adjust(0, -255), Argb(255, 3, 250, 77),
                  Argb(255, 128, 128, 128)},
        PixelCase{"intensity 200 of mid grey gives white", Adjust(200, 0), Argb(255, 128, 128, 128),
                  0xFFFFFFFFu},
        PixelCase{"adjustment makes a translucent pixel opaque", Adjust(0, 0), Argb(10, 1, 2, 3),
                  Argb(255, 1, 2, 3)},
        PixelCase{"intensity -300 gives black", Adjust(-300, 0), Argb(0, 255, 128, 0),
                  Argb(255, 0, 0, 0)},
        PixelCase{"huge intensity saturates to white", Adjust(INT_MAX, 0), Argb(255, 0, 0, 0),
                  0xFFFFFFFFu},
        PixelCase{"hugely negative intensity saturates to black", Adjust(INT_MIN, 7), 0xFFFFFFFFu,
                  Argb(255, 0, 0, 0)},
        PixelCase{"huge contrast splits around 128", Adjust(0, INT_MAX), Argb(255, 127, 128, 129),
                  Argb(255, 0, 128, 255)},
        PixelCase{"contrast below -255 inverts around 128", Adjust(0, -510),
                  Argb(255, 100, 128, 200), Argb(255, 156, 128, 56)}),
    [](const auto& info) { return TestName(info.param.what); });

// The contrast values 127, 128 and -128 land near a half: 383.498, 384.502 and 127.498. They check
// that the rounding goes the right way. INT_MAX gives 2155905407.498, which is beyond 32 bits, so
// the factor must be 64-bit.
TEST(ColourOps, ContrastFactorRoundsToNearest) {
    struct Case {
        std::int32_t contrast;
        std::int64_t factor;
    } cases[] = {{0, 256},
                 {255, 512},
                 {-255, 0},
                 {1, 257},
                 {127, 383},
                 {128, 385},
                 {-128, 127},
                 {510, 768},
                 {-510, -256},
                 {INT_MAX, 2155905407},
                 {INT_MIN, -2155904897}};
    for (const auto& c : cases) EXPECT_EQ(ContrastFactor(c.contrast), c.factor) << c.contrast;
}

// A default-constructed bitmap is empty; every operation must return without allocating or
// touching it.
TEST(ColourOps, EmptyBuffersAreLeftAlone) {
    TBitmap32 b;
    GrayscaleBitmap(b);
    NegativeBitmap(b);
    SepiaBitmap(b, 30);
    AdjustBitmap(b, 10, 10);
    EXPECT_TRUE(b.Empty());
}

// The straightforward per-pixel formulas, as a reference for the fast loops.
std::uint32_t RefLuma(TColor32 p) {
    return (61 * RedOf(p) + 174 * GreenOf(p) + 21 * BlueOf(p)) >> 8;
}
// Takes long long so that l + 2 * d for d = INT_MAX or INT_MIN is computed without overflow before
// clamping.
int RefClamp(long long v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

TColor32 RefGrey(TColor32 p) {
    const auto l = RefLuma(p);
    return Color32(l, l, l, AlphaOf(p));
}
TColor32 RefSepia(TColor32 p, std::int32_t d) {
    const long long l = RefLuma(p);
    return Color32(RefClamp(l + 2LL * d), RefClamp(l + d), static_cast<unsigned>(l), AlphaOf(p));
}
// AdjustValue's formula in 64-bit arithmetic for every parameter. It has none of AdjustBitmap's
// branch between the 32-bit loop and the table, so both branches are checked against the same
// numbers.
TColor32 RefAdjust(TColor32 p, std::int32_t i, std::int32_t c) {
    const long long f = ContrastFactor(c);
    auto one = [&](int v) {
        const long long x = (static_cast<long long>(v) - 128 + i) * f + 32768;
        return x < 0 ? 0 : x > 65280 ? 255 : static_cast<int>(x >> 8);
    };
    return Color32(one(RedOf(p)), one(GreenOf(p)), one(BlueOf(p)), 255);
}

// The distribution covers the full 32-bit range, so alpha is random too. That checks alpha is kept
// by grey, negative and sepia, and forced to 255 by the adjustment.
TBitmap32 RandomImage(std::mt19937& rng, int w, int h) {
    TBitmap32 b(w, h);
    std::uniform_int_distribution<std::uint32_t> any;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.SetPixel(x, y, any(rng));
    return b;
}

// Stops at the first differing pixel, so a broken loop yields one failure message with its
// position instead of one per pixel.
void ExpectMatchesReference(const TBitmap32& source, const TBitmap32& fast,
                            const std::function<TColor32(TColor32)>& ref, const std::string& what) {
    ASSERT_EQ(fast.Width(), source.Width());
    ASSERT_EQ(fast.Height(), source.Height());
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) {
            const TColor32 want = ref(source.Pixel(x, y));
            if (fast.Pixel(x, y) != want) {
                ADD_FAILURE() << what << " at (" << x << ", " << y
                              << "): " << Hex(source.Pixel(x, y)) << " gave "
                              << Hex(fast.Pixel(x, y)) << ", expected " << Hex(want);
                return;
            }
        }
}

TEST(ColourOps, FastLoopsGiveTheReferencePixelsOnRandomImages) {
    // A fixed seed makes every run use the same images, so a failure can be repeated.
    std::mt19937 rng(1234);
    // Odd sizes leave a remainder after the vector part of each loop.
    const int sizes[][2] = {{1, 1}, {3, 5}, {37, 11}, {64, 64}, {101, 3}};
    // Includes values on both sides of AdjustBitmap's 32-bit limits. Intensity 65536 is inside and
    // 70000 outside. Contrast 1000 gives factor 1260, which stays on the fast loop, while 65536
    // gives about 66049, which takes the table. Every intensity is paired with every contrast.
    const std::int32_t params[] = {0,   1,    -1,   20,    -37,   127,    128,     255,    -255,
                                   256, -300, 1000, 65536, 70000, -70000, INT_MAX, INT_MIN};
    for (const auto& s : sizes) {
        const TBitmap32 src = RandomImage(rng, s[0], s[1]);
        TBitmap32 b = src;
        GrayscaleBitmap(b);
        ExpectMatchesReference(src, b, RefGrey, "grey");
        b = src;
        NegativeBitmap(b);
        ExpectMatchesReference(
            src, b, [](TColor32 p) { return p ^ 0x00FFFFFFu; }, "negative");
        for (auto d : params) {
            b = src;
            SepiaBitmap(b, d);
            ExpectMatchesReference(
                src, b, [d](TColor32 p) { return RefSepia(p, d); }, "sepia " + std::to_string(d));
        }
        for (auto i : params)
            for (auto c : params) {
                b = src;
                AdjustBitmap(b, i, c);
                ExpectMatchesReference(
                    src, b, [i, c](TColor32 p) { return RefAdjust(p, i, c); },
                    "adjust " + std::to_string(i) + " " + std::to_string(c));
            }
    }
}

// Red runs 0..255, green 255..0, and blue is v * 7 mod 256. Because 7 is odd, that is a reordering
// of 0..255, so each channel meets every level once. Parameters from -600 to 600 reach past the
// tools' ranges on both sides.
TEST(ColourOps, EveryChannelValueMatchesTheReference) {
    // One row holding every value in every channel, with random parameters.
    TBitmap32 src(256, 1);
    for (int v = 0; v < 256; ++v) src.SetPixel(v, 0, Color32(v, 255 - v, (v * 7) & 255, v));
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::int32_t> small(-600, 600);
    for (int n = 0; n < 300; ++n) {
        const std::int32_t i = small(rng), c = small(rng);
        TBitmap32 b = src;
        AdjustBitmap(b, i, c);
        ExpectMatchesReference(
            src, b, [i, c](TColor32 p) { return RefAdjust(p, i, c); },
            "adjust " + std::to_string(i) + " " + std::to_string(c));
        b = src;
        SepiaBitmap(b, i);
        ExpectMatchesReference(
            src, b, [i](TColor32 p) { return RefSepia(p, i); }, "sepia " + std::to_string(i));
    }
}

// The top bit selects a system colour whose index is the low byte. 0xFF000000 therefore gives
// index 0, the scroll bar. 0x8000001F and 0x800000FF are past the table and give black. Without
// the top bit, the top byte is ignored, as 0x1FFFFFFF shows.
TEST(Colours, GuiColourToPixelColour) {
    struct Case {
        std::uint32_t gui;
        TColor32 want;
    } cases[] = {
        {0x000000FFu, 0xFFFF0000u},  // red is the low byte
        {0x0000FF00u, 0xFF00FF00u}, {0x00FF0000u, 0xFF0000FFu},
        {0x00123456u, 0xFF563412u}, {0x1FFFFFFFu, 0xFFFFFFFFu},  // the top byte is not a colour
        {0x80000005u, 0xFFFFFFFFu},                              // window
        {0xFF000000u, 0xFFC8C8C8u},                              // scroll bar
        {0x8000000Fu, 0xFFF0F0F0u},                              // button face
        {0x8000000Du, 0xFF0078D7u},                              // highlight
        {0x80000018u, 0xFFFFFFE1u},                              // tooltip background
        {0x8000001Eu, 0xFFF0F0F0u},                              // menu bar, the last one
        {0x8000001Fu, 0xFF000000u},                              // unknown
        {0x800000FFu, 0xFF000000u},
    };
    for (const auto& c : cases) EXPECT_EQ(GuiColorToColor32(c.gui), c.want) << std::hex << c.gui;
}

// Every possible index, including the unused entry and those past the table, must give alpha 255.
TEST(Colours, SystemColoursAreOpaque) {
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(AlphaOf(SystemColor(static_cast<std::uint8_t>(i))), 255);
}

}  // namespace
}  // namespace pv
