// The batch pass against libvips and ImageMagick on the same work: 20
// photo-like 12-megapixel JPEG files, each resized (keep-aspect) into
// 1024 x 768, given contrast 20 (photo-vantor only: the others have no such
// step) and written as JPEG quality 85. Every contender runs as separate
// processes, so the figures include process start-up for all of them.
//
// On a shared, noisy machine only paired figures mean something: BM_Paired
// runs the three back to back, in turning order, and reports the median time
// ratios (vips/pv > 1: photo-vantor-batch is faster). The single benchmarks
// give images/s and peak_MB, the largest resident size of any one process of
// the run (for photo-vantor-batch: the whole process, all jobs):
//   pv_bench_batch --benchmark_filter=Paired
//   pv_bench_batch --benchmark_filter=-Paired --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/file/FI_Image.h"
#include "script/uScriptFile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kImages = 20;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

const fs::path& WorkDir() {
    static const fs::path dir = fs::temp_directory_path() / "pv_bench_batch";
    return dir;
}

// Smooth colour fields with edges and grain, so that the JPEG files weigh
// what photographs weigh (a few megabytes at quality 90).
pv::TBitmap32 PhotoLike(int seed) {
    pv::TBitmap32 b(kWidth, kHeight);
    std::uint32_t noise = 0x9E3779B9u * static_cast<std::uint32_t>(seed + 1);
    for (int y = 0; y < kHeight; ++y) {
        pv::TColor32* row = b.ScanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28) - 8;
            const double u = x / 400.0 + seed, v = y / 300.0;
            int r = static_cast<int>(128 + 90 * std::sin(u) * std::cos(v * 0.7)) + grain;
            int g = static_cast<int>(120 + 80 * std::sin(u * 0.5 + v)) + grain;
            int bl = ((x / 250 + y / 250) % 3 == 0 ? 200 : 70) + grain;
            row[x] =
                pv::Color32(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(bl, 0, 255));
        }
    }
    return b;
}

std::vector<std::string> Sources() {
    std::vector<std::string> files;
    for (int i = 0; i < kImages; ++i) {
        files.push_back((WorkDir() / ("photo" + std::to_string(i) + ".jpg")).string());
    }
    return files;
}

// Made once and kept in the temporary folder for later runs.
void PrepareInputs() {
    fs::create_directories(WorkDir());
    std::vector<std::unique_ptr<pv::TImageScript>> images;
    int i = 0;
    for (const auto& file : Sources()) {
        if (!fs::exists(file)) {
            const pv::TBitmap32 pixels = PhotoLike(i);
            pv::TFI_Image image;
            if (!image.AssignBitmap32(&pixels) ||
                !image.SaveToFile(file, pv::FormatJPEG, 90).Ok()) {
                throw std::runtime_error("cannot write " + file);
            }
        }
        ++i;
        images.push_back(std::make_unique<pv::TImageScript>(file));
        pv::TResizeParam box;
        box.KeepAspect = true;
        images.back()->AddAction(pv::akResize, box);
        pv::TColorParam contrast;
        contrast.Contrast = 20;
        images.back()->AddAction(pv::akColor, contrast);
    }
    if (!pv::WriteScriptFile((WorkDir() / "set.tvxScript").string(), images).Ok) {
        throw std::runtime_error("cannot write the script file");
    }
}

struct TProcess {
    pid_t pid;
};

TProcess Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    return {pid};
}

// Waits for the process; answers its peak resident size in megabytes.
double Wait(TProcess p) {
    int status = 0;
    rusage usage{};
    if (wait4(p.pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("a benchmarked process failed");
    }
    return usage.ru_maxrss / 1024.0;
}

// Runs one command per image, `jobs` at a time; answers the largest peak.
double RunPerImage(int jobs, const std::function<std::vector<std::string>(int)>& command) {
    std::vector<TProcess> running;
    double peak = 0;
    for (int i = 0; i < kImages; ++i) {
        if (static_cast<int>(running.size()) == jobs) {
            peak = std::max(peak, Wait(running.front()));
            running.erase(running.begin());
        }
        running.push_back(Start(command(i)));
    }
    for (auto p : running) peak = std::max(peak, Wait(p));
    return peak;
}

void Report(benchmark::State& state, double peak) {
    state.counters["images/s"] = benchmark::Counter(
        kImages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = peak;
}

double RunPhotoVantor(int jobs) {
    return Wait(
        Start({PV_BATCH_BINARY, "-o", (WorkDir() / "out-pv").string(), "-q", "85", "--overwrite",
               "-j", std::to_string(jobs), (WorkDir() / "set.tvxScript").string()}));
}

double RunVips(int jobs) {
    const fs::path out = WorkDir() / "out-vips";
    fs::create_directories(out);
    const auto sources = Sources();
    return RunPerImage(jobs, [&](int i) {
        return std::vector<std::string>{
            "vips", "resize", sources[i],
            (out / ("photo" + std::to_string(i) + ".jpg[Q=85]")).string(),
            std::to_string(1024.0 / kWidth)};
    });
}

double RunImageMagick(int jobs) {
    const fs::path out = WorkDir() / "out-magick";
    fs::create_directories(out);
    const auto sources = Sources();
    return RunPerImage(jobs, [&](int i) {
        return std::vector<std::string>{
            "convert",  sources[i], "-filter",
            "Lanczos",  "-resize",  "1024x768!",
            "-quality", "85",       (out / ("photo" + std::to_string(i) + ".jpg")).string()};
    });
}

template <double (*Run)(int)>
void BM_Contender(benchmark::State& state) {
    PrepareInputs();
    double peak = 0;
    for (auto _ : state) peak = std::max(peak, Run(static_cast<int>(state.range(0))));
    Report(state, peak);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The three contenders back to back in each iteration, the order turning from
// one iteration to the next, so that each pair of figures saw the same load.
// Counters: each contender's images/s (median over iterations) and the
// median per-iteration time ratios against photo-vantor-batch.
void BM_Paired(benchmark::State& state) {
    PrepareInputs();
    const int jobs = static_cast<int>(state.range(0));
    double (*const runs[3])(int) = {RunPhotoVantor, RunVips, RunImageMagick};
    std::vector<double> seconds[3], vipsRatio, magickRatio;
    int round = 0;
    for (auto _ : state) {
        double took[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int who = (k + round) % 3;
            const auto start = std::chrono::steady_clock::now();
            runs[who](jobs);
            took[who] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            seconds[who].push_back(took[who]);
        }
        vipsRatio.push_back(took[1] / took[0]);
        magickRatio.push_back(took[2] / took[0]);
        ++round;
    }
    state.counters["pv_img/s"] = kImages / Median(seconds[0]);
    state.counters["vips_img/s"] = kImages / Median(seconds[1]);
    state.counters["magick_img/s"] = kImages / Median(seconds[2]);
    state.counters["vips/pv"] = Median(vipsRatio);
    state.counters["magick/pv"] = Median(magickRatio);
}

BENCHMARK(BM_Contender<RunPhotoVantor>)
    ->Name("BM_PhotoVantorBatch")
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Contender<RunVips>)
    ->Name("BM_Vips")
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Contender<RunImageMagick>)
    ->Name("BM_ImageMagick")
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_Paired)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
