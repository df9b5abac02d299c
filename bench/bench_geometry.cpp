// Resampling and rotating a 12-megapixel photograph.
#include <benchmark/benchmark.h>

#include "bench/PhotoLike.h"
#include "imaging/Geometry.h"
#include "imaging/ResampleDetail.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;

// The function-local static makes the photograph once, on the first call, so its generation stays
// outside every timed loop and all benchmarks here share the same pixels.
const pv::TBitmap32& Photo() {
    static const pv::TBitmap32 photo = pv::bench::PhotoLike(kW, kH);
    return photo;
}

// The resize action's case: 4000 x 3000 to 1024 x 768 with Lanczos-3.
void ResampleWith(benchmark::State& state, pv::detail::TResamplePath path) {
    // A path this processor cannot run is reported as skipped, before any target is allocated.
    if (!pv::detail::ResamplePathAvailable(path)) {
        state.SkipWithError("this processor cannot run the path");
        return;
    }
    // The target is made once; its 1024 x 768 size is what sets the output size of every resample.
    pv::TBitmap32 target(1024, 768);
    for (auto _ : state) {
        pv::detail::ResampleWith(path, target, Photo(), pv::TResampleKernel::Lanczos3);
        benchmark::DoNotOptimize(target.Bits());
    }
}
// The same Lanczos-3 case through the public Resample call, timed beside the two fixed-path runs
// captured below.
void BM_ResampleLanczos3(benchmark::State& state) {
    pv::TBitmap32 target(1024, 768);
    for (auto _ : state) {
        pv::Resample(target, Photo(), pv::TResampleKernel::Lanczos3);
        benchmark::DoNotOptimize(target.Bits());
    }
}
BENCHMARK(BM_ResampleLanczos3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleWith, Lanczos3Generic, pv::detail::TResamplePath::Generic)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ResampleWith, Lanczos3Avx2, pv::detail::TResamplePath::Avx2)
    ->Unit(benchmark::kMillisecond);

// FitInto's case: the thumbnail box with the cubic B-spline.
void BM_ResampleBSplineThumbnail(benchmark::State& state) {
    pv::TBitmap32 target(160, 120);
    for (auto _ : state) {
        pv::Resample(target, Photo(), pv::TResampleKernel::CubicBSpline);
        benchmark::DoNotOptimize(target.Bits());
    }
}
BENCHMARK(BM_ResampleBSplineThumbnail)->Unit(benchmark::kMillisecond);

void BM_RotateBitmap(benchmark::State& state) {
    const float angle = static_cast<float>(state.range(0));
    // A copy of the shared photograph, made once outside the loop; only RotateBitmap and its reuse
    // of target are timed.
    pv::TBitmap32 source = Photo();
    pv::TBitmap32 target;
    for (auto _ : state) {
        pv::RotateBitmap(target, source, 0xFF808080u, angle);
        benchmark::DoNotOptimize(target.Bits());
    }
}
// Two angles, so a quarter turn is timed beside an angle that is not a multiple of 90 degrees.
BENCHMARK(BM_RotateBitmap)->Arg(90)->Arg(17)->Unit(benchmark::kMillisecond);

}  // namespace
