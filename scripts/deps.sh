#!/usr/bin/env bash
# Installs the Debian packages the project needs, quietly when all are present,
# and sets up what every build script shares. Sourced by run.sh, test.sh and
# fuzz.sh; also runnable on its own (as root).
set -euo pipefail

# Compiler cache entries hold paths relative to the checkout, so another
# clone of the project on the same machine reuses them.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
# Debug information would otherwise put the build folder into every key.
export CCACHE_NOHASHDIR=1

PV_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev
  clang libclang-rt-14-dev clang-format
  libfreeimage-dev libjpeg62-turbo-dev libseccomp-dev libexiv2-dev zlib1g-dev libwebp-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  # Today's photographs: HEIF/HEIC and AVIF, JPEG XL, camera raw files.
  libheif-dev libjxl-dev libraw-dev
  # Colour management (profiles to sRGB).
  liblcms2-dev
  # The shared thumbnail cache's PNG entries.
  libpng-dev
  qt6-base-dev libgl-dev libqt6svg6 qt6-translations-l10n
  libsane-dev libsane1 libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Writers of the test files of every readable format, made at test time.
  webp imagemagick libtiff-tools netpbm
  libheif-examples libavif-bin libjxl-tools
  # The cluster recipes run in the tests; the package is checked with file.
  file slurm-wlm munge parallel
)

pv_missing_packages() {
  local p missing=()
  for p in "${PV_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

pv_install_dependencies() {
  local missing
  missing=$(pv_missing_packages)
  [ -z "$missing" ] && return 0
  echo "Installing missing packages: $missing" >&2
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  pv_install_dependencies
fi
