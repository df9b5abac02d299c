// The batch tool as a whole process against the sum of its parts, in the same
// run, on the same photographs.
//
// Photographs: 20 camera-like 12-megapixel JPEG files, made with
//     ../shared/bench/make-batch-photos.sh /tmp/pv-batch-photos
// (PV_BATCH_PHOTOS names another folder). The work is the usual batch: resize
// keep-aspect into 1024 x 768, contrast 20, JPEG quality 85, `-j 2`.
//
// Each iteration of BM_WholeProcessAgainstParts runs photo-vantor-batch once
// over the 20 files (CPU time from the kernel's accounting of the child:
// user, system, peak resident size), then times each part once on the first
// photograph in this process with the thread's CPU clock:
//   decode    the JPEG straight into a pixel buffer (DecodeJpegFile)
//   resample  4000 x 3000 -> 1024 x 768, Lanczos-3
//   contrast  the colour action on the result
//   encode    JPEG quality 85 in memory
// PV_BATCH_TOOL runs another build of the tool (an older one, for before and
// after figures). Counters: per-image CPU of the process (cpu_ms = user + sys, sys_ms), the
// parts' sum (parts_ms) and ratio = cpu_ms / parts_ms (target: at most 1.2).
//   pv_bench_batch_parts --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/Geometry.h"
#include "imaging/file/FI_Image.h"
#include "imaging/file/JpegCodec.h"
#include "script/ScriptParams.h"
#include "script/uScript.h"
#include "script/uScriptFile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kImages = 20;

fs::path PhotoDir() {
    const char* dir = std::getenv("PV_BATCH_PHOTOS");
    return dir && *dir ? fs::path(dir) : fs::path("/tmp/pv-batch-photos");
}

std::vector<std::string> Photos() {
    std::vector<std::string> files;
    for (int i = 1; i <= kImages; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "img%02d.jpg", i);
        const fs::path file = PhotoDir() / name;
        if (!fs::exists(file))
            throw std::runtime_error(file.string() +
                                     " is missing: make the photographs with make-batch-photos.sh");
        files.push_back(file.string());
    }
    return files;
}

pv::TResizeParam Box() {
    pv::TResizeParam box;
    box.KeepAspect = true;
    box.Width = 1024;
    box.Height = 768;
    return box;
}

pv::TColorParam Contrast() {
    pv::TColorParam contrast;
    contrast.Contrast = 20;
    return contrast;
}

// The script file the process runs: every photograph, the same two actions.
std::string ScriptFile() {
    const fs::path work = fs::temp_directory_path() / "pv_bench_batch_parts";
    fs::create_directories(work);
    std::vector<std::unique_ptr<pv::TImageScript>> images;
    for (const auto& file : Photos()) {
        images.push_back(std::make_unique<pv::TImageScript>(file));
        images.back()->AddAction(pv::akResize, Box());
        images.back()->AddAction(pv::akColor, Contrast());
    }
    const std::string path = (work / "set.tvxScript").string();
    if (!pv::WriteScriptFile(path, images).Ok) throw std::runtime_error("cannot write " + path);
    return path;
}

struct TProcessCost {
    double UserSeconds = 0;
    double SystemSeconds = 0;
    double PeakMB = 0;
};

TProcessCost RunBatch(const std::string& script) {
    const std::string out = (fs::temp_directory_path() / "pv_bench_batch_parts" / "out").string();
    const char* tool = std::getenv("PV_BATCH_TOOL");
    std::vector<std::string> args = {tool && *tool ? tool : PV_BATCH_BINARY,
                                     "-o",
                                     out,
                                     "-q",
                                     "85",
                                     "--overwrite",
                                     "-j",
                                     "2",
                                     script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw std::runtime_error("cannot start photo-vantor-batch");
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("photo-vantor-batch failed");
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss / 1024.0};
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

template <typename F>
double Timed(F&& f) {
    const double start = ThreadSeconds();
    f();
    return ThreadSeconds() - start;
}

struct TParts {
    double Decode = 0, Resample = 0, Contrast = 0, Encode = 0;
    double Sum() const { return Decode + Resample + Contrast + Encode; }
};

// Buffers kept from one iteration to the next, as a batch job keeps them.
struct TPartsRunner {
    pv::TBitmap32 photo, small, scratch;
    pv::TFI_Image encoder;
    pv::TImageScript contrast{"contrast"};

    TPartsRunner() { contrast.AddAction(pv::akColor, Contrast()); }

    TParts Run(const std::string& file) {
        TParts t;
        t.Decode = Timed([&] {
            if (!pv::DecodeJpegFile(file, photo).Ok()) throw std::runtime_error("cannot decode");
        });
        t.Resample = Timed([&] {
            pv::TResizeParam box = Box();
            int w = 0, h = 0;
            pv::ResizeTargetSize(photo.Width(), photo.Height(), box, w, h);
            small.SetSizeUninitialized(w, h);
            pv::Resample(small, photo, pv::TResampleKernel::Lanczos3);
        });
        t.Contrast = Timed([&] { contrast.Run(small, small, &scratch); });
        t.Encode = Timed([&] {
            encoder.AssignBitmap32(&small);
            if (encoder.EncodedSize(pv::FormatJPEG, 85, nullptr).Bytes <= 0)
                throw std::runtime_error("cannot encode");
        });
        return t;
    }
};

void BM_WholeProcessAgainstParts(benchmark::State& state) {
    const std::string script = ScriptFile();
    const std::string first = Photos().front();
    TPartsRunner parts;
    parts.Run(first);  // warm: the buffers exist, as in a job's second image
    TProcessCost cost;
    TParts t;
    double peak = 0;
    for (auto _ : state) {
        cost = RunBatch(script);
        t = parts.Run(first);
        peak = std::max(peak, cost.PeakMB);
    }
    const double cpuMs = (cost.UserSeconds + cost.SystemSeconds) * 1000 / kImages;
    state.counters["cpu_ms"] = cpuMs;
    state.counters["sys_ms"] = cost.SystemSeconds * 1000 / kImages;
    state.counters["decode_ms"] = t.Decode * 1000;
    state.counters["resample_ms"] = t.Resample * 1000;
    state.counters["contrast_ms"] = t.Contrast * 1000;
    state.counters["encode_ms"] = t.Encode * 1000;
    state.counters["parts_ms"] = t.Sum() * 1000;
    state.counters["ratio"] = cpuMs / (t.Sum() * 1000);
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_WholeProcessAgainstParts)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
