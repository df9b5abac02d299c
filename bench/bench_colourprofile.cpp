// Showing a wide-gamut photograph: the conversion of a 12-megapixel BGRA
// picture from Display P3 to sRGB with the cached transform, as a preview
// pays it, against lcms2's own transform of the same pixels and a plain copy
// of the buffer as the memory-speed yardstick.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstring>
#include <random>

#include "imaging/Bitmap32.h"
#include "imaging/ColourProfile.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;

pv::TBitmap32 MakeFrame() {
    pv::TBitmap32 b(kW, kH);
    std::mt19937 rng(7);
    for (std::size_t k = 0; k < b.PixelCount(); ++k) b.Bits()[k] = rng() | 0xFF000000u;
    return b;
}

// Display P3 as a phone embeds it.
std::vector<std::uint8_t> DisplayP3() { return pv::ProfileFromNclx({12, 13, 6, true}); }

void Report(benchmark::State& state, const pv::TBitmap32& b) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(b.ByteCount()));
}

void BM_Copy(benchmark::State& state) {
    const pv::TBitmap32 src = MakeFrame();
    pv::TBitmap32 dst(kW, kH);
    for (auto _ : state) {
        std::memcpy(dst.Bits(), src.Bits(), src.ByteCount());
        benchmark::ClobberMemory();
    }
    Report(state, src);
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The preview's cost: the transform found in the cache, then the pass over
// the pixels (on the cores the machine has).
void BM_DisplayP3ToSrgb(benchmark::State& state) {
    pv::TBitmap32 b = MakeFrame();
    const std::vector<std::uint8_t> p3 = DisplayP3();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pv::ConvertToSrgb(b, p3));
        benchmark::ClobberMemory();
    }
    Report(state, b);
}
BENCHMARK(BM_DisplayP3ToSrgb)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the image view does: a copy for the screen, converted.
void BM_DisplayCopyAndConvert(benchmark::State& state) {
    const pv::TBitmap32 src = MakeFrame();
    pv::TBitmap32 shown;
    const std::vector<std::uint8_t> p3 = DisplayP3();
    for (auto _ : state) {
        const auto t = pv::TransformToSrgb(p3);
        shown.Assign(src);
        pv::ApplyTransform(*t, shown.Bits(), shown.PixelCount());
        benchmark::ClobberMemory();
    }
    Report(state, src);
}
BENCHMARK(BM_DisplayCopyAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pass on one thread (slices below the size that is shared out).
void BM_DisplayP3ToSrgbOneThread(benchmark::State& state) {
    pv::TBitmap32 b = MakeFrame();
    const auto t = pv::TransformToSrgb(DisplayP3());
    constexpr std::size_t kSlice = 1 << 16;
    for (auto _ : state) {
        for (std::size_t at = 0; at < b.PixelCount(); at += kSlice)
            pv::ApplyTransform(*t, b.Bits() + at, std::min(kSlice, b.PixelCount() - at));
        benchmark::ClobberMemory();
    }
    Report(state, b);
}
BENCHMARK(BM_DisplayP3ToSrgbOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each way through the pass, one thread: the pixel-by-pixel one, eight and
// thirty-two pixels at once (skipped where the processor lacks them).
void BM_PathOneThread(benchmark::State& state) {
    const auto path = static_cast<pv::TColourPath>(state.range(0));
    pv::TBitmap32 b = MakeFrame();
    const auto t = pv::TransformToSrgb(DisplayP3());
    if (!pv::ApplyTransformOn(path, *t, b.Bits(), 1)) {
        state.SkipWithError("not on this processor");
        return;
    }
    for (auto _ : state) {
        pv::ApplyTransformOn(path, *t, b.Bits(), b.PixelCount());
        benchmark::ClobberMemory();
    }
    Report(state, b);
}
BENCHMARK(BM_PathOneThread)
    ->ArgName("path")
    ->Arg(static_cast<int>(pv::TColourPath::Portable))
    ->Arg(static_cast<int>(pv::TColourPath::Avx2))
    ->Arg(static_cast<int>(pv::TColourPath::Avx512))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// lcms2's own 8-bit transform of the same pixels, one thread.
void BM_LcmsTransform(benchmark::State& state) {
    pv::TBitmap32 b = MakeFrame();
    const std::vector<std::uint8_t> p3 = DisplayP3();
    cmsHPROFILE source = cmsOpenProfileFromMem(p3.data(), static_cast<cmsUInt32Number>(p3.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_BGRA_8, srgb, TYPE_BGRA_8,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    for (auto _ : state) {
        cmsDoTransform(t, b.Bits(), b.Bits(), static_cast<cmsUInt32Number>(b.PixelCount()));
        benchmark::ClobberMemory();
    }
    Report(state, b);
    cmsDeleteTransform(t);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
}
BENCHMARK(BM_LcmsTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

// Finding the transform again: what a second showing pays besides the pass.
void BM_CachedTransformLookup(benchmark::State& state) {
    const std::vector<std::uint8_t> p3 = DisplayP3();
    for (auto _ : state) benchmark::DoNotOptimize(pv::TransformToSrgb(p3));
}
BENCHMARK(BM_CachedTransformLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
