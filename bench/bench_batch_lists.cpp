// The batch tool's front end over long file lists: what a cluster task does
// before its first image (read the list, look at each name, name each output,
// take its share) and what the report adds per image.
//
//   pv_bench_batch_lists --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// BM_ListAndShard: a 100,000-line list file of names under a real folder
// (the names are not there: each is looked at, as the tool does), read,
// each output named and hashed, share 2 of 4 kept, its names looked at
// (look_at_every=1: every name looked at first, as --recursive does). Target:
// under 0.5 s. BM_ReportRecord: one image's report line, quoting included, against
// the 85 ms of CPU a 12-megapixel photograph takes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "batch/BatchInputs.h"
#include "batch/BatchReport.h"
#include "export/BatchEngine.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

void BM_ListAndShard(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("pv_bench_lists_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path list = dir / "list.txt";
    const int lines = static_cast<int>(state.range(0));
    {
        std::ofstream out(list);
        for (int i = 0; i < lines; ++i)
            out << dir.string() << "/photos/2024/" << i % 365 << "/IMG_" << i << ".JPG\n";
    }
    TBatchConfig config;
    config.OutputDir = "/out";
    config.Suffix = "_web";
    const bool lookAtEvery = state.range(1) != 0;
    std::size_t kept = 0;
    for (auto _ : state) {
        std::istringstream none;
        TFileList names = ReadFileList(list.string(), false, none);
        // The tool's order: a name's share first, then a look at it; with
        // --recursive every name is looked at first (it may be a folder).
        std::vector<std::string> mine;
        for (std::string& name : names.Names) {
            if (lookAtEvery ||
                InShard(RelativeOutputPath({name, nullptr, false, {}}, config), 2, 4))
                mine.push_back(std::move(name));
        }
        const std::vector<TBatchInput> inputs = ExpandInputs(mine, false);
        std::vector<TBatchItem> items;
        for (const TBatchInput& input : inputs) {
            TBatchItem item{input.Source, nullptr, false, input.Subdir};
            if (InShard(RelativeOutputPath(item, config), 2, 4)) items.push_back(std::move(item));
        }
        kept = items.size();
        benchmark::DoNotOptimize(items.data());
    }
    state.counters["kept"] = static_cast<double>(kept);
    fs::remove_all(dir);
}
BENCHMARK(BM_ListAndShard)
    ->ArgNames({"lines", "look_at_every"})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ReportRecord(benchmark::State& state) {
    TBatchResult r;
    r.Source = "/srv/photos/2024/été/IMG_20240612_183212.JPG";
    r.Output = "/srv/web/2024/été/IMG_20240612_183212_web.jpg";
    r.Outcome = TBatchOutcome::Saved;
    r.Bytes = 183'211;
    r.Quality = 75;
    r.Milliseconds = 91.4;
    for (auto _ : state) benchmark::DoNotOptimize(ReportRecord(r));
}
BENCHMARK(BM_ReportRecord);

}  // namespace
}  // namespace pv

BENCHMARK_MAIN();
