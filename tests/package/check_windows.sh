#!/usr/bin/env bash
# Checks the Windows program as the archive ships it: stripped of its debug sections, starting
# under Wine, its version resource and manifest, and the same bytes when the commit is built again
# in another folder; so must be the unstripped program the build keeps for debugging.
#
#   check_windows.sh <kelvast-*-windows-x86_64.zip> <build's kelvast.exe> <program version> \
#     <package version>
set -euo pipefail
archive=$(realpath "$1")
unstripped=$(realpath "$2")
version=$3
package_version=$4
here=$(realpath "$(dirname "$0")")
cd "$here/../.."
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvast-windows.XXXXXX")
trap 'WINEPREFIX=$scratch/wine wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
top=kelvast-$package_version-windows-x86_64
unzip -q "$archive" "$top/kelvast.exe" -d "$scratch"
exe=$scratch/$top/kelvast.exe

sections=$(x86_64-w64-mingw32-objdump -h "$exe" | awk '$2 ~ /^\.debug/ { print $2 }')
if [ -n "$sections" ]; then
  echo "the archive's kelvast.exe is not stripped:" $sections >&2
  exit 1
fi

"$here/check_exe_resources.py" "$exe" "$version" "$package_version"

stamp=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^Time\/Date[[:space:]]*//p')
if [ "$stamp" != "Thu Jan  1 00:00:00 1970" ]; then
  echo "the archive's kelvast.exe has a time in its header: $stamp" >&2
  exit 1
fi

# A prefix of its own, made by this first start (the Windows leg tests the unstripped build).
got=$(WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  /usr/lib/wine/wine64 "$exe" version </dev/null 2>/dev/null | tr -d '\r')
if [ "$got" != "$version" ]; then
  echo "the archive's kelvast.exe under Wine says version '$got', not '$version'" >&2
  exit 1
fi

# The same commit built again in another folder: the stripped programs must be the same bytes.
KELVAST_WIN_DEPS=$(scripts/build-deps --windows --quiet)
cmake -S . -B "$scratch/build" -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DKELVAST_WIN_DEPS="$KELVAST_WIN_DEPS" -DKELVAST_TESTS=OFF >/dev/null
cmake --build "$scratch/build" --target kelvast >/dev/null
SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-strip -o "$scratch/again.exe" "$scratch/build/kelvast.exe"
if ! cmp -s "$exe" "$scratch/again.exe"; then
  echo "kelvast.exe built again in $scratch/build differs from the archive's in" \
    "$(cmp -l "$exe" "$scratch/again.exe" | wc -l) bytes" >&2
  exit 1
fi
if ! cmp -s "$unstripped" "$scratch/build/kelvast.exe"; then
  echo "the unstripped kelvast.exe built again in $scratch/build differs from $unstripped in" \
    "$(cmp -l "$unstripped" "$scratch/build/kelvast.exe" | wc -l) bytes" >&2
  exit 1
fi
echo "$top/kelvast.exe: stripped, runs under Wine, built again byte for byte: ok"
