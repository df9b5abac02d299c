// Safe image input: the direct JPEG path against the library's own loader,
// and PNG and TIFF through the decoder process against an in-process load.
// The files are made once under the temporary folder: 4000 x 3000, smooth
// gradients with noise, like a photograph. A 16 x 16 PNG shows the fixed cost
// of one file through the decoder (start of a child, the exchange, the
// checks) against the same load in this process.
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "imaging/file/SafeLoad.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;

std::string Sample(FREE_IMAGE_FORMAT fif, const char* name, int flags, int w = kW, int h = kH) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    if (std::filesystem::exists(path)) return path;
    FIBITMAP* dib = FreeImage_Allocate(w, h, 24);
    std::mt19937 rng(42);
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < w; ++x) {
            row[3 * x + 0] = static_cast<BYTE>((x / 16 + y / 24 + (rng() & 15)) & 0xFF);
            row[3 * x + 1] = static_cast<BYTE>((x / 20 + (rng() & 7)) & 0xFF);
            row[3 * x + 2] = static_cast<BYTE>((y / 12 + (rng() & 31)) & 0xFF);
        }
    }
    FreeImage_Save(fif, dib, path.c_str(), flags);
    FreeImage_Unload(dib);
    return path;
}

void LoadInProcess(benchmark::State& state, FREE_IMAGE_FORMAT fif, const std::string& path) {
    for (auto _ : state) {
        FIBITMAP* dib = FreeImage_Load(fif, path.c_str(), 0);
        benchmark::DoNotOptimize(dib);
        FreeImage_Unload(dib);
    }
}

void LoadSafely(benchmark::State& state, const std::string& path) {
    FreeImage_Unload(pv::SafeLoadDib(path).Dib);  // the decoder process starts warm
    for (auto _ : state) {
        pv::TSafeLoadResult r = pv::SafeLoadDib(path);
        if (!r.Dib) state.SkipWithError(r.Status.Detail.c_str());
        FreeImage_Unload(r.Dib);
    }
}

void BM_JpegLibraryLoader(benchmark::State& s) {
    LoadInProcess(s, FIF_JPEG, Sample(FIF_JPEG, "pv-bench-12mp.jpg", 90));
}
void BM_JpegDirect(benchmark::State& s) {
    LoadSafely(s, Sample(FIF_JPEG, "pv-bench-12mp.jpg", 90));
}
void BM_PngInProcess(benchmark::State& s) {
    LoadInProcess(s, FIF_PNG, Sample(FIF_PNG, "pv-bench-12mp.png", PNG_Z_BEST_SPEED));
}
void BM_PngThroughDecoder(benchmark::State& s) {
    LoadSafely(s, Sample(FIF_PNG, "pv-bench-12mp.png", PNG_Z_BEST_SPEED));
}
void BM_TiffInProcess(benchmark::State& s) {
    LoadInProcess(s, FIF_TIFF, Sample(FIF_TIFF, "pv-bench-12mp.tif", TIFF_NONE));
}
void BM_TiffThroughDecoder(benchmark::State& s) {
    LoadSafely(s, Sample(FIF_TIFF, "pv-bench-12mp.tif", TIFF_NONE));
}
void BM_TinyPngInProcess(benchmark::State& s) {
    LoadInProcess(s, FIF_PNG, Sample(FIF_PNG, "pv-bench-16px.png", 0, 16, 16));
}
void BM_TinyPngThroughDecoder(benchmark::State& s) {
    LoadSafely(s, Sample(FIF_PNG, "pv-bench-16px.png", 0, 16, 16));
}

BENCHMARK(BM_JpegLibraryLoader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngInProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngThroughDecoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TiffInProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TiffThroughDecoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TinyPngInProcess)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_TinyPngThroughDecoder)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
