#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# SECONDS (default 30), starting from its seed corpus in fuzz/corpus/. New
# inputs go to build-fuzz/corpus/, crashes to build-fuzz/artifacts/; a crash
# makes the script fail. The seed is fixed (PV_FUZZ_SEED, default 1) so that a
# run explores the same inputs on every machine; set another to explore more.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
seconds=${1:-30}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPV_BUILD_FUZZERS=ON -DPV_BUILD_GUI=OFF -DPV_BUILD_TESTS=OFF -DPV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
# Leaks inside system libraries are not the readers' own (scripts/lsan.supp).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}"
status=0
for fuzzer in "$build"/bin/*_fuzz; do
  target=$(basename "$fuzzer" _fuzz)
  seeds=fuzz/corpus/${target%%_*}
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  echo "Fuzzing $target for ${seconds}s" >&2
  if ! "$fuzzer" -seed="${PV_FUZZ_SEED:-1}" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="$artifacts" "$corpus" "$seeds" 2> "$build/$target.log"; then
    tail -n 40 "$build/$target.log" >&2
    echo "Fuzzer $target failed; the input is in $artifacts" >&2
    status=1
    continue
  fi
  grep -E '^stat::number_of_executed_units' "$build/$target.log" >&2 || true
done
exit $status
