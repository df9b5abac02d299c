// Border, frame and fitted text on a 12-megapixel frame.
#include <benchmark/benchmark.h>

#include "imaging/Bitmap32.h"
#include "imaging/Drawing.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;

pv::TBitmap32 MakeFrame() {
    pv::TBitmap32 b(kW, kH);
    b.Fill(0xFF406080u);
    return b;
}

// Restoring b from src each pass means every AddBorder starts from the same unbordered 4000 x 3000
// frame, so the cost of that copy is part of each measured time.
void BM_AddBorderInPlace(benchmark::State& state) {
    const pv::TBitmap32 src = MakeFrame();
    pv::TBitmap32 b;
    for (auto _ : state) {
        b = src;
        pv::AddBorder(b, b, 50, 0xFF000000u);
        benchmark::DoNotOptimize(b.Bits());
    }
}
BENCHMARK(BM_AddBorderInPlace)->Unit(benchmark::kMillisecond);

// src is never changed and b is reused as the frame's target from one pass to the next, so only
// the first pass meets an empty target.
void BM_DrawFrame(benchmark::State& state) {
    const pv::TBitmap32 src = MakeFrame();
    pv::TBitmap32 b;
    for (auto _ : state) {
        pv::DrawFrame(src, b, false, 0xFFFFFFFFu, 20, 10);
        benchmark::DoNotOptimize(b.Bits());
    }
}
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMillisecond);

// A caption across the lower part of the frame (about 190 points).
void BM_DrawFittedTextCaption(benchmark::State& state) {
    // b is not restored between passes, so each pass draws the caption over the one before it on
    // the same frame.
    pv::TBitmap32 b = MakeFrame();
    for (auto _ : state) {
        pv::DrawFittedText(b, "Vacances d'\xC3\xA9t\xC3\xA9 2026", "DejaVu Sans", 0xC0FFFFFFu, 200,
                           2400, 3800, 2900);
        benchmark::DoNotOptimize(b.Bits());
    }
}
BENCHMARK(BM_DrawFittedTextCaption)->Unit(benchmark::kMillisecond);

// The size search alone, stopping at 500 points.
void BM_FittedTextSizeToTheLimit(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(pv::FittedTextSize("Hi", "DejaVu Sans", 100000, 100000));
}
BENCHMARK(BM_FittedTextSizeToTheLimit)->Unit(benchmark::kMicrosecond);

}  // namespace
