#!/usr/bin/env bash
# Checks a photo-vantor .deb: its fields and files, then unpacks it into a
# scratch folder, runs the batch tool from there and the cluster recipes
# (scripts/test-recipes.sh) with it.
#
#   scripts/test-package.sh photo-vantor_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "$1")
fail() { echo "package: FAILED: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libfreeimage libexiv2 libqt6widgets6 libwebp libjpeg62-turbo libseccomp; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for f in ./usr/bin/photo-vantor ./usr/bin/photo-vantor-batch \
         ./usr/share/photo-vantor/French.ini ./usr/share/photo-vantor/English.ini \
         ./usr/share/applications/photo-vantor.desktop \
         ./usr/share/mime/packages/photo-vantor-script.xml \
         ./usr/share/metainfo/org.photo_vantor.PhotoVantor.metainfo.xml \
         ./usr/share/man/man1/photo-vantor.1.gz ./usr/share/man/man1/photo-vantor-batch.1.gz; do
  grep -qx "$f" <<<"$files" || fail "$f is not in the package"
done
grep -q '^\./usr/lib/[^/]*/photo-vantor/photo-vantor-decoder$' <<<"$files" ||
  fail "the decoder is not under /usr/lib/ARCH/photo-vantor"
! grep -q '^\./usr/bin/photo-vantor-decoder$' <<<"$files" || fail "the decoder is in /usr/bin"

scratch=$(mktemp -d /tmp/pv-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch"
decoder=$(echo "$scratch"/usr/lib/*/photo-vantor/photo-vantor-decoder)
PV_DECODER=$decoder "$scratch/usr/bin/photo-vantor-batch" --help >"$scratch/help.txt" ||
  fail "the installed photo-vantor-batch --help"
grep -q -- '--shard' "$scratch/help.txt" || fail "the installed tool's --help"
echo "package: $(basename "$deb") installs; its photo-vantor-batch --help runs"
./scripts/test-recipes.sh "$scratch"
