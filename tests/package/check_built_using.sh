#!/usr/bin/env bash
# Checks the .deb's Built-Using field against what the link of the shipped program really took:
# every static archive on its link line (and the compiler's runtime archives) traced to the
# Debian source package it came from, the static libcurl and OpenSSL to the sources their
# recipes build.
#
#   check_built_using.sh <kelvast_*.deb> <build folder of the release preset>
set -euo pipefail
deb=$1
build=$2
cd "$(dirname "$0")/../.."

deps=$(scripts/build-deps --print-prefix)
openssl=$(scripts/build-deps --openssl --print-prefix)
link=$(ninja -C "$build" -t commands kelvast | tail -n1)
archives=$(tr ' ' '\n' <<<"$link" | grep '^/.*\.a$' || true)
if grep -q -- '-static-libstdc++' <<<"$link"; then archives+=$'\n'$(g++ -print-file-name=libstdc++.a); fi
archives+=$'\n'$(g++ -print-libgcc-file-name)

linked=()
while read -r archive; do
  [ -n "$archive" ] || continue
  case "$archive" in
    "$deps"/*)
      [ "$(basename "$archive")" = libcurl.a ] || { echo "unexpected archive $archive" >&2; exit 1; }
      linked+=("curl (= $(sed -n 's/^curl_version=//p' scripts/deps/linux.sh))")
      ;;
    "$openssl"/*)
      case "$(basename "$archive")" in
        libssl.a | libcrypto.a) ;;
        *) echo "unexpected archive $archive" >&2; exit 1 ;;
      esac
      linked+=("openssl (= $(sed -n 's/^openssl_version=//p' scripts/deps/openssl.sh))")
      ;;
    *)
      package=$(dpkg -S "$(realpath "$archive")" | head -n1 | cut -d: -f1)
      linked+=("$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$package")")
      ;;
  esac
done <<<"$archives"

want=$(printf '%s\n' "${linked[@]}" | LC_ALL=C sort -u)
field=$(dpkg-deb -f "$deb" Built-Using)
got=$(sed 's/, /\n/g' <<<"$field" | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  echo "Built-Using of $(basename "$deb") does not name what the program was linked with:" >&2
  diff <(echo "$got") <(echo "$want") | sed 's/^</  in the field:/; s/^>/  linked:/' | grep '^ ' >&2
  exit 1
fi
echo "$(basename "$deb"): Built-Using names the $(wc -l <<<"$want") source packages linked in: ok"
