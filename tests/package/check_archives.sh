#!/usr/bin/env bash
# Unpacks the Linux and (when built) the Windows archive and checks that each carries the licence
# texts of its own program's libraries, and its NOTICE names the source archive of its version.
#
#   check_archives.sh <dist folder> <package version>
set -euo pipefail
dist=$1
version=$2
here=$(dirname "$0")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvast-archives.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

check_notice() {
  if ! grep -qF "kelvast-$version-source.tar.gz" "$1"; then
    echo "$1 does not name kelvast-$version-source.tar.gz" >&2
    exit 1
  fi
}

linux=kelvast-$version-linux-x86_64
tar -xzf "$dist/$linux.tar.gz" -C "$scratch"
"$here/check_licences.py" "$scratch/$linux/share/doc/kelvast/licenses" \
  "$scratch/$linux/share/doc/kelvast/NOTICE" linux
check_notice "$scratch/$linux/share/doc/kelvast/NOTICE"

windows=kelvast-$version-windows-x86_64
if [ -f "$dist/$windows.zip" ]; then
  unzip -q "$dist/$windows.zip" -d "$scratch"
  "$here/check_licences.py" "$scratch/$windows/licenses" "$scratch/$windows/NOTICE" windows
  check_notice "$scratch/$windows/NOTICE"
fi
