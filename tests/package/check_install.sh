#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the layout: the program, the manual page
# (clean under groff's warnings, rendered by man), the three completions, the documents and the
# licence texts of what the Linux program embeds. Then loads the bash completion and asks it for the group words.
#
#   check_install.sh <build folder>
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kelvast-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
for f in bin/kelvast share/man/man1/kelvast.1 share/bash-completion/completions/kelvast \
  share/zsh/site-functions/_kelvast share/fish/vendor_completions.d/kelvast.fish \
  share/doc/kelvast/README.md share/doc/kelvast/CHANGELOG.md share/doc/kelvast/LICENSE \
  share/doc/kelvast/NOTICE share/doc/kelvast/licenses/curl.txt \
  share/doc/kelvast/licenses/libidn2.txt; do
  if [ ! -s "$prefix/$f" ]; then
    echo "missing after install: $f" >&2
    status=1
  fi
done
[ -x "$prefix/bin/kelvast" ] || { echo "bin/kelvast is not executable" >&2; status=1; }
[ "$status" = 0 ] || exit 1

"$(dirname "$0")/check_licences.py" "$prefix/share/doc/kelvast/licenses" \
  "$prefix/share/doc/kelvast/NOTICE" linux
"$(dirname "$0")/check_manpage.sh" "$prefix/share/man/man1/kelvast.1"

words=$(PATH="$prefix/bin:$PATH" bash --norc --noprofile -c '
  source "$1"
  COMP_WORDS=(kelvast te); COMP_CWORD=1
  _kelvast
  printf "%s\n" "${COMPREPLY[@]}"' bash "$prefix/share/bash-completion/completions/kelvast")
if [ "$words" != team ]; then
  echo "the installed bash completion gave '$words' for 'kelvast te', not 'team'" >&2
  exit 1
fi
echo "install layout, manual page and bash completion: ok"
