// What a fresh 12-megapixel frame costs, and what reusing one saves.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "imaging/Bitmap32.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;

// malloc + first touch of every page: what a naive frame costs.
void BM_FreshMallocFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto* p = static_cast<unsigned char*>(std::malloc(std::size_t{kW} * kH * 4));
        benchmark::DoNotOptimize(p);
        std::memset(p, 0, std::size_t{kW} * kH * 4);
        benchmark::ClobberMemory();
        std::free(p);
    }
}
BENCHMARK(BM_FreshMallocFrame)->Unit(benchmark::kMillisecond);

// A fresh TBitmap32 (mapped with huge pages where the kernel grants them).
void BM_FreshBitmapFrame(benchmark::State& state) {
    for (auto _ : state) {
        pv::TBitmap32 b(kW, kH);
        benchmark::DoNotOptimize(b.Bits());
    }
}
BENCHMARK(BM_FreshBitmapFrame)->Unit(benchmark::kMillisecond);

// A reused TBitmap32: SetSize within capacity only clears the pixels.
void BM_ReusedBitmapFrame(benchmark::State& state) {
    pv::TBitmap32 b(kW, kH);
    for (auto _ : state) {
        b.SetSize(kW, kH);
        benchmark::DoNotOptimize(b.Bits());
    }
}
BENCHMARK(BM_ReusedBitmapFrame)->Unit(benchmark::kMillisecond);

}  // namespace
