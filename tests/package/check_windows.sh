#!/usr/bin/env bash
# Checks the Windows program as the archive ships it: stripped of its debug sections, starting
# under Wine, its version resource and manifest, and the same bytes when linked again in another
# folder, as must be the unstripped program the build keeps for debugging.
#
#   check_windows.sh <kelvast-*-windows-x86_64.zip> <build's kelvast.exe> <program version> \
#     <package version>
set -euo pipefail
archive=$(realpath "$1")
unstripped=$(realpath "$2")
version=$3
package_version=$4
here=$(realpath "$(dirname "$0")")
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

# The link again, in another folder, from the same objects: the program the build keeps must come
# out the same bytes, and stripped, the same as the archive's.
build=$(dirname "$unstripped")
link=$(ninja -C "$build" -t commands kelvast | tail -n1)
mkdir "$scratch/relink"
for word in $link; do
  case "$word" in -* | /* | kelvast.exe) continue ;; esac
  if [ -f "$build/$word" ]; then
    mkdir -p "$scratch/relink/$(dirname "$word")"
    cp "$build/$word" "$scratch/relink/$word"
  fi
done
(cd "$scratch/relink" && eval "$link")
if ! cmp -s "$unstripped" "$scratch/relink/kelvast.exe"; then
  echo "kelvast.exe linked again in $scratch/relink differs from $unstripped in" \
    "$(cmp -l "$unstripped" "$scratch/relink/kelvast.exe" | wc -l) bytes" >&2
  exit 1
fi
SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-strip -o "$scratch/again.exe" "$scratch/relink/kelvast.exe"
if ! cmp -s "$exe" "$scratch/again.exe"; then
  echo "kelvast.exe linked again and stripped differs from the archive's in" \
    "$(cmp -l "$exe" "$scratch/again.exe" | wc -l) bytes" >&2
  exit 1
fi
echo "$top/kelvast.exe: stripped, runs under Wine, linked again byte for byte: ok"
