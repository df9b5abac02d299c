// Forming a working set of 50 twelve-megapixel JPEG files through the main
// window (tiles decoded at one eighth, strip thumbnails), against the floor
// of the one-eighth decode alone; and making a 12-megapixel image current
// (load, run an empty script, fit the preview). Runs offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "components/ImageView.h"
#include "gui/ProgramPaths.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/JpegCodec.h"
#include "thumbs/uThumbPanel.h"
#include "workspace/uMainForm.h"

namespace {

constexpr int kFiles = 50;

// One photo-like 4000 x 3000 JPEG, copied kFiles times.
struct Fixture {
    QTemporaryDir dir;
    QStringList files;
    Fixture() {
        pv::TBitmap32 b(4000, 3000);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                b.SetPixel(x, y, pv::Color32((x * 7 + y) & 255, (x ^ y) & 255, (y * 3) & 255));
        pv::TFI_Image image;
        image.AssignBitmap32(&b);
        const QString first = dir.filePath(QStringLiteral("photo0.jpg"));
        image.SaveToFile(first.toStdString(), pv::FormatJPEG, 90);
        files << first;
        for (int i = 1; i < kFiles; ++i) {
            const QString f = dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
            QFile::copy(first, f);
            files << f;
        }
        pv::SetProgramDirectory(dir.path());
    }
};

Fixture& Files() {
    static Fixture f;
    return f;
}

void BM_DecodeEighthFloor(benchmark::State& state) {
    const std::string path = Files().files.first().toStdString();
    pv::TBitmap32 out;
    for (auto _ : state) {
        pv::DecodeJpegEighth(path, out);
        benchmark::DoNotOptimize(out.Bits());
    }
}
BENCHMARK(BM_DecodeEighthFloor)->Unit(benchmark::kMillisecond);

// Time per file of SelectImages over 50 files.
void BM_AddFiftyToWorkingSet(benchmark::State& state) {
    pv::TfrmOrlaV2 window;
    window.show();
    for (auto _ : state) window.SelectImages(Files().files);
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["ms_per_file"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kFiles),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_AddFiftyToWorkingSet)->Unit(benchmark::kMillisecond)->Iterations(3);

// Alternates between two thumbnails so that every click loads the file.
void BM_SelectTwelveMegapixelImage(benchmark::State& state) {
    pv::TfrmOrlaV2 window;
    window.show();
    window.SelectImages(Files().files.mid(0, 2));
    auto* strip = window.findChild<pv::TThumbPanel*>();
    int i = 0;
    for (auto _ : state) {
        strip->ThumbClick(strip->Thumb(i));
        i = 1 - i;
    }
}
BENCHMARK(BM_SelectTwelveMegapixelImage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
