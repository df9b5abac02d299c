// Today's photographs through the program against each library's own
// command-line converter, in the same run: a 12-megapixel HEIC, AVIF and
// JPEG XL file decoded by SafeLoadDib (the sandboxed decoder process: its
// exchange with the program, the forked child, the conversion to the
// program's bitmap and the metadata reader's second child) and by
// heif-convert, avifdec and djxl writing raw output (y4m for the first two,
// which skips their conversion to RGB, PPM for djxl). The program reads AVIF
// through libheif, so heif-convert is timed on the AVIF file too.
//
// The files are made once under the temporary folder by heif-enc, avifenc and
// cjxl from a photo-like 4000 x 3000 picture (bench/PhotoLike.h). Wall time
// is the figure: the decoders run on threads and in other processes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <FreeImage.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/PhotoLike.h"
#include "imaging/file/SafeLoad.h"

extern char** environ;

namespace {

std::string Temp(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

bool Run(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The 4000 x 3000 source as PNG, then each encoded file (made once).
std::string Source() {
    const std::string png = Temp("pv-bench-photo-12mp.png");
    if (std::filesystem::exists(png)) return png;
    const pv::TBitmap32 photo = pv::bench::PhotoLike(4000, 3000);
    FIBITMAP* dib = FreeImage_Allocate(4000, 3000, 24);
    for (int y = 0; y < 3000; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, 2999 - y);
        for (int x = 0; x < 4000; ++x) {
            const pv::TColor32 c = photo.Pixel(x, y);
            row[3 * x + FI_RGBA_RED] = static_cast<BYTE>(c >> 16);
            row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(c >> 8);
            row[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(c);
        }
    }
    FreeImage_Save(FIF_PNG, dib, png.c_str(), PNG_Z_BEST_SPEED);
    FreeImage_Unload(dib);
    return png;
}

std::string Encoded(const char* name, std::vector<std::string> command) {
    const std::string path = Temp(name);
    if (std::filesystem::exists(path)) return path;
    command.push_back(path);
    if (!Run(command)) return {};
    return path;
}

std::string Heic() {
    return Encoded("pv-bench-12mp.heic", {"heif-enc", "-q", "85", Source(), "-o"});
}
std::string Avif() {
    return Encoded("pv-bench-12mp.avif", {"avifenc", "-s", "8", "-j", "2", Source()});
}
std::string Jxl() { return Encoded("pv-bench-12mp.jxl", {"cjxl", Source()}); }

void Program(benchmark::State& state, const std::string& path) {
    if (path.empty()) return state.SkipWithError("the encoder failed: install scripts/deps.sh");
    FreeImage_Unload(pv::SafeLoadDib(path).Dib);  // the decoder process starts warm
    for (auto _ : state) {
        pv::TSafeLoadResult r = pv::SafeLoadDib(path);
        if (!r.Dib) state.SkipWithError(r.Status.Detail.c_str());
        FreeImage_Unload(r.Dib);
    }
}

void Tool(benchmark::State& state, const std::vector<std::string>& command) {
    for (auto _ : state)
        if (!Run(command)) state.SkipWithError("the converter failed");
}

void BM_HeicProgram(benchmark::State& s) { Program(s, Heic()); }
void BM_HeicHeifConvert(benchmark::State& s) {
    Tool(s, {"heif-convert", "--quiet", Heic(), Temp("pv-bench-out.y4m")});
}
void BM_AvifProgram(benchmark::State& s) { Program(s, Avif()); }
void BM_AvifAvifdec(benchmark::State& s) {
    Tool(s, {"avifdec", "-j", "2", Avif(), Temp("pv-bench-out.y4m")});
}
// The same library's own converter: the program reads AVIF through libheif.
void BM_AvifHeifConvert(benchmark::State& s) {
    Tool(s, {"heif-convert", "--quiet", Avif(), Temp("pv-bench-out.y4m")});
}
void BM_JxlProgram(benchmark::State& s) { Program(s, Jxl()); }
void BM_JxlDjxl(benchmark::State& s) {
    Tool(s, {"djxl", "--num_threads=2", Jxl(), Temp("pv-bench-out.ppm")});
}

BENCHMARK(BM_HeicProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_HeicHeifConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AvifProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AvifAvifdec)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AvifHeifConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_JxlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_JxlDjxl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
