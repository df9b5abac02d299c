// The strip of a large working set through the main window, offscreen:
// - forming it from N twelve-megapixel JPEG files (tiles made by the workers),
//   without the shared thumbnail cache and from a warm one, with the longest
//   stall of the window's thread meanwhile (the largest gap between the ticks
//   of a 1 ms timer);
// - the next picture shown after its neighbour was shown for half a second;
// - the peak memory of the program with 10,000 tiles;
// - a script file of 10,000 pictures loaded.
// Forming from files with EXIF thumbnails is measured too.
// Compare the forming without the cache with BM_EighthDecodeFloor x files / 2.
// The files are hard links to a few distinct photos: each name is a file of
// its own for the strip and the cache.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <string>

#include "components/ImageView.h"
#include "gui/ProgramPaths.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/JpegCodec.h"
#include "script/ScriptParams.h"
#include "script/uScript.h"
#include "script/uScriptFile.h"
#include "testsupport/core/TileFixtures.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/uMainForm.h"

namespace {

// A photo-like w x h JPEG (smooth gradients and some detail).
void WritePhoto(const QString& path, int w, int h, int seed) {
    pv::TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y,
                       pv::Color32((x * 255 / w + seed * 40) & 255, (y * 255 / h) & 255,
                                   ((x ^ y) + seed * 13) & 255));
    pv::TFI_Image image;
    image.AssignBitmap32(&b);
    image.SaveToFile(path.toStdString(), pv::FormatJPEG, 90);
}

struct Photos {
    QTemporaryDir dir;
    QStringList distinct;
    // exifThumbnail: each file carries a 160 x 120 thumbnail in its EXIF
    // block, as cameras and phones write them.
    Photos(int count, int w, int h, bool exifThumbnail = false) {
        for (int i = 0; i < count; ++i) {
            distinct << dir.filePath(QStringLiteral("source%1.jpg").arg(i));
            WritePhoto(distinct.back(), w, h, i);
            if (exifThumbnail) AddExifThumbnail(distinct.back(), w, h, i);
        }
    }
    static void AddExifThumbnail(const QString& path, int w, int h, int seed) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return;
        const QByteArray bytes = file.readAll();
        file.close();
        const std::vector<std::uint8_t> jpeg(bytes.begin(), bytes.end());
        const std::vector<std::uint8_t> thumbnail = pv::test::EncodeJpeg(
            pv::test::Solid(160, 160 * h / w, pv::Color32(seed * 40 & 255, 128, 64)));
        const std::vector<std::uint8_t> withExif =
            pv::test::JpegWithExif(jpeg, pv::test::ExifBlock(pv::test::WithThumbnail(thumbnail)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        file.write(reinterpret_cast<const char*>(withExif.data()),
                   static_cast<qint64>(withExif.size()));
    }
    // n names, hard links to the distinct photos in turn.
    QStringList Names(int n, const QString& tag) const {
        QStringList names;
        QDir().mkpath(dir.filePath(tag));
        for (int i = 0; i < n; ++i) {
            const QString name = dir.filePath(QStringLiteral("%1/photo%2.jpg").arg(tag).arg(i));
            if (!QFile::exists(name))
                ::link(distinct.at(i % distinct.size()).toLocal8Bit().constData(),
                       name.toLocal8Bit().constData());
            names << name;
        }
        return names;
    }
};

const Photos& TwelveMegapixel() {
    static const Photos photos(8, 4000, 3000);
    return photos;
}

const Photos& TwelveMegapixelWithExifThumbnails() {
    static const Photos photos(8, 4000, 3000, true);
    return photos;
}

// A program directory whose settings say whether the shared cache is used,
// and a cache folder of its own.
struct Program {
    QTemporaryDir dir;
    Program(bool cache) {
        QFile ini(dir.filePath(QStringLiteral("PhotoVantor.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write(cache ? "[IMAGES]\nReadThumbnailCache=1\nWriteThumbnailCache=1\n"
                        : "[IMAGES]\nReadThumbnailCache=0\nWriteThumbnailCache=0\n");
        ini.close();
        qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toLocal8Bit());
        pv::SetProgramDirectory(dir.path());
    }
};

// The largest gap between the ticks of a 1 ms timer while `work` runs.
template <typename F>
double LongestStallMs(F work) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed(), longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    work();
    tick.stop();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return static_cast<double>(longest) / 1e6;
}

// CPU time of the whole process (every thread), in milliseconds: on a machine
// shared with other work the wall time says little, this still does.
double ProcessCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The wall time per file of the iterations, for `files` files each.
benchmark::Counter PerFile(const benchmark::State& state, int files) {
    return benchmark::Counter(static_cast<double>(state.iterations()) * files,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                              benchmark::Counter::kIs1000);
}

double PeakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The floor: one file's one-eighth decode on one core, the same photos.
void BM_EighthDecodeFloor(benchmark::State& state) {
    const std::string path = TwelveMegapixel().distinct.first().toStdString();
    pv::TBitmap32 out;
    for (auto _ : state) {
        pv::DecodeJpegEighth(path, out);
        benchmark::DoNotOptimize(out.Bits());
    }
}
BENCHMARK(BM_EighthDecodeFloor)->Unit(benchmark::kMillisecond);

// range(0): files; range(1): 0 = no cache, 1 = from a warm shared cache,
// 2 = no cache but an EXIF thumbnail in every file.
void BM_FormStrip(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool warm = state.range(1) == 1;
    const bool exif = state.range(1) == 2;
    Program program(warm);
    const Photos& photos = exif ? TwelveMegapixelWithExifThumbnails() : TwelveMegapixel();
    const QStringList files = photos.Names(n, QStringLiteral("set%1%2").arg(n).arg(state.range(1)));
    pv::TfrmOrlaV2 window;
    window.show();
    QCoreApplication::processEvents();
    if (warm) window.SelectImages(files);  // fills the cache
    double stall = 0;
    const double cpuBefore = ProcessCpuMs();
    for (auto _ : state)
        stall = std::max(stall, LongestStallMs([&] { window.SelectImages(files); }));
    auto* strip = window.findChild<pv::TThumbPanel*>();
    if (!strip || strip->Count() != n) state.SkipWithError("tiles missing");
    // Every thread's CPU per file: compare with BM_EighthDecodeFloor's CPU.
    state.counters["process_cpu_ms_per_file"] =
        (ProcessCpuMs() - cpuBefore) / (static_cast<double>(state.iterations()) * n);
    state.counters["ms_per_file"] = PerFile(state, n);
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_FormStrip)
    ->Args({200, 0})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The next picture shown after its neighbour was shown for half a second;
// range(0) = 1: every picture retouched (contrast, then a resize to 2000 x
// 1500), as a script file gives them.
void BM_NextPictureAfterHalfASecond(benchmark::State& state) {
    Program program(false);
    const bool retouched = state.range(0) != 0;
    const QStringList files = TwelveMegapixel().Names(8, QStringLiteral("browse"));
    pv::TfrmOrlaV2 window;
    window.show();
    if (retouched) {
        std::vector<std::unique_ptr<pv::TImageScript>> scripts;
        for (const QString& file : files) {
            scripts.push_back(std::make_unique<pv::TImageScript>(file.toStdString()));
            pv::TColorParam colour;
            colour.Contrast = 40;
            scripts.back()->AddAction(pv::akColor, colour);
            pv::TResizeParam resize;
            resize.Width = 2000;
            resize.Height = 1500;
            scripts.back()->AddAction(pv::akResize, resize);
        }
        const QString scriptFile = program.dir.filePath(QStringLiteral("browse.tvxScript"));
        if (!pv::WriteScriptFile(scriptFile.toStdString(), scripts).Ok ||
            !window.LoadScriptFile(scriptFile)) {
            state.SkipWithError("script file not loaded");
            return;
        }
    } else {
        window.SelectImages(files);
    }
    auto* strip = window.findChild<pv::TThumbPanel*>();
    int i = 0;
    strip->ThumbClick(strip->Thumb(i));
    for (auto _ : state) {
        state.PauseTiming();
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        i = (i + 1) % static_cast<int>(files.size());
        state.ResumeTiming();
        strip->ThumbClick(strip->Thumb(i));
    }
}
BENCHMARK(BM_NextPictureAfterHalfASecond)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// 10,000 tiles in the strip: the time per file and the peak memory.
void BM_TenThousandTiles(benchmark::State& state) {
    static const Photos small(4, 640, 480);
    Program program(false);
    const QStringList files = small.Names(10000, QStringLiteral("many"));
    pv::TfrmOrlaV2 window;
    window.show();
    double stall = 0;
    for (auto _ : state)
        stall = std::max(stall, LongestStallMs([&] { window.SelectImages(files); }));
    auto* strip = window.findChild<pv::TThumbPanel*>();
    if (!strip || strip->Count() != 10000) state.SkipWithError("tiles missing");
    // Scrolling to the far end and back, as the keyboard does.
    QElapsedTimer scroll;
    scroll.start();
    strip->SelectThumb(9999);
    strip->SelectThumb(0);
    state.counters["scroll_ms"] = static_cast<double>(scroll.nsecsElapsed()) / 1e6;
    state.counters["peak_MB"] = PeakMegabytes();
    state.counters["longest_stall_ms"] = stall;
    state.counters["ms_per_file"] = PerFile(state, 10000);
}
BENCHMARK(BM_TenThousandTiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A script file of 10,000 pictures, one action each, loaded through the
// window: the scripts read, the strip formed, the script list filled.
void BM_LoadTenThousandScripts(benchmark::State& state) {
    static const Photos small(4, 640, 480);
    Program program(false);
    const QStringList files = small.Names(10000, QStringLiteral("scripted"));
    std::vector<std::unique_ptr<pv::TImageScript>> scripts;
    for (const QString& file : files) {
        scripts.push_back(std::make_unique<pv::TImageScript>(file.toStdString()));
        pv::TMirorParam mirror;
        mirror.Flags = 1;
        scripts.back()->AddAction(pv::akMiror, mirror);
    }
    const QString scriptFile = small.dir.filePath(QStringLiteral("many.tvxScript"));
    if (!pv::WriteScriptFile(scriptFile.toStdString(), scripts).Ok) {
        state.SkipWithError("script file not written");
        return;
    }
    pv::TfrmOrlaV2 window;
    window.show();
    double stall = 0;
    for (auto _ : state)
        stall = std::max(stall, LongestStallMs([&] { window.LoadScriptFile(scriptFile); }));
    auto* strip = window.findChild<pv::TThumbPanel*>();
    if (!strip || strip->Count() != 10000) state.SkipWithError("tiles missing");
    state.counters["longest_stall_ms"] = stall;
    state.counters["ms_per_file"] = PerFile(state, 10000);
}
BENCHMARK(BM_LoadTenThousandScripts)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("PV_NO_UPDATE_CHECK", "1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
