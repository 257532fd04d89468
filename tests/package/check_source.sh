#!/usr/bin/env bash
# Unpacks the source archive away from any git checkout and checks that the tree, having no
# history, still knows the version of the packages it was published with.
#
#   check_source.sh <kelvast-*-source.tar.gz> <package version>
set -euo pipefail
archive=$1
version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvast-source.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tar -xzf "$archive" -C "$scratch"
tree=$scratch/kelvast-$version
if [ ! -d "$tree" ] || [ -e "$tree/.git" ]; then
  echo "$(basename "$archive") does not hold the tree kelvast-$version alone" >&2
  exit 1
fi
got=$(python3 "$tree/scripts/release_files.py" version --root "$tree")
if [ "$got" != "$version" ]; then
  echo "the unpacked source says package version '$got', not '$version'" >&2
  exit 1
fi
echo "$(basename "$archive"): package version $got without history: ok"
