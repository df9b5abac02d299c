#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# SECONDS (default 30), starting from the seed corpus in fuzz/corpus/. New
# inputs go to build-fuzz/corpus/, crashes to build-fuzz/artifacts/; a crash
# makes the script fail.
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 30) on its seed corpus. Crashes are written to build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPV_BUILD_FUZZERS=ON -DPV_BUILD_GUI=OFF -DPV_BUILD_TESTS=OFF -DPV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target script_reader_fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
# target:seed folder under fuzz/corpus/
for pair in script_reader:script; do
  target=${pair%%:*}
  seeds=fuzz/corpus/${pair#*:}
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  echo "Fuzzing $target for ${seconds}s" >&2
  "$build/bin/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$corpus" "$seeds" 2> "$build/$target.log" || {
    tail -n 40 "$build/$target.log" >&2
    echo "Fuzzer $target failed; the input is in $artifacts" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$build/$target.log" >&2 || true
done
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPV_BUILD_FUZZERS=ON -DPV_BUILD_GUI=OFF -DPV_BUILD_TESTS=OFF -DPV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$build/crashes"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
status=0
for fuzzer in "$build"/bin/*_fuzz; do
  name=$(basename "$fuzzer" _fuzz)
  seeds="fuzz/corpus/${name%%_*}"
  work="$build/corpus/$name"
  mkdir -p "$work"
  echo "== $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="$build/crashes/$name-" -print_final_stats=0 "$work" "$seeds" 2>"$build/$name.log"; then
    tail -40 "$build/$name.log"
    status=1
  else
    grep -E '^(#[0-9]+.*DONE|Done)' "$build/$name.log" | tail -1 || true
  fi
done
exit $status
