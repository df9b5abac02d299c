#!/usr/bin/env bash
# Installs what is missing, builds, and starts Photo Vantor with the given
# arguments (image files to open, for example).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
pv_install_dependencies

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target photo-vantor
# Under CI the program never looks for a newer version at start.
if [ -n "${CI:-}" ]; then export PV_NO_UPDATE_CHECK=1; fi
exec ./build/bin/photo-vantor "$@"
