// The two scalar writers every JSON output goes through. A string of any bytes must come out
// escaped exactly as the rule says and read back as those bytes with invalid UTF-8 replaced; a
// double must come out in its shortest form, in the documented notation, and read back to the
// same bits (-0 included); number literals and integers must read as a plain reading says.
//
// The first byte chooses the case; the rest is its input.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "reference.h"

using namespace kelvast;

namespace {

// The escaping rule, one code point at a time.
std::string expectedLiteral(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    fuzz::reference::Step st = fuzz::reference::decodeStep(s, i);
    char32_t cp = st.cp;
    if (!st.valid) {
      out += "\\ufffd";
    } else if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(cp >> shift) & 0xF];
    } else {
      out.append(s.substr(i, st.width));
    }
    i += st.width;
  }
  out += '"';
  return out;
}

void checkString(std::string_view s) {
  std::string written;
  json::appendString(written, s);
  FUZZ_CHECK_EQ(written, expectedLiteral(s));
  auto back = json::parse(written);
  FUZZ_CHECK(back && back->kind() == json::Value::Kind::String);
  FUZZ_CHECK_EQ(back->asString(), fuzz::reference::sanitize(s));
  auto decoded = json::decode<std::string>(written);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK_EQ(*decoded, back->asString());
}

// The fewest significant digits of a decimal that reads back to d. For each precision the
// correctly rounded decimal and its two neighbours in the last digit are tried: the nearest
// decimal of a precision is not always the one that reads back.
int shortestDigits(double d) {
  for (int digits = 1; digits <= 17; ++digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, std::fabs(d));
    std::string_view text(buf);
    size_t e = text.find('e');
    std::string mantissa;
    for (char c : text.substr(0, e)) {
      if (c != '.') mantissa += c;
    }
    long long m = std::stoll(mantissa);
    int exponent = std::atoi(buf + e + 1) - (digits - 1);
    for (long long candidate : {m, m - 1, m + 1}) {
      std::string literal = std::to_string(candidate) + "e" + std::to_string(exponent);
      if (std::strtod(literal.c_str(), nullptr) == std::fabs(d)) return digits;
    }
  }
  return 17;
}

int significantDigits(std::string_view literal) {
  std::string_view mantissa = literal.substr(0, literal.find_first_of("eE"));
  std::string digits;
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') digits += c;
  }
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  digits.erase(0, first);
  // Trailing zeros of an integer part count only as placeholders.
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  return static_cast<int>(digits.size());
}

void checkDouble(double d) {
  if (!std::isfinite(d)) return;
  std::string written;
  json::appendNumber(written, d);

  json::Reader reader(written);
  auto literal = reader.readNumber();
  FUZZ_CHECK(literal.has_value());
  FUZZ_CHECK_EQ(*literal, written);
  auto back = json::parse(written);
  FUZZ_CHECK(back && back->kind() == json::Value::Kind::Number);
  double r = back->asNumber();
  FUZZ_CHECK(std::memcmp(&r, &d, sizeof d) == 0);

  double a = std::fabs(d);
  bool plain = a == 0 || (a >= 1e-6 && a < 1e21);
  size_t e = written.find('e');
  if (plain) {
    FUZZ_CHECK(e == std::string::npos);
  } else {
    FUZZ_CHECK(e != std::string::npos);
    FUZZ_CHECK(written[e + 1] == '+' || written[e + 1] == '-');
    FUZZ_CHECK(written.size() > e + 2 && written[e + 2] != '0');
  }
  if (d != 0) FUZZ_CHECK(significantDigits(written) == shortestDigits(d));
  FUZZ_CHECK(std::signbit(d) == written.starts_with('-'));
}

void checkLiteral(std::string_view text) {
  json::Reader reader(text);
  auto literal = reader.readNumber();
  if (!literal) return;
  std::string copy(*literal);
  errno = 0;
  double expected = std::strtod(copy.c_str(), nullptr);
  auto value = json::numberValue(*literal);
  if (std::isinf(expected)) {
    FUZZ_CHECK(!value.has_value());
  } else {
    FUZZ_CHECK(value.has_value());
    FUZZ_CHECK(std::memcmp(&*value, &expected, sizeof expected) == 0);
  }

  // As an integer member: only plain digits that fit 64 bits are accepted.
  auto integer = json::decode<int64_t>(text);
  bool digitsOnly = copy.find_first_of(".eE") == std::string::npos;
  errno = 0;
  long long plainValue = std::strtoll(copy.c_str(), nullptr, 10);
  bool fits = errno != ERANGE;
  bool whole = reader.expectEnd().has_value();
  FUZZ_CHECK(integer.has_value() == (digitsOnly && fits && whole));
  if (integer) {
    FUZZ_CHECK(*integer == plainValue);
    FUZZ_CHECK_EQ(json::encode(*integer), std::to_string(plainValue));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest = fuzz::asText(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      checkString(rest);
      break;
    case 1:
      // Every 8 bytes are one double, so the fuzzer can reach any bit pattern; a few per input
      // keep the runs fast.
      for (size_t i = 0; i + 8 <= rest.size() && i < 8 * 8; i += 8) {
        double d;
        std::memcpy(&d, rest.data() + i, 8);
        checkDouble(d);
      }
      break;
    case 2:
      checkLiteral(rest);
      break;
    default: {
      for (size_t i = 0; i + 8 <= rest.size() && i < 8 * 8; i += 8) {
        int64_t v;
        std::memcpy(&v, rest.data() + i, 8);
        std::string written = json::encode(v);
        FUZZ_CHECK_EQ(written, std::to_string(v));
        auto back = json::decode<int64_t>(written);
        FUZZ_CHECK(back && *back == v);
      }
      break;
    }
  }
  return 0;
}
