// The save wizard's pass against the batch pass it is built on, at two jobs
// (what photo-vantor-batch -j 2 runs, without its process start): 16
// photo-like 2000 x 1500 JPEG files, each mirrored and written as JPEG
// quality 85. The wizard runs offscreen with its report, progress and
// questions on the GUI thread, so the difference is what the window costs.
//
// BM_Paired runs both back to back and reports the median ratio of their
// times (wizard/engine; 1.0 means no cost):
//   pv_bench_wizard --benchmark_filter=Paired
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "PhotoLike.h"
#include "export/BatchEngine.h"
#include "imaging/file/FI_Image.h"
#include "save/uSaveWizard.h"
#include "script/ScriptParams.h"
#include "script/uScript.h"

namespace {

namespace fs = std::filesystem;

// Sixteen JPEG sources are made once, each with a mirror action in its script, and then written
// two ways. RunEngine calls the batch pass directly, and RunWizard steps through the save wizard's
// pages to reach the same output. Each run writes into a freshly emptied folder and returns its
// own elapsed seconds, which the benchmarks report as manual time. The image list and the wizard
// are function-local statics, so all three benchmarks share them and they are created on first
// use.
constexpr int kImages = 16;

const fs::path& WorkDir() {
    static const fs::path dir = fs::temp_directory_path() / "pv_bench_wizard";
    return dir;
}

std::vector<std::unique_ptr<pv::TImageScript>>& Images() {
    static std::vector<std::unique_ptr<pv::TImageScript>> images = [] {
        std::vector<std::unique_ptr<pv::TImageScript>> list;
        fs::create_directories(WorkDir());
        const pv::TBitmap32 pixels = pv::bench::PhotoLike(2000, 1500);
        pv::TFI_Image image;
        image.AssignBitmap32(&pixels);
        for (int i = 0; i < kImages; ++i) {
            const std::string path = (WorkDir() / ("photo" + std::to_string(i) + ".jpg")).string();
            // Files left from an earlier run in the same temp folder are reused, so the sources
            // are encoded only when missing.
            if (!fs::exists(path)) image.SaveToFile(path, pv::FormatJPEG, 90);
            auto s = std::make_unique<pv::TImageScript>(path);
            pv::TMirorParam mirror;
            mirror.Flags = 1;
            s->AddAction(pv::akMiror, mirror);
            list.push_back(std::move(s));
        }
        return list;
    }();
    return images;
}

fs::path FreshOut(const char* name) {
    const fs::path out = WorkDir() / name;
    // Every pass starts from an empty output folder, whatever an earlier pass left there.
    fs::remove_all(out);
    fs::create_directories(out);
    return out;
}

double RunEngine() {
    const fs::path out = FreshOut("out-engine");
    pv::TBatchConfig config;
    config.OutputDir = out.string();
    config.Suffix = "_retravaillée";
    config.Jpeg.Quality = 85;
    config.Jobs = 2;
    std::vector<pv::TBatchItem> items;
    // The items point into scripts owned by the static list, so they stay valid for the whole
    // program.
    for (const auto& i : Images()) items.push_back({i->FileName, &i->Script});
    const auto t0 = std::chrono::steady_clock::now();
    pv::RunBatchPass(items, config, {});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double RunWizard(pv::TfrmSaveWizard& wizard) {
    const fs::path out = FreshOut("out-wizard");
    std::vector<pv::TImageScript*> run;
    for (const auto& i : Images()) run.push_back(i.get());
    wizard.JpegOption.Quality = 85;
    // The clock starts before PrepareRun, so the wizard's page setup counts in its time, while the
    // engine's item list is built before its clock starts.
    const auto t0 = std::chrono::steady_clock::now();
    wizard.PrepareRun(run);
    wizard.edDirectory->setText(QString::fromStdString(out.string()));
    wizard.btnNextClick();
    wizard.rbJPEG->setChecked(true);
    wizard.rbAll->setChecked(true);
    wizard.btnNextClick();
    // Timing stops only once WaitForPass returns, so the whole pass is counted, not just the page
    // switch.
    wizard.WaitForPass();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

pv::TfrmSaveWizard& Wizard() {
    // This is built on first call, which comes after main has created the QApplication.
    static pv::TfrmSaveWizard wizard(nullptr);
    return wizard;
}

void Rate(benchmark::State& state) {
    // Each iteration adds 16 images, and kIsRate divides the total by the measured time; three
    // iterations count 48 images.
    state.counters["images/s"] = benchmark::Counter(
        kImages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Engine(benchmark::State& state) {
    Images();
    for (auto _ : state) state.SetIterationTime(RunEngine());
    Rate(state);
}
BENCHMARK(BM_Engine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Wizard(benchmark::State& state) {
    Images();
    for (auto _ : state) state.SetIterationTime(RunWizard(Wizard()));
    Rate(state);
}
BENCHMARK(BM_Wizard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Paired(benchmark::State& state) {
    Images();
    std::vector<double> ratios;
    bool wizardFirst = false;
    for (auto _ : state) {
        double engine, wizard;
        // The order alternates, so over six iterations each side runs first three times and an
        // order effect falls on both equally.
        if (wizardFirst) {
            wizard = RunWizard(Wizard());
            engine = RunEngine();
        } else {
            engine = RunEngine();
            wizard = RunWizard(Wizard());
        }
        wizardFirst = !wizardFirst;
        ratios.push_back(wizard / engine);
        state.SetIterationTime(engine + wizard);
    }
    std::sort(ratios.begin(), ratios.end());
    // Six sorted ratios give index 3, the upper of the two middle values.
    state.counters["wizard/engine"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_Paired)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
    // A platform already chosen in the environment is kept; otherwise the window runs offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
