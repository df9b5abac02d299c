// Reading a 12-megapixel photograph: the full decode that shows the current
// image, the one-eighth decode of the thumbnail tiles, and the in-memory JPEG
// encoding that measures a file's weight.
//
// The photograph is generated once into /tmp (4000 x 3000, quality 90).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/PhotoLike.h"
#include "imaging/Bitmap32.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/JpegCodec.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;
const char* const kPhoto = "/tmp/pv-bench-photo-4000x3000.jpg";

const std::string& Photo() {
    static const std::string path = [] {
        if (std::FILE* f = std::fopen(kPhoto, "rb")) {
            std::fclose(f);
            return std::string(kPhoto);
        }
        const pv::TBitmap32 pixels = pv::bench::PhotoLike(kW, kH);
        pv::TFI_Image img;
        img.AssignBitmap32(&pixels);
        if (!img.SaveToFile(kPhoto, pv::FormatJPEG, 90).Ok()) std::abort();
        return std::string(kPhoto);
    }();
    return path;
}

void BM_LoadFromFile(benchmark::State& state) {
    const std::string& path = Photo();
    for (auto _ : state) {
        pv::TFI_Image img;
        if (!img.LoadFromFile(path).Ok()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.Bitmap()->Bits());
    }
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

// The same object loading again and again, as a batch job or the main window does.
void BM_LoadFromFileReused(benchmark::State& state) {
    const std::string& path = Photo();
    pv::TFI_Image img;
    for (auto _ : state) {
        if (!img.LoadFromFile(path).Ok()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.Bitmap()->Bits());
    }
}
BENCHMARK(BM_LoadFromFileReused)->Unit(benchmark::kMillisecond);

void BM_DecodeJpegEighth(benchmark::State& state) {
    const std::string& path = Photo();
    pv::TBitmap32 out;
    for (auto _ : state) {
        if (!pv::DecodeJpegEighth(path, out).Ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.Bits());
    }
}
BENCHMARK(BM_DecodeJpegEighth)->Unit(benchmark::kMillisecond);

// One step of the weight search: encode at a quality, decode the preview.
void BM_EncodedSizeWithPreview(benchmark::State& state) {
    pv::TFI_Image img, preview;
    if (!img.LoadFromFile(Photo()).Ok()) state.SkipWithError("load failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(img.EncodedSize(pv::FormatJPEG, 75, &preview).Bytes);
}
BENCHMARK(BM_EncodedSizeWithPreview)->Unit(benchmark::kMillisecond);

}  // namespace
