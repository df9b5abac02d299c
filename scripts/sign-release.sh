#!/usr/bin/env bash
# Signs a release file for the program's update check: writes FILE.manifest,
# which names the product, the version, the file's name and its SHA-256 and
# ends with the Ed25519 signature of those lines by the maker's private key.
# The program fetches it from the download address plus ".manifest" and
# checks it against the public key that ships beside it
# (app/PhotoVantorUpdate.pem) before it offers, downloads or starts anything.
#
#   scripts/sign-release.sh FILE VERSION KEY
#       VERSION has the program's four parts ("1.2.0.0"); FILE ends with
#       .deb, .rpm, .tar.gz, .tar.xz or .zip; KEY is the private key (PEM).
#   scripts/sign-release.sh --new-key PRIVATE PUBLIC
#       Makes a new key pair: PRIVATE (mode 0600) is kept off the repository
#       and off the build machines, PUBLIC replaces app/PhotoVantorUpdate.pem.
set -euo pipefail

product="Photo Vantor"
repo=$(cd "$(dirname "$0")/.." && pwd -P)

usage() {
  echo "usage: $0 FILE VERSION KEY" >&2
  echo "       $0 --new-key PRIVATE PUBLIC" >&2
  exit 2
}

# The folder a path would land in, resolved.
folder_of() {
  (cd "$(dirname "$1")" 2>/dev/null && pwd -P)
}

if [ "${1:-}" = "--new-key" ]; then
  [ $# -eq 3 ] || usage
  private=$2
  public=$3
  command -v openssl >/dev/null || { echo "$0: openssl is missing" >&2; exit 1; }
  for f in "$private" "$public"; do
    [ ! -e "$f" ] || { echo "$0: will not replace $f" >&2; exit 1; }
  done
  dir=$(folder_of "$private") || { echo "$0: no such folder for $private" >&2; exit 1; }
  case "$dir/" in
    "$repo"/*)
      echo "$0: the private key must not be kept in the repository ($dir)" >&2
      exit 1
      ;;
  esac
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$private")
  openssl pkey -in "$private" -pubout -out "$public"
  echo "$private"
  echo "$public"
  exit 0
fi

[ $# -eq 3 ] || usage
file=$1
version=$2
key=$3
[ -f "$file" ] || { echo "$0: no such file: $file" >&2; exit 1; }
[ -r "$key" ] || { echo "$0: cannot read the key: $key" >&2; exit 1; }
command -v openssl >/dev/null || { echo "$0: openssl is missing" >&2; exit 1; }
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "$0: the version must have four numbers (1.2.0.0): $version" >&2
  exit 1
fi
name=$(basename -- "$file")
shopt -s nocasematch
if ! [[ $name =~ ^[^.].*\.(deb|rpm|tar\.gz|tar\.xz|zip)$ ]] || [[ $name == *[[:cntrl:]]* ]]; then
  echo "$0: a release file ends with .deb, .rpm, .tar.gz, .tar.xz or .zip: $name" >&2
  exit 1
fi
shopt -u nocasematch
if ! openssl pkey -in "$key" -noout -text 2>/dev/null | grep -q '^ED25519 Private-Key'; then
  echo "$0: not an Ed25519 private key: $key" >&2
  exit 1
fi

# Made beside the file under temporary names, then renamed: an old manifest
# is never left half overwritten.
tmp=$(mktemp "$file.manifest.XXXXXX")
trap 'rm -f "$tmp" "$tmp.sig" "$tmp.pub" "$tmp.body"' EXIT
digest=$(sha256sum -- "$file" | cut -d' ' -f1)
printf 'product=%s\nversion=%s\nfile=%s\nsha256=%s\n' "$product" "$version" "$name" "$digest" \
  >"$tmp.body"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$tmp.body" -out "$tmp.sig"
if [ "$(wc -c <"$tmp.sig")" -ne 64 ]; then
  echo "$0: the signature has the wrong size" >&2
  exit 1
fi
# Checked once against the key's own public half before it is kept.
openssl pkey -in "$key" -pubout -out "$tmp.pub"
openssl pkeyutl -verify -pubin -inkey "$tmp.pub" -rawin -in "$tmp.body" -sigfile "$tmp.sig" \
  >/dev/null
{
  cat "$tmp.body"
  printf 'signature=%s\n' "$(base64 -w0 "$tmp.sig")"
} >"$tmp"
chmod 0644 "$tmp"
mv "$tmp" "$file.manifest"
echo "$file.manifest"
