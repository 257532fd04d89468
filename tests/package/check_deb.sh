#!/usr/bin/env bash
# Unpacks the Debian package into a temporary folder (never installing it) and tries what it
# holds: the program's version, the manual page, the bash completion.
#
#   check_deb.sh <kelvast_*.deb> <version>
set -euo pipefail
deb=$1
version=$2
root=$(mktemp -d "${TMPDIR:-/tmp}/kelvast-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

got=$("$root/usr/bin/kelvast" version)
if [ "$got" != "$version" ]; then
  echo "the packaged program says version '$got', not '$version'" >&2
  exit 1
fi

"$(dirname "$0")/check_manpage.sh" "$root/usr/share/man/man1/kelvast.1.gz"

words=$(PATH="$root/usr/bin:$PATH" bash --norc --noprofile -c '
  source "$1"
  COMP_WORDS=(kelvast completion ""); COMP_CWORD=2
  _kelvast
  printf "%s\n" "${COMPREPLY[@]}"' bash "$root/usr/share/bash-completion/completions/kelvast")
if [ "$(sort <<<"$words" | tr '\n' ' ')" != "-h bash fish powershell zsh " ]; then
  echo "the packaged bash completion gave '$words' for 'kelvast completion '" >&2
  exit 1
fi
echo "$(basename "$deb"): version $got, manual page and bash completion: ok"
