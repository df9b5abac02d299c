// The strip's tiles from each source, for camera-like 12-megapixel JPEG
// files (4000 x 3000, quality 90, a 160 x 120 EXIF thumbnail): the cost of one
// tile per source, then 1,000 files through MakeTile on two threads with the
// EXIF thumbnails, without them (the one-eighth decode; compare with
// BM_DecodeEighthOnly x 1000 / 2), from a warm shared cache, and while
// filling a cold one. The 1,000 files are hard links to 4 distinct files
// (distinct names, hence distinct cache entries), all in the page cache.
// The 1,000-file runs give wall time and the CPU time of the whole process
// (both workers): on a machine shared with other jobs, CPU time / 2 is what
// two idle cores would take.
//
// Camera raw files: one tile of a DNG file of a 6000 x 4000 sensor from its
// embedded preview (1620 x 1080, as many cameras store it, and full size)
// against the full develop of the same file without a preview.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "PhotoLike.h"
#include "imaging/file/ExifThumbnail.h"
#include "imaging/file/JpegCodec.h"
#include "imaging/file/TileSource.h"
#include "testsupport/core/RawFixtures.h"
#include "testsupport/core/TileFixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 1000;
constexpr int kDistinct = 4;
constexpr int kThreads = 2;
constexpr int kSide = 128;

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
}

struct TFixture {
    std::string Dir;
    std::vector<std::string> WithThumbnail, Without;
    TFixture() {
        std::string pattern = (fs::temp_directory_path() / "pv-bench-tiles-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        Dir = pattern;
        fs::create_directories(Dir + "/exif");
        fs::create_directories(Dir + "/plain");
        const pv::TBitmap32 photo = pv::bench::PhotoLike(4000, 3000);
        pv::test::TExifFixture exif;
        exif.Orientation = 1;
        exif.Thumbnail = pv::MakeExifThumbnail(photo);
        const std::vector<std::uint8_t> tiff = pv::test::ExifBlock(exif);
        // Modification times an hour back: the shared cache leaves files
        // changed this very second alone.
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 3600;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        std::vector<std::string> exifFiles, plainFiles;
        for (int i = 0; i < kDistinct; ++i) {
            const std::vector<std::uint8_t> jpeg = pv::test::EncodeJpeg(photo, 88 + i);
            exifFiles.push_back(Dir + "/exif-" + std::to_string(i) + ".jpg");
            plainFiles.push_back(Dir + "/plain-" + std::to_string(i) + ".jpg");
            WriteFile(exifFiles.back(), pv::test::JpegWithExif(jpeg, tiff));
            WriteFile(plainFiles.back(), jpeg);
            ::utimensat(AT_FDCWD, exifFiles.back().c_str(), times, 0);
            ::utimensat(AT_FDCWD, plainFiles.back().c_str(), times, 0);
        }
        for (int i = 0; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/%04d.jpg", i);
            WithThumbnail.push_back(Dir + "/exif" + name);
            Without.push_back(Dir + "/plain" + name);
            fs::create_hard_link(exifFiles[i % kDistinct], WithThumbnail.back());
            fs::create_hard_link(plainFiles[i % kDistinct], Without.back());
        }
    }
    ~TFixture() {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
};

TFixture& Files() {
    static TFixture f;
    return f;
}

// DNG files of a 6000 x 4000 sensor: with a 1620 x 1080 preview, with a
// full-size one, and without.
struct TRawFixture {
    std::string Dir, WithPreview, WithFullPreview, Without;
    TRawFixture() {
        std::string pattern = (fs::temp_directory_path() / "pv-bench-raw-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        Dir = pattern;
        const pv::TBitmap32 photo = pv::bench::PhotoLike(6000, 4000);
        const auto previewOf = [](const pv::TBitmap32& picture) {
            pv::test::TDngPreview p;
            p.Jpeg = pv::test::EncodeJpeg(picture, 90);
            p.Width = static_cast<std::uint32_t>(picture.Width());
            p.Height = static_cast<std::uint32_t>(picture.Height());
            return p;
        };
        const pv::test::TDngPreview small = previewOf(pv::bench::PhotoLike(1620, 1080));
        const pv::test::TDngPreview full = previewOf(photo);
        WithPreview = Dir + "/small.dng";
        WithFullPreview = Dir + "/full.dng";
        Without = Dir + "/none.dng";
        WriteFile(WithPreview, pv::test::Dng(photo, 1, 0, 0, &small));
        WriteFile(WithFullPreview, pv::test::Dng(photo, 1, 0, 0, &full));
        WriteFile(Without, pv::test::Dng(photo, 1));
    }
    ~TRawFixture() {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
};

TRawFixture& RawFiles() {
    static TRawFixture f;
    return f;
}

pv::TTileOptions Options(const std::string& cacheRoot, bool read, bool write) {
    pv::TTileOptions o;
    o.Side = kSide;
    o.CacheRoot = cacheRoot;
    o.ReadCache = read;
    o.WriteCache = write;
    return o;
}

void Tile(benchmark::State& state, const std::string& path, const pv::TTileOptions& options,
          pv::TTileSource expected) {
    for (auto _ : state) {
        pv::TTile tile;
        const pv::TStatus status = pv::MakeTile(path, options, tile);
        if (!status.Ok() || tile.Source != expected) state.SkipWithError("unexpected source");
        benchmark::DoNotOptimize(tile.Picture.Bits());
    }
}

void BM_DecodeEighthOnly(benchmark::State& state) {
    const std::string path = Files().Without.front();
    pv::TBitmap32 out;
    for (auto _ : state) {
        if (!pv::DecodeJpegEighth(path, out).Ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.Bits());
    }
}
BENCHMARK(BM_DecodeEighthOnly)->Unit(benchmark::kMillisecond);

void BM_TileFromExifThumbnail(benchmark::State& state) {
    Tile(state, Files().WithThumbnail.front(), Options(Files().Dir + "/none", false, false),
         pv::TTileSource::ExifThumbnail);
}
BENCHMARK(BM_TileFromExifThumbnail)->Unit(benchmark::kMillisecond);

void BM_TileFromJpegEighth(benchmark::State& state) {
    Tile(state, Files().Without.front(), Options(Files().Dir + "/none", false, false),
         pv::TTileSource::JpegEighth);
}
BENCHMARK(BM_TileFromJpegEighth)->Unit(benchmark::kMillisecond);

void BM_TileFromCache(benchmark::State& state) {
    const std::string root = Files().Dir + "/cache-one";
    const std::string path = Files().Without.front();
    pv::TTile tile;
    pv::MakeTile(path, Options(root, false, true), tile);
    Tile(state, path, Options(root, true, false), pv::TTileSource::Cache);
}
BENCHMARK(BM_TileFromCache)->Unit(benchmark::kMillisecond);

void BM_RawTileFromPreview(benchmark::State& state) {
    Tile(state, RawFiles().WithPreview, Options(RawFiles().Dir + "/none", false, false),
         pv::TTileSource::RawPreview);
}
BENCHMARK(BM_RawTileFromPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawTileFromFullSizePreview(benchmark::State& state) {
    Tile(state, RawFiles().WithFullPreview, Options(RawFiles().Dir + "/none", false, false),
         pv::TTileSource::RawPreview);
}
BENCHMARK(BM_RawTileFromFullSizePreview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawTileFromFullDevelop(benchmark::State& state) {
    Tile(state, RawFiles().Without, Options(RawFiles().Dir + "/none", false, false),
         pv::TTileSource::Decoder);
}
BENCHMARK(BM_RawTileFromFullDevelop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The one-eighth decode made at the cache folder's size and written there.
void BM_TileWritingCache(benchmark::State& state) {
    const std::string root = Files().Dir + "/cache-write";
    for (auto _ : state) {
        pv::TTile tile;
        if (!pv::MakeTile(Files().Without.front(), Options(root, false, true), tile).Ok())
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(tile.Picture.Bits());
    }
}
BENCHMARK(BM_TileWritingCache)->Unit(benchmark::kMillisecond);

// Every file through MakeTile on kThreads workers, as the strip's pool does.
void Strip(benchmark::State& state, const std::vector<std::string>& files,
           const pv::TTileOptions& options, pv::TTileSource expected, bool freshCache) {
    for (auto _ : state) {
        if (freshCache) {
            state.PauseTiming();
            std::error_code ec;
            fs::remove_all(options.CacheRoot, ec);
            state.ResumeTiming();
        }
        std::atomic<std::size_t> next{0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < files.size(); i = next++) {
                    pv::TTile tile;
                    if (!pv::MakeTile(files[i], options, tile).Ok() || tile.Source != expected)
                        ++wrong;
                }
            });
        }
        for (std::thread& w : workers) w.join();
        if (wrong.load() != 0) state.SkipWithError("unexpected source");
    }
    state.counters["files"] = static_cast<double>(files.size());
}

void BM_Strip1000WithExifThumbnails(benchmark::State& state) {
    Strip(state, Files().WithThumbnail, Options(Files().Dir + "/none", false, false),
          pv::TTileSource::ExifThumbnail, false);
}
BENCHMARK(BM_Strip1000WithExifThumbnails)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

void BM_Strip1000WithoutExifThumbnails(benchmark::State& state) {
    Strip(state, Files().Without, Options(Files().Dir + "/none", false, false),
          pv::TTileSource::JpegEighth, false);
}
BENCHMARK(BM_Strip1000WithoutExifThumbnails)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

void BM_Strip1000FillingTheCache(benchmark::State& state) {
    Strip(state, Files().Without, Options(Files().Dir + "/cache-fill", true, true),
          pv::TTileSource::JpegEighth, true);
}
BENCHMARK(BM_Strip1000FillingTheCache)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1);

void BM_Strip1000FromWarmCache(benchmark::State& state) {
    const std::string root = Files().Dir + "/cache-warm";
    for (const std::string& f : Files().Without) {
        pv::TTile tile;
        pv::MakeTile(f, Options(root, false, true), tile);
    }
    Strip(state, Files().Without, Options(root, true, false), pv::TTileSource::Cache, false);
}
BENCHMARK(BM_Strip1000FromWarmCache)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
