/*
 * Builds the variable map and fills placeholders from it, looking captured names up exactly among
 * the keys, which buildVariablesMap has trimmed.
 */
#include "run/substitute.h"

#include "report/patterns.h"
#include "text/unicode.h"

namespace kelvast::run {

Variables buildVariablesMap(const api::List<api::EnvironmentVariable>& variables) {
  if (!variables || variables->empty()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const api::EnvironmentVariable& v : *variables) {
    std::string_view name = text::trim(v.Key);
    if (name.empty()) continue;
    out.insert_or_assign(std::string(name), v.Value);
  }
  return out;
}

std::string replacePlaceholders(std::string_view value, const Variables& variables) {
  if (value.empty() || !variables || variables->empty() ||
      value.find("{{") == std::string_view::npos) {
    return std::string(value);
  }
  const RE2& re = report::placeholderRegex();
  std::string out;
  out.reserve(value.size());
  size_t pos = 0;
  re2::StringPiece match[2];
  // A match is never empty, so every round moves past it.
  while (re.Match(re2::StringPiece(value.data(), value.size()), pos, value.size(), RE2::UNANCHORED,
                  match, 2)) {
    // The match points into value's own buffer, so the difference is an offset in value. With a =
    // 1, "x{{a}}y" gives start 1, appends "x" and "1", moves pos to 6 and leaves "y" for the final
    // append.
    size_t start = static_cast<size_t>(match[0].data() - value.data());
    out.append(value.substr(pos, start - pos));
    auto found = variables->find(std::string(match[1].data(), match[1].size()));
    if (found != variables->end()) out.append(found->second);
    // Advances in value, not in out, which is why inserted text is not searched.
    pos = start + match[0].size();
  }
  out.append(value.substr(pos));
  return out;
}

}  // namespace kelvast::run
