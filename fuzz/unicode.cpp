// The Unicode helpers behind names, keys and trimming. Decoding at every offset, encoding,
// trimming, case folding, fold-insensitive comparison and the case mappings must agree with
// references built from the Unicode Character Database files themselves (Debian's unicode-data; the
// folder can be changed with KELVAST_UCD_DIR) and from the table of well-formed UTF-8 byte
// sequences.
//
// The input is two texts separated by the first NUL; the second also drives which characters of
// the first are changed in case before the two are compared.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "reference.h"
#include "text/unicode.h"

using namespace kelvast;

namespace {

std::map<char32_t, char32_t> foldMap, lowerMap, upperMap;
std::vector<std::pair<char32_t, char32_t>> spaceRanges;

std::vector<std::string> fieldsOf(const std::string& line) {
  std::string data = line.substr(0, line.find('#'));
  std::vector<std::string> out;
  fuzz::Pieces pieces(data, ';');
  while (!pieces.done()) {
    std::string_view f = pieces.next();
    while (!f.empty() && f.front() == ' ')
      f.remove_prefix(1);
    while (!f.empty() && f.back() == ' ')
      f.remove_suffix(1);
    out.emplace_back(f);
  }
  return out;
}

char32_t hex(const std::string& s) {
  return static_cast<char32_t>(std::stoul(s, nullptr, 16));
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "unicode harness: cannot read %s\n", path.c_str());
    std::abort();
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

void loadDatabase() {
  const char* dir = std::getenv("KELVAST_UCD_DIR");
  std::string base = dir ? dir : "/usr/share/unicode";
  for (const std::string& line : readLines(base + "/CaseFolding.txt")) {
    auto f = fieldsOf(line);
    if (f.size() >= 3 && (f[1] == "C" || f[1] == "S")) foldMap[hex(f[0])] = hex(f[2]);
  }
  for (const std::string& line : readLines(base + "/UnicodeData.txt")) {
    auto f = fieldsOf(line);
    if (f.size() < 14) continue;
    if (!f[12].empty()) upperMap[hex(f[0])] = hex(f[12]);
    if (!f[13].empty()) lowerMap[hex(f[0])] = hex(f[13]);
  }
  for (const std::string& line : readLines(base + "/PropList.txt")) {
    auto f = fieldsOf(line);
    if (f.size() < 2 || f[1] != "White_Space") continue;
    size_t dots = f[0].find("..");
    char32_t lo = hex(f[0].substr(0, dots));
    char32_t hi = dots == std::string::npos ? lo : hex(f[0].substr(dots + 2));
    spaceRanges.emplace_back(lo, hi);
  }
  if (foldMap.empty() || lowerMap.empty() || upperMap.empty() || spaceRanges.empty()) std::abort();
}

char32_t mapped(const std::map<char32_t, char32_t>& table, char32_t cp) {
  auto it = table.find(cp);
  return it == table.end() ? cp : it->second;
}

bool isWhiteSpace(char32_t cp) {
  for (auto [lo, hi] : spaceRanges) {
    if (cp >= lo && cp <= hi) return true;
  }
  return false;
}

std::string_view expectedTrim(std::string_view s) {
  std::vector<fuzz::reference::Step> steps = fuzz::reference::decodeAll(s);
  size_t first = 0, last = steps.size();
  size_t begin = 0, end = s.size();
  while (first < last && steps[first].valid && isWhiteSpace(steps[first].cp))
    begin += steps[first++].width;
  while (last > first && steps[last - 1].valid && isWhiteSpace(steps[last - 1].cp))
    end -= steps[--last].width;
  return s.substr(begin, end - begin);
}

std::string expectedMapping(std::string_view s, const std::map<char32_t, char32_t>& table) {
  std::string out;
  for (const auto& st : fuzz::reference::decodeAll(s))
    fuzz::reference::encode(out, st.valid ? mapped(table, st.cp) : 0xFFFD);
  return out;
}

bool expectedEqualFold(std::string_view a, std::string_view b) {
  auto sa = fuzz::reference::decodeAll(a);
  auto sb = fuzz::reference::decodeAll(b);
  if (sa.size() != sb.size()) return false;
  for (size_t i = 0; i < sa.size(); ++i) {
    if (mapped(foldMap, sa[i].cp) != mapped(foldMap, sb[i].cp)) return false;
  }
  return true;
}

// a with some characters replaced by their fold, lower or upper mapping, chosen by the bytes of
// choice.
std::string recased(std::string_view a, std::string_view choice) {
  std::string out;
  size_t k = 0;
  for (size_t i = 0; i < a.size();) {
    auto st = fuzz::reference::decodeStep(a, i);
    unsigned pick = choice.empty() ? 0 : static_cast<unsigned char>(choice[k++ % choice.size()]);
    if (!st.valid || pick % 4 == 0) {
      out.append(a.substr(i, st.width));
    } else {
      const auto& table = pick % 4 == 1 ? foldMap : pick % 4 == 2 ? lowerMap : upperMap;
      fuzz::reference::encode(out, mapped(table, st.cp));
    }
    i += st.width;
  }
  return out;
}

void checkText(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    text::Rune r = text::decodeRune(s, i);
    fuzz::reference::Step st = fuzz::reference::decodeStep(s, i);
    FUZZ_CHECK(r.cp == st.cp && r.width == st.width && r.valid == st.valid);
  }
  FUZZ_CHECK(text::trim(s) == expectedTrim(s));
  FUZZ_CHECK_EQ(text::toLower(s), expectedMapping(s, lowerMap));
  FUZZ_CHECK_EQ(text::toUpper(s), expectedMapping(s, upperMap));
  FUZZ_CHECK(text::equalFold(s, s));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  loadDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::asText(data, size);
  size_t nul = input.find('\0');
  std::string_view a = input.substr(0, nul);
  std::string_view b = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  checkText(a);
  checkText(b);

  FUZZ_CHECK(text::equalFold(a, b) == expectedEqualFold(a, b));
  std::string c = recased(a, b);
  FUZZ_CHECK(text::equalFold(a, c) == expectedEqualFold(a, c));
  FUZZ_CHECK(text::equalFold(c, a) == expectedEqualFold(c, a));

  // The input read three bytes at a time as code points up to 0x1FFFFF, valid or not.
  for (size_t i = 0; i + 3 <= input.size(); i += 3) {
    auto byte = [&](size_t k) {
      return static_cast<char32_t>(static_cast<unsigned char>(input[k]));
    };
    char32_t cp = byte(i) | byte(i + 1) << 8 | (byte(i + 2) & 0x1F) << 16;
    std::string got, want;
    text::appendRune(got, cp);
    fuzz::reference::encode(want, cp);
    FUZZ_CHECK_EQ(got, want);
    FUZZ_CHECK(text::simpleFold(cp) == mapped(foldMap, cp));
    FUZZ_CHECK(text::isSpace(cp) == isWhiteSpace(cp));
  }
  return 0;
}
