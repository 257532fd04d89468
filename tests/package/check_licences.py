#!/usr/bin/env python3
"""Checks that a package's licence folder holds exactly the texts that the NOTICE beside it lists
for the program in that package: none missing, none of the other platform's.

  check_licences.py <licenses folder> <NOTICE> linux|windows
"""

import re
import sys
from pathlib import Path


def expected_texts(notice, program):
    lines = notice.splitlines()
    header = next(i for i, line in enumerate(lines) if line.startswith("Library "))
    column = lines[header].index("Linux program" if program == "linux" else "Windows program")
    text_column = lines[header].index("Text")
    texts = set()
    included = False
    for line in lines[header + 1:]:
        if not line.strip():
            break
        if not line.startswith(" "):
            included = line[column:].split()[0] == "yes"
        if included:
            texts.update(re.findall(r"[\w.+-]+\.txt", line[text_column:]))
    return texts


def main(folder, notice, program):
    expected = expected_texts(Path(notice).read_text(encoding="utf-8"), program)
    present = {p.name for p in Path(folder).iterdir()}
    status = 0
    for name in sorted(expected - present):
        print(f"{folder}: {name} is missing, NOTICE lists it for the {program} program",
              file=sys.stderr)
        status = 1
    for name in sorted(present - expected):
        print(f"{folder}: {name} is not a text of the {program} program's libraries",
              file=sys.stderr)
        status = 1
    if not expected:
        print(f"{notice}: no licence text listed for the {program} program", file=sys.stderr)
        status = 1
    if status == 0:
        print(f"{folder}: the {len(expected)} licence texts of the {program} program: ok")
    return status


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[3] not in ("linux", "windows"):
        sys.exit(__doc__.strip())
    sys.exit(main(*sys.argv[1:]))
