#!/usr/bin/env python3
"""Generates src/text/unicode_tables.cpp from the Unicode Character Database.

Usage: tools/gen_unicode_tables.py [--ucd DIR] [--out FILE]

DIR defaults to /usr/share/unicode (Debian's unicode-data package) and FILE to
src/text/unicode_tables.cpp next to this script. Three tables come out of it:

- simple case folding: CaseFolding.txt, statuses C and S (the one-to-one foldings);
- simple lower and upper case mappings: fields 13 and 12 of UnicodeData.txt;
- White_Space from PropList.txt.

A case table is a sorted list of runs {lo, hi, delta, stride}: every code point lo, lo+stride, ...
up to hi maps to itself plus delta. Stride 1 covers blocks such as Cyrillic А..Я, stride 2 the
alternating upper/lower pairs of Latin Extended. A run never covers a code point that has a
mapping of its own, so a binary search on lo finds the only candidate run.
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, "..", "src", "text", "unicode_tables.cpp")
COMMAND = "python3 tools/gen_unicode_tables.py"


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def ucd_version(lines, name):
    m = re.match(r"#\s*%s-(\d+\.\d+\.\d+)\.txt" % re.escape(name), lines[0])
    if not m:
        sys.exit("%s: cannot find the version in the first line" % name)
    return m.group(1)


def parse_case_folding(path):
    lines = read_lines(path)
    fold = {}
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = [f.strip() for f in line.split(";")]
        code, status, mapping = fields[0], fields[1], fields[2]
        if status not in ("C", "S"):
            continue
        targets = mapping.split()
        if len(targets) != 1:
            sys.exit("CaseFolding.txt: status %s with several targets at %s" % (status, code))
        cp = int(code, 16)
        if cp in fold:
            sys.exit("CaseFolding.txt: two simple foldings for %s" % code)
        fold[cp] = int(targets[0], 16)
    return ucd_version(lines, "CaseFolding"), fold


def parse_unicode_data(path):
    lower, upper = {}, {}
    for line in read_lines(path):
        if not line:
            continue
        fields = line.split(";")
        cp = int(fields[0], 16)
        # Ranges written as <..., First>/<..., Last> (CJK, Hangul, private use) carry no case.
        if fields[12]:
            upper[cp] = int(fields[12], 16)
        if fields[13]:
            lower[cp] = int(fields[13], 16)
    return lower, upper


def parse_white_space(path):
    lines = read_lines(path)
    ranges = []
    for line in lines:
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        code, prop = [f.strip() for f in line.split(";")]
        if prop != "White_Space":
            continue
        lo, _, hi = code.partition("..")
        ranges.append((int(lo, 16), int(hi or lo, 16)))
    ranges.sort()
    merged = []
    for lo, hi in ranges:
        if merged and lo <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(merged[-1][1], hi))
        else:
            merged.append((lo, hi))
    return ucd_version(lines, "PropList"), merged


def compress(mapping):
    """Turns {cp: target} into runs (lo, hi, delta, stride).

    A run grows only with the next mapped code point in order, so it can never span a code point
    that maps somewhere else; off-stride code points inside a stride-2 run are unmapped.
    """
    runs = []
    for cp in sorted(mapping):
        delta = mapping[cp] - cp
        if runs:
            lo, hi, d, stride = runs[-1]
            if d == delta:
                if lo == hi and cp - hi in (1, 2):
                    runs[-1] = (lo, cp, d, cp - hi)
                    continue
                if lo != hi and cp - hi == stride:
                    runs[-1] = (lo, cp, d, stride)
                    continue
        runs.append((cp, cp, delta, 1))
    return runs


def expand(runs):
    out = {}
    for lo, hi, delta, stride in runs:
        for cp in range(lo, hi + 1, stride):
            out[cp] = cp + delta
    return out


def lookup(runs, cp):
    """The same search the C++ code does, to check the tables before they are written."""
    lo_i, hi_i = 0, len(runs)
    while lo_i < hi_i:
        mid = (lo_i + hi_i) // 2
        if runs[mid][1] < cp:
            lo_i = mid + 1
        else:
            hi_i = mid
    if lo_i < len(runs):
        lo, hi, delta, stride = runs[lo_i]
        if lo <= cp <= hi and (cp - lo) % stride == 0:
            return cp + delta
    return cp


def check(name, mapping, runs):
    if expand(runs) != mapping:
        sys.exit("%s: compressed table does not expand to the source mapping" % name)
    for cp in range(0x110000):
        if lookup(runs, cp) != mapping.get(cp, cp):
            sys.exit("%s: lookup disagrees at U+%04X" % (name, cp))


def emit_case_table(out, name, runs, comment):
    out.append("// %s" % comment)
    out.append("constexpr CaseRun %sRuns[] = {" % name)
    for lo, hi, delta, stride in runs:
        out.append("    {0x%04X, 0x%04X, %d, %d}," % (lo, hi, delta, stride))
    out.append("};")
    out.append("")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--out", default=DEFAULT_OUT)
    args = ap.parse_args()

    version, fold = parse_case_folding(os.path.join(args.ucd, "CaseFolding.txt"))
    lower, upper = parse_unicode_data(os.path.join(args.ucd, "UnicodeData.txt"))
    ws_version, spaces = parse_white_space(os.path.join(args.ucd, "PropList.txt"))
    if ws_version != version:
        sys.exit("CaseFolding.txt is %s but PropList.txt is %s" % (version, ws_version))

    tables = [
        ("kFold", fold, "Simple case folding (CaseFolding.txt, statuses C and S)."),
        ("kLower", lower, "Simple lowercase mapping (UnicodeData.txt field 13)."),
        ("kUpper", upper, "Simple uppercase mapping (UnicodeData.txt field 12)."),
    ]

    out = [
        "// clang-format off",
        "// Generated by `%s` from the Unicode Character Database %s" % (COMMAND, version),
        "// (CaseFolding.txt, UnicodeData.txt, PropList.txt). Do not edit; rerun the command.",
        "",
        '#include "text/unicode_tables.h"',
        "",
        "namespace kelvast::text::tables {",
        "",
        "namespace {",
        "",
    ]
    for name, mapping, comment in tables:
        runs = compress(mapping)
        check(name, mapping, runs)
        emit_case_table(out, name, runs, comment)

    out.append("// White_Space (PropList.txt), merged ranges.")
    out.append("constexpr SpaceRange kSpaceRanges[] = {")
    for lo, hi in spaces:
        out.append("    {0x%04X, 0x%04X}," % (lo, hi))
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append('constinit const std::string_view kUnicodeVersion = "%s";' % version)
    for name, _, _ in tables:
        out.append("constinit const std::span<const CaseRun> %s{%sRuns};" % (name, name))
    out.append("constinit const std::span<const SpaceRange> kSpace{kSpaceRanges};")
    out.append("")
    out.append("}  // namespace kelvast::text::tables")

    text = "\n".join(out) + "\n"
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    sizes = ", ".join("%s %d runs" % (n, len(compress(m))) for n, m, _ in tables)
    print("wrote %s: Unicode %s, %s, %d space ranges" % (args.out, version, sizes, len(spaces)))


if __name__ == "__main__":
    main()
