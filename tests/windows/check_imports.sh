#!/usr/bin/env bash
# Fails when the .exe imports a DLL that is not part of Windows itself: the program must be one
# file that runs on a machine with nothing installed.
#
#   tests/windows/check_imports.sh kelvast.exe
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 kelvast.exe" >&2; exit 2; }

# Windows' own DLLs that a static mingw-w64 build with Schannel, Windows IDN and BCrypt uses.
allowed=(advapi32.dll bcrypt.dll crypt32.dll iphlpapi.dll kernel32.dll msvcrt.dll normaliz.dll
  secur32.dll shell32.dll user32.dll ws2_32.dll)

imports=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$imports" ] || { echo "no import table found in $1" >&2; exit 1; }

status=0
for dll in $imports; do
  if [[ " ${allowed[*]} " == *" $dll "* ]]; then
    echo "system DLL: $dll"
  else
    echo "not a Windows system DLL: $dll" >&2
    status=1
  fi
done
exit $status
