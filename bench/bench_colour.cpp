// Colour operations on a 12-megapixel frame, against a plain copy of the same
// buffer as the memory-speed yardstick. Each operation works in place, so it
// reads and writes the buffer once, as the copy does; bytes processed count
// the buffer once in both.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "imaging/Bitmap32.h"
#include "imaging/ColourOps.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;

pv::TBitmap32 MakeFrame() {
    pv::TBitmap32 b(kW, kH);
    std::mt19937 rng(7);
    for (std::size_t k = 0; k < b.PixelCount(); ++k) b.Bits()[k] = rng();
    return b;
}

void Report(benchmark::State& state, const pv::TBitmap32& b) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(b.ByteCount()));
}

void BM_Memcpy(benchmark::State& state) {
    const pv::TBitmap32 src = MakeFrame();
    pv::TBitmap32 dst(kW, kH);
    for (auto _ : state) {
        std::memcpy(dst.Bits(), src.Bits(), src.ByteCount());
        benchmark::ClobberMemory();
    }
    Report(state, src);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_Adjust(benchmark::State& state) {
    pv::TBitmap32 b = MakeFrame();
    for (auto _ : state) {
        pv::AdjustBitmap(b, 12, 40);
        benchmark::ClobberMemory();
    }
    Report(state, b);
}
BENCHMARK(BM_Adjust)->Unit(benchmark::kMillisecond);

// Parameters beyond 32-bit range take the exact table path.
void BM_AdjustExtreme(benchmark::State& state) {
    pv::TBitmap32 b = MakeFrame();
    for (auto _ : state) {
        pv::AdjustBitmap(b, 3, 1 << 30);
        benchmark::ClobberMemory();
    }
    Report(state, b);
}
BENCHMARK(BM_AdjustExtreme)->Unit(benchmark::kMillisecond);

void BM_Sepia(benchmark::State& state) {
    pv::TBitmap32 b = MakeFrame();
    for (auto _ : state) {
        pv::SepiaBitmap(b, 20);
        benchmark::ClobberMemory();
    }
    Report(state, b);
}
BENCHMARK(BM_Sepia)->Unit(benchmark::kMillisecond);

void BM_Grayscale(benchmark::State& state) {
    pv::TBitmap32 b = MakeFrame();
    for (auto _ : state) {
        pv::GrayscaleBitmap(b);
        benchmark::ClobberMemory();
    }
    Report(state, b);
}
BENCHMARK(BM_Grayscale)->Unit(benchmark::kMillisecond);

void BM_Negative(benchmark::State& state) {
    pv::TBitmap32 b = MakeFrame();
    for (auto _ : state) {
        pv::NegativeBitmap(b);
        benchmark::ClobberMemory();
    }
    Report(state, b);
}
BENCHMARK(BM_Negative)->Unit(benchmark::kMillisecond);

}  // namespace
