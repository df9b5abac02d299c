// Reading a 12-megapixel photograph: the full decode that shows the current
// image, the one-eighth decode of the thumbnail tiles, and the in-memory JPEG
// encoding that measures a file's weight.
//
// The photograph is generated once into /tmp (4000 x 3000, quality 90).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "imaging/Bitmap32.h"
#include "imaging/FI_Image.h"
#include "imaging/JpegScaled.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;
const char* const kPhoto = "/tmp/pv-bench-photo-4000x3000.jpg";

// Smooth light, a few hard edges and sensor-like grain: compresses like a photograph.
pv::TBitmap32 PhotoLike() {
    pv::TBitmap32 b(kW, kH);
    unsigned seed = 2026;
    for (int y = 0; y < kH; ++y) {
        pv::TColor32* row = b.ScanLine(y);
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 28) - 8;
            const bool stone = ((x / 250) + (y / 180)) % 3 == 0;
            const int r = 60 + 140 * x / kW + (stone ? 30 : 0) + grain;
            const int g = 90 + 100 * y / kH + grain;
            const int bl = 150 - 90 * (x + y) / (kW + kH) + (stone ? -25 : 10) + grain;
            row[x] =
                pv::Color32(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(bl, 0, 255));
        }
    }
    return b;
}

const std::string& Photo() {
    static const std::string path = [] {
        if (std::FILE* f = std::fopen(kPhoto, "rb")) {
            std::fclose(f);
            return std::string(kPhoto);
        }
        const pv::TBitmap32 pixels = PhotoLike();
        pv::TFI_Image img;
        img.AssignBitmap32(&pixels);
        if (!img.SaveToFile(kPhoto, pv::FormatJPEG, 90)) std::abort();
        return std::string(kPhoto);
    }();
    return path;
}

void BM_LoadFromFile(benchmark::State& state) {
    const std::string& path = Photo();
    for (auto _ : state) {
        pv::TFI_Image img;
        if (!img.LoadFromFile(path)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.Bitmap()->Bits());
    }
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

void BM_DecodeJpegEighth(benchmark::State& state) {
    const std::string& path = Photo();
    pv::TBitmap32 out;
    for (auto _ : state) {
        if (!pv::DecodeJpegEighth(path, out)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.Bits());
    }
}
BENCHMARK(BM_DecodeJpegEighth)->Unit(benchmark::kMillisecond);

// One step of the weight search: encode at a quality, decode the preview.
void BM_EncodedSizeWithPreview(benchmark::State& state) {
    pv::TFI_Image img, preview;
    if (!img.LoadFromFile(Photo())) state.SkipWithError("load failed");
    for (auto _ : state) benchmark::DoNotOptimize(img.EncodedSize(pv::FormatJPEG, 75, &preview));
}
BENCHMARK(BM_EncodedSizeWithPreview)->Unit(benchmark::kMillisecond);

}  // namespace
