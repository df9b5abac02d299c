// The resampler against a plain implementation of its rules: weight lists
// built entry by entry, 64-bit sums, vertical pass then horizontal pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "imaging/Geometry.h"
#include "imaging/ResampleDetail.h"

namespace pv {
namespace {

using detail::TResamplePath;
using detail::TWeightEntry;

struct RefEntry {
    int index;
    int weight;
};

// Builds the expected lists independently of the library. Each destination centre is mapped back
// into source coordinates as step * (i + 0.5) - 0.5, where step = S / D. For example, S = 2 and D
// = 5 give step 0.4, so destination 0 sits at -0.3. Zero weights are dropped, so list lengths can
// be compared exactly. Clamped indices repeat the edge pixels. When D is 0, lists is already
// empty.
std::vector<std::vector<RefEntry>> RefLists(int S, int D, TResampleKernel kernel) {
    std::vector<std::vector<RefEntry>> lists(D);
    if (S == 0) return {};
    // A single source pixel gives every destination the one full-weight entry {0, 256}, so no
    // kernel is evaluated.
    if (S == 1) {
        for (auto& l : lists) l.push_back({0, 256});
        return lists;
    }
    const float R = static_cast<float>(KernelRadius(kernel));
    // scale is above 1 when enlarging. step is the number of source pixels covered by one
    // destination pixel.
    const float scale = static_cast<float>(D) / static_cast<float>(S);
    const float step = 1.0f / scale;
    for (int i = 0; i < D; ++i) {
        auto& list = lists[i];
        const float center = step * (static_cast<float>(i) + 0.5f) - 0.5f;
        // When enlarging, the kernel is sampled at its own width and the taps run from
        // floor(center - R) to ceil(center + R). At scale 1, centres fall on whole pixels, so
        // every tap except the centre one has weight 0.
        if (scale >= 1.0f) {
            for (int j = static_cast<int>(std::floor(center - R));
                 j <= static_cast<int>(std::ceil(center + R)); ++j) {
                const int w = static_cast<int>(
                    std::nearbyint(256.0f * KernelValue(kernel, center - static_cast<float>(j))));
                if (w != 0) list.push_back({std::clamp(j, 0, S - 1), w});
            }
        } else {
            // When reducing, the kernel is stretched by step so it covers R * step source pixels
            // on each side. Its values are multiplied by scale so that the weights still add up to
            // about 256.
            for (int j = static_cast<int>(std::floor(center - R * step));
                 j <= static_cast<int>(std::ceil(center + R * step)); ++j) {
                const float k = KernelValue(kernel, (center - static_cast<float>(j)) * scale);
                const int w = static_cast<int>(std::nearbyint(scale * (k * 256.0f)));
                if (w != 0) list.push_back({std::clamp(j, 0, S - 1), w});
            }
            // If every weight rounds to 0, the list falls back to the nearest pixel at full
            // weight. Because step > 1, floor(center) stays within 0 .. S - 1. For example, S =
            // 3000 and D = 2 give centres 749.5 and 2249.5.
            if (list.empty()) list.push_back({static_cast<int>(std::floor(center)), 256});
        }
        int sum = 0;
        for (const auto& e : list) sum += e.weight;
        // The rounding error goes to the middle entry, so every non-empty list adds up to exactly
        // 256. For example, 5 entries summing to 258 take 2 off entry 2.
        if (!list.empty() && sum != 256) list[(list.size() - 1) / 2].weight -= sum - 256;
    }
    return lists;
}

// Byte ch of the colour, with channel 0 in the lowest byte. RefResample builds pixels back with
// the same shifts.
std::uint8_t Channel(TColor32 c, int ch) { return static_cast<std::uint8_t>(c >> (8 * ch)); }

// Equal sizes return a copy of the source. An empty source returns a blank target of the requested
// size. Otherwise each output row first sums the source rows named by vl[y] for every source
// column. The result is in units of 256 per 1.0. The horizontal pass then weights those sums
// again, so 65536 means 1.0.
TBitmap32 RefResample(const TBitmap32& src, int tw, int th, TResampleKernel kernel) {
    TBitmap32 dst(tw, th);
    if (tw == src.Width() && th == src.Height()) return src;
    if (src.Empty()) return dst;
    const auto hl = RefLists(src.Width(), tw, kernel);
    const auto vl = RefLists(src.Height(), th, kernel);
    // One 64-bit slot per source column and channel, holding the vertical sum for the current
    // output row.
    std::vector<std::int64_t> first(static_cast<std::size_t>(src.Width()) * 4);
    for (int y = 0; y < th; ++y) {
        std::fill(first.begin(), first.end(), 0);
        for (int x = 0; x < src.Width(); ++x)
            for (const auto& e : vl[y])
                for (int ch = 0; ch < 4; ++ch)
                    first[4 * x + ch] +=
                        std::int64_t{e.weight} * Channel(src.Pixel(x, e.index), ch);
        for (int x = 0; x < tw; ++x) {
            TColor32 px = 0;
            for (int ch = 0; ch < 4; ++ch) {
                std::int64_t sum = 0;
                for (const auto& e : hl[x]) sum += e.weight * first[4 * e.index + ch];
                // Negative lobes clamp to 0 and overshoot clamps to 255. Anything else is
                // truncated. For example, 130 * 65536 + 40000 gives 130.
                const std::int64_t c = sum < 0 ? 0 : sum >= 255 * 65536 ? 255 : sum / 65536;
                px |= static_cast<TColor32>(c) << (8 * ch);
            }
            dst.SetPixel(x, y, px);
        }
    }
    return dst;
}

// Photo-like noise: a smooth ramp with random detail, a few translucent or
// fully transparent pixels, and hard edges that make the lobes overshoot.
TBitmap32 RandomImage(int w, int h, std::uint32_t seed) {
    TBitmap32 b(w, h);
    // A hash of the seed starts a linear congruential generator. next returns the top 24 bits of
    // each state.
    std::uint32_t s = seed * 2654435761u + 1;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t r = next();
            // The low 24 bits of r become the colour. Bits 24 and 25 pick the alpha: value 0 is
            // opaque, value 1 draws a random alpha, and the other two values leave alpha 0. On the
            // diagonal where (x + y) % 5 == 0, those pixels become opaque white instead.
            TColor32 c = r & 0xFFFFFFu;
            if ((r & 0x3000000u) == 0)
                c |= 0xFF000000u;  // a quarter of the pixels are opaque
            else if ((r & 0x3000000u) == 0x1000000u)
                c |= (next() & 0xFF) << 24;
            else if ((x + y) % 5 == 0)
                c = 0xFFFFFFFFu;
            b.SetPixel(x, y, c);
        }
    return b;
}

// Generic is always tested. AVX2 is added only when this build and processor can run it, so the
// tests pass on any machine.
std::vector<TResamplePath> Paths() {
    std::vector<TResamplePath> paths{TResamplePath::Generic};
    if (detail::ResamplePathAvailable(TResamplePath::Avx2)) paths.push_back(TResamplePath::Avx2);
    return paths;
}

// Label for failure messages. Any path other than Generic prints as avx2.
std::string Describe(TResamplePath p) { return p == TResamplePath::Generic ? "generic" : "avx2"; }

// Both kernels over enlargements, reductions, equal sizes, single-pixel axes and a zero-size
// target ({1, 0}). Every entry must match the reference exactly, stay inside 0 .. S - 1 and add up
// to 256.
TEST(ResampleWeights, ListsFollowTheRulesAndAddUpTo256) {
    struct Case {
        int S, D;
    } cases[] = {{1, 1},   {1, 7},       {2, 1},      {2, 5},    {3, 2},
                 {5, 5},   {7, 3},       {10, 3},     {13, 41},  {100, 1},
                 {99, 98}, {4000, 1024}, {3000, 768}, {2000, 3}, {1, 0}};
    for (auto kernel : {TResampleKernel::Lanczos3, TResampleKernel::CubicBSpline})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.S) + " -> " + std::to_string(c.D));
            const auto got = detail::BuildWeightLists(c.S, c.D, kernel);
            const auto want = RefLists(c.S, c.D, kernel);
            // ASSERT rather than EXPECT, because the loops below index want with got's sizes.
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].size(), want[i].size()) << "list " << i;
                int sum = 0;
                for (std::size_t k = 0; k < got[i].size(); ++k) {
                    EXPECT_EQ(got[i][k].index, want[i][k].index);
                    EXPECT_EQ(got[i][k].weight, want[i][k].weight);
                    EXPECT_GE(got[i][k].index, 0);
                    EXPECT_LT(got[i][k].index, c.S);
                    sum += got[i][k].weight;
                }
                EXPECT_EQ(sum, 256) << "list " << i;
            }
        }
}

TEST(ResampleWeights, EmptyAxisHasNoTable) {
    EXPECT_TRUE(detail::BuildWeightLists(0, 5, TResampleKernel::Lanczos3).empty());
    EXPECT_TRUE(detail::BuildWeightLists(5, 0, TResampleKernel::Lanczos3).empty());
}

TEST(ResampleWeights, HugeReductionFallsBackToTheNearestPixel) {
    // 256 * scale * K never reaches one half: every list is the fallback entry.
    const auto lists = detail::BuildWeightLists(3000, 2, TResampleKernel::Lanczos3);
    ASSERT_EQ(lists.size(), 2u);
    // step is 1500 source pixels per destination pixel.
    const float step = 1.0f / (2.0f / 3000.0f);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(lists[i].size(), 1u);
        EXPECT_EQ(lists[i][0].weight, 256);
        EXPECT_EQ(lists[i][0].index, static_cast<int>(std::floor(step * (i + 0.5f) - 0.5f)));
    }
    // 1500 * 0.5 - 0.5 = 749.5 and 1500 * 1.5 - 0.5 = 2249.5, which floor to 749 and 2249.
    EXPECT_EQ(lists[0][0].index, 749);
    EXPECT_EQ(lists[1][0].index, 2249);
}

TEST(ResampleWeights, EnlargingByOneKeepsThePixel) {
    // Scale 1 along an axis: sinc vanishes at whole distances, so only the
    // centre tap is left.
    const auto lists = detail::BuildWeightLists(6, 6, TResampleKernel::Lanczos3);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(lists[i].size(), 1u);
        EXPECT_EQ(lists[i][0].index, i);
        EXPECT_EQ(lists[i][0].weight, 256);
    }
}

// Known values within 2e-6. Lanczos3 is 1 at 0, vanishes at whole distances and is 0 from radius 3
// on. The cubic B-spline is 2/3 at 0, 1/6 at 1 and 0 at radius 2. The radii bound the tap ranges
// in RefLists.
TEST(ResampleKernel, Values) {
    struct Case {
        TResampleKernel kernel;
        float x, want;
    } cases[] = {
        {TResampleKernel::Lanczos3, 0.0f, 1.0f},
        {TResampleKernel::Lanczos3, 1.0f, 0.0f},
        {TResampleKernel::Lanczos3, -2.0f, 0.0f},
        {TResampleKernel::Lanczos3, 0.5f, 0.6079271f},
        {TResampleKernel::Lanczos3, -1.5f, -0.1350949f},
        {TResampleKernel::Lanczos3, 3.0f, 0.0f},
        {TResampleKernel::Lanczos3, 7.0f, 0.0f},
        {TResampleKernel::CubicBSpline, 0.0f, 2.0f / 3.0f},
        {TResampleKernel::CubicBSpline, 1.0f, 1.0f / 6.0f},
        {TResampleKernel::CubicBSpline, -0.5f, 0.4791667f},
        {TResampleKernel::CubicBSpline, 1.5f, 0.0208333f},
        {TResampleKernel::CubicBSpline, 2.0f, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(KernelValue(c.kernel, c.x), c.want, 2e-6f) << c.x;
    EXPECT_EQ(KernelRadius(TResampleKernel::Lanczos3), 3);
    EXPECT_EQ(KernelRadius(TResampleKernel::CubicBSpline), 2);
}

// Each case uses a fresh seed. The cases cover one-pixel axes, an axis kept at its size (such as
// 300x2 to 170x2) and large reductions. Bitmaps must be equal pixel for pixel, so every path has
// to reproduce the reference's integer arithmetic exactly.
TEST(Resample, EveryPathMatchesThePlainRules) {
    struct Case {
        int sw, sh, tw, th;
    } cases[] = {
        {1, 1, 1, 3},    {1, 1, 5, 4},     {3, 1, 1, 1},      {1, 7, 1, 2},     {2, 2, 1, 1},
        {2, 3, 5, 7},    {7, 5, 3, 2},     {13, 11, 29, 23},  {37, 19, 11, 5},  {31, 17, 9, 40},
        {17, 40, 33, 6}, {64, 48, 16, 12}, {101, 67, 26, 17}, {250, 9, 64, 3},  {9, 250, 3, 64},
        {600, 3, 1, 1},  {1000, 5, 2, 5},  {300, 2, 170, 2},  {45, 45, 44, 46}, {8, 8, 9, 9},
    };
    std::uint32_t seed = 1;
    for (auto kernel : {TResampleKernel::Lanczos3, TResampleKernel::CubicBSpline})
        for (const auto& c : cases) {
            const TBitmap32 src = RandomImage(c.sw, c.sh, seed++);
            const TBitmap32 want = RefResample(src, c.tw, c.th, kernel);
            for (auto path : Paths()) {
                // got is sized before the call, because the output size is taken from the target.
                TBitmap32 got(c.tw, c.th);
                detail::ResampleWith(path, got, src, kernel);
                EXPECT_EQ(got, want)
                    << Describe(path) << " " << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th
                    << " kernel " << static_cast<int>(kernel);
            }
        }
}

// Each flag is written only by its own thread and read after join. Once a result differs, the flag
// stays false for the remaining rounds.
TEST(Resample, ThreadsKeepTheirOwnWorkingMemory) {
    // Two threads with different sizes and kernels at once, as the batch tool
    // runs them.
    const TBitmap32 a = RandomImage(97, 61, 5), b = RandomImage(40, 130, 6);
    const TBitmap32 wantA = RefResample(a, 30, 20, TResampleKernel::Lanczos3);
    const TBitmap32 wantB = RefResample(b, 71, 33, TResampleKernel::CubicBSpline);
    bool okA = true, okB = true;
    std::thread ta([&] {
        for (int i = 0; i < 20; ++i) {
            TBitmap32 got(30, 20);
            Resample(got, a, TResampleKernel::Lanczos3);
            okA = okA && got == wantA;
        }
    });
    std::thread tb([&] {
        for (int i = 0; i < 20; ++i) {
            TBitmap32 got(71, 33);
            Resample(got, b, TResampleKernel::CubicBSpline);
            okB = okB && got == wantB;
        }
    });
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST(Resample, SameSizeReturnsThePixels) {
    const TBitmap32 src = RandomImage(23, 17, 99);
    TBitmap32 dst(23, 17);
    Resample(dst, src, TResampleKernel::Lanczos3);
    EXPECT_EQ(dst, src);
}

// The colours include partly transparent values and alpha values near 0 and 255.
TEST(Resample, UniformColourStaysExact) {
    // Weights add up to 256 on each axis, so a plane of one colour (alpha
    // included) comes back unchanged at any size.
    const TColor32 colours[] = {0xFF000000u, 0xFFFFFFFFu, 0x80C04020u, 0x01FF7F00u};
    for (TColor32 colour : colours)
        for (auto kernel : {TResampleKernel::Lanczos3, TResampleKernel::CubicBSpline}) {
            TBitmap32 src(37, 21);
            src.Fill(colour);
            TBitmap32 dst(90, 8);
            Resample(dst, src, kernel);
            TBitmap32 want(90, 8);
            want.Fill(colour);
            EXPECT_EQ(dst, want) << std::hex << colour;
        }
}

// A one-pixel axis gives every list the single entry {0, 256}, so each output pixel is a copy of
// the source pixel.
TEST(Resample, SinglePixelSourceFillsTheTarget) {
    TBitmap32 src(1, 1);
    src.SetPixel(0, 0, 0x7F102030u);
    TBitmap32 dst(4, 3);
    Resample(dst, src, TResampleKernel::Lanczos3);
    TBitmap32 want(4, 3);
    want.Fill(0x7F102030u);
    EXPECT_EQ(dst, want);
}

// An empty source, including one of zero width but nonzero height, leaves the target's pixels
// untouched. An empty target stays empty.
TEST(Resample, EmptySourceOrTargetDrawsNothing) {
    TBitmap32 dst(3, 2);
    dst.Fill(0x12345678u);
    const TBitmap32 before = dst;
    Resample(dst, TBitmap32(), TResampleKernel::Lanczos3);
    EXPECT_EQ(dst, before);
    Resample(dst, TBitmap32(0, 5), TResampleKernel::CubicBSpline);
    EXPECT_EQ(dst, before);

    TBitmap32 empty;
    Resample(empty, RandomImage(5, 5, 3), TResampleKernel::Lanczos3);
    EXPECT_TRUE(empty.Empty());
}

TEST(Resample, OvershootIsClamped) {
    // A hard black/white edge makes Lanczos lobes go below 0 and above 255.
    TBitmap32 src(8, 1);
    for (int x = 0; x < 8; ++x) src.SetPixel(x, 0, x < 4 ? 0xFF000000u : 0xFFFFFFFFu);
    TBitmap32 dst(20, 1);
    Resample(dst, src, TResampleKernel::Lanczos3);
    // The whole row must match the reference. The end pixels must still be exactly black and white
    // after clamping.
    EXPECT_EQ(dst, RefResample(src, 20, 1, TResampleKernel::Lanczos3));
    EXPECT_EQ(dst.Pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(dst.Pixel(19, 0), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace pv
