// Tables from the Unicode Character Database, generated into unicode_tables.cpp. Private to the
// text module and its tests.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kelvast::text::tables {

// Every code point lo, lo + stride, ... up to hi maps to itself plus delta. Runs are sorted,
// disjoint, and never cover a code point that has a mapping of its own.
struct CaseRun {
  char32_t lo;
  char32_t hi;
  int32_t delta;
  uint32_t stride;  // 1 or 2
};

struct SpaceRange {
  char32_t lo;
  char32_t hi;
};

extern const std::string_view kUnicodeVersion;
extern const std::span<const CaseRun> kFold;   // simple case folding (statuses C and S)
extern const std::span<const CaseRun> kLower;  // simple lowercase mapping
extern const std::span<const CaseRun> kUpper;  // simple uppercase mapping
extern const std::span<const SpaceRange> kSpace;

}  // namespace kelvast::text::tables
