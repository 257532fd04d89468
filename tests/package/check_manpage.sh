#!/usr/bin/env bash
# Checks a manual page: no groff warning at all (-ww), man renders it, and it carries the
# sections a reader looks for.
#
#   check_manpage.sh <kelvast.1 or kelvast.1.gz>
set -euo pipefail
page=$1
source_text() { if [[ $page == *.gz ]]; then gzip -dc "$page"; else cat "$page"; fi; }

warnings=$(source_text | groff -man -ww -z 2>&1)
if [ -n "$warnings" ]; then
  echo "groff warns about $page:" >&2
  echo "$warnings" >&2
  exit 1
fi
rendered=$(MANWIDTH=80 man -l "$page" 2>&1) || { echo "man -l $page failed: $rendered" >&2; exit 1; }
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
  if ! grep -qx "$heading" <<<"$rendered"; then
    echo "$page has no $heading section" >&2
    exit 1
  fi
done
