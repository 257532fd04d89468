// Placeholder substitution in the URL, headers, body and form fields of a run. The result must
// equal an independent left-to-right scanner of the placeholder rule: "{{", optional white space
// (tab, line feed, form feed, carriage return, space), a name of ASCII letters, digits, '_' and
// '-', optional white space, "}}"; known names give their value, unknown ones nothing, and text
// without an environment stays as it is.
//
// The input is NUL-separated: the text, then variable names and values in turn.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "check.h"
#include "run/substitute.h"
#include "text/unicode.h"

using namespace kelvast;

namespace {

bool isBlank(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string expected(std::string_view s, const std::map<std::string, std::string>& vars) {
  if (vars.empty()) return std::string(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s.substr(i, 2) == "{{") {
      size_t j = i + 2;
      while (j < s.size() && isBlank(s[j]))
        ++j;
      size_t nameStart = j;
      while (j < s.size() && isNameChar(s[j]))
        ++j;
      size_t nameEnd = j;
      while (j < s.size() && isBlank(s[j]))
        ++j;
      if (nameEnd > nameStart && s.substr(j, 2) == "}}") {
        auto found = vars.find(std::string(s.substr(nameStart, nameEnd - nameStart)));
        if (found != vars.end()) out += found->second;
        i = j + 2;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Pieces pieces(fuzz::asText(data, size), '\0');
  std::string value(pieces.next());
  std::vector<api::EnvironmentVariable> list;
  std::map<std::string, std::string> vars;
  while (!pieces.done()) {
    api::EnvironmentVariable v;
    v.Key = pieces.next();
    v.Value = pieces.next();
    std::string name(text::trim(v.Key));
    if (!name.empty()) vars.insert_or_assign(name, v.Value);
    list.push_back(std::move(v));
  }

  run::Variables built = run::buildVariablesMap(list);
  FUZZ_CHECK(built.has_value() == !list.empty());
  if (built) FUZZ_CHECK(*built == vars);

  FUZZ_CHECK_EQ(run::replacePlaceholders(value, built), expected(value, vars));
  FUZZ_CHECK_EQ(run::replacePlaceholders(value, std::nullopt), value);
  FUZZ_CHECK_EQ(
      run::replacePlaceholders(value, run::Variables(std::map<std::string, std::string>())), value);
  FUZZ_CHECK(!run::buildVariablesMap(std::nullopt).has_value());
  return 0;
}
