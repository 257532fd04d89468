#!/usr/bin/env bash
# Checks the hardening of the shipped Linux program that lintian looks for: position-independent,
# its relocations read-only after start (RELRO) and all resolved at start (BIND_NOW), so no
# writable table of function pointers is left for an attacker.
#
#   check_elf.sh <program>
set -euo pipefail
bin=$1
status=0
readelf -h "$bin" | grep -q 'Type:.*DYN' || { echo "$bin is not position-independent" >&2; status=1; }
readelf -lW "$bin" | grep -q '^ *GNU_RELRO ' || { echo "$bin has no RELRO segment" >&2; status=1; }
dynamic=$(readelf -dW "$bin")
if ! grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*\<NOW\>|\(BIND_NOW\)' <<<"$dynamic"; then
  echo "$bin binds its symbols lazily: no BIND_NOW in its dynamic section" >&2
  status=1
fi
[ "$status" = 0 ] && echo "$(basename "$bin"): PIE, RELRO, BIND_NOW: ok"
exit $status
