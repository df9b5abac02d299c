#!/usr/bin/env bash
# Signs a release file for the program's update check: writes FILE.sig, the
# 64-byte Ed25519 signature of FILE's bytes, which the program fetches from
# the download address plus ".sig" and checks against the public key that
# ships beside it (app/PhotoVantorUpdate.pem).
#   scripts/sign-release.sh FILE KEY
# KEY is the maker's private Ed25519 key (PEM). Keep it out of the
# repository.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 FILE KEY" >&2
  exit 2
fi
file=$1
key=$2
[ -f "$file" ] || { echo "$0: no such file: $file" >&2; exit 1; }
[ -r "$key" ] || { echo "$0: cannot read the key: $key" >&2; exit 1; }
command -v openssl >/dev/null || { echo "$0: openssl is missing" >&2; exit 1; }
if ! openssl pkey -in "$key" -noout -text 2>/dev/null | grep -q '^ED25519 Private-Key'; then
  echo "$0: not an Ed25519 private key: $key" >&2
  exit 1
fi

# Written beside the file under a temporary name, then renamed: an old
# signature is never left half overwritten.
tmp=$(mktemp "$file.sig.XXXXXX")
trap 'rm -f "$tmp"' EXIT
openssl pkeyutl -sign -inkey "$key" -rawin -in "$file" -out "$tmp"
if [ "$(wc -c <"$tmp")" -ne 64 ]; then
  echo "$0: the signature has the wrong size" >&2
  exit 1
fi
# Checked once against the key's own public half before it is kept.
openssl pkey -in "$key" -pubout -out "$tmp.pub"
trap 'rm -f "$tmp" "$tmp.pub"' EXIT
openssl pkeyutl -verify -pubin -inkey "$tmp.pub" -rawin -in "$file" -sigfile "$tmp" >/dev/null
mv "$tmp" "$file.sig"
echo "$file.sig"
