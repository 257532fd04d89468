#!/usr/bin/env bash
# Unpacks the Debian package into a temporary folder (never installing it) and tries what it
# holds: the program's hardening and version, the package's version in its control file, changelog and NOTICE,
# the manual page, the bash completion.
#
#   check_deb.sh <kelvast_*.deb> <program version> <package version>
set -euo pipefail
deb=$1
version=$2
package_version=$3
root=$(mktemp -d "${TMPDIR:-/tmp}/kelvast-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

"$(dirname "$0")/check_elf.sh" "$root/usr/bin/kelvast"

got=$("$root/usr/bin/kelvast" version)
if [ "$got" != "$version" ]; then
  echo "the packaged program says version '$got', not '$version'" >&2
  exit 1
fi

control=$(dpkg-deb -f "$deb" Version)
gzip -dc "$root/usr/share/doc/kelvast/changelog.gz" >"$root/changelog"
changelog=$(dpkg-parsechangelog -l "$root/changelog" -S Version)
for got in "$control" "$changelog"; do
  if [ "$got" != "$package_version" ]; then
    echo "the package says version '$got' (control '$control', changelog '$changelog')," \
      "not '$package_version'" >&2
    exit 1
  fi
done
entries=$(dpkg-parsechangelog -l "$root/changelog" --all --format rfc822 | grep -c '^Version: ')
sections=$(grep -c '^## ' "$(dirname "$0")/../../CHANGELOG.md")
if [ "$entries" != "$sections" ]; then
  echo "the package's changelog has $entries entries, CHANGELOG.md $sections sections" >&2
  exit 1
fi
"$(dirname "$0")/check_licences.py" "$root/usr/share/doc/kelvast/licenses" \
  "$root/usr/share/doc/kelvast/NOTICE" linux
if ! grep -qF "kelvast-$package_version-source.tar.gz" "$root/usr/share/doc/kelvast/NOTICE"; then
  echo "the package's NOTICE does not name kelvast-$package_version-source.tar.gz" >&2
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
echo "$(basename "$deb"): versions $version and $package_version, manual page and bash completion: ok"
