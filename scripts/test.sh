#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
pv_install_dependencies

jobs=$(nproc)
build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPV_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# Races hide from single-threaded runs: the decoder pool and the batch pass run
# again under ThreadSanitizer (core and batch tool only).
tsan=build-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPV_SANITIZE_THREAD=ON \
      -DPV_BUILD_GUI=OFF -DPV_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target imaging_safeload_test batch_run_test
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 300 \
      -R '^(SafeLoad|DecoderStart|HostileDecoder|BatchRun|BatchFaults)\.'

# The Debian package: a release build without the tests, packed by CPack,
# unpacked into a scratch folder; its batch tool runs from there, and runs the
# cluster recipes of deploy/ (GNU parallel, a Slurm array) on this machine.
pkg=build-package
cmake -S . -B "$pkg" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DPV_BUILD_TESTS=OFF -DPV_BUILD_BENCH=OFF >/dev/null
cmake --build "$pkg" -j "$jobs"
rm -f "$pkg"/photo-vantor_*.deb
(cd "$pkg" && cpack -G DEB >/dev/null)
./scripts/test-package.sh "$pkg"/photo-vantor_*.deb

# The readers of outside bytes (script files, JPEG data, settings and language
# files, message texts) meet arbitrary input for a while.
./scripts/fuzz.sh 30
