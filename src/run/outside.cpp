/*
 * Combines variables and secrets given outside the saved environment with that environment, and
 * parses the text forms of variables and of a time limit. The two variable parsers split at the
 * first '=' and yield pairs of the kind NamedValues holds; prepareEnvironment applies its lists
 * front to back, so a later pair replaces an earlier one of the same name. Secret values collect
 * in one running list, which must hold the saved ones before the masking set is rebuilt from it.
 */
#include "run/outside.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "text/unicode.h"

namespace kelvast::run {

RunEnvironment prepareEnvironment(const api::Environment* saved, const OutsideVariables& outside) {
  RunEnvironment out;
  std::vector<std::string> secretValues;
  if (saved != nullptr) {
    out = prepareEnvironment(*saved);
    if (saved->Variables) {
      for (const api::EnvironmentVariable& v : *saved->Variables) {
        if (!v.IsSecret) continue;
        secretValues.push_back(v.Value);
        out.secretVariables.emplace_back(std::string(text::trim(v.Key)), v.Value);
      }
    }
  }
  for (const auto& [name, value] : outside.maskOnly) {
    secretValues.push_back(value);
    out.secretVariables.emplace_back(name, value);
  }
  // Assignment replaces the set the one-argument overload built, so the list has to carry the
  // saved secrets too. It comes before the early return, which a run with only maskOnly values
  // takes.
  if (!outside.maskOnly.empty()) out.secrets = report::SecretValues(secretValues);
  if (outside.plain.empty() && outside.secret.empty()) return out;
  if (!out.variables) out.variables.emplace();
  for (const auto& [name, value] : outside.plain)
    out.variables->insert_or_assign(name, value);
  // Applied after plain: with plain TOKEN=a and secret TOKEN=b, the variable ends as b.
  for (const auto& [name, value] : outside.secret) {
    out.variables->insert_or_assign(name, value);
    secretValues.push_back(value);
    out.secretVariables.emplace_back(name, value);
  }
  if (!outside.secret.empty()) out.secrets = report::SecretValues(secretValues);
  return out;
}

Result<NamedValues> parseVariableLines(std::string_view text, std::string_view source) {
  NamedValues out;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final line feed end is npos, and end + 1 would wrap to 0 and read the same text
    // forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view start = text::trim(line);
    if (start.empty() || start.starts_with('#')) continue;
    size_t equals = line.find('=');
    std::string_view name =
        equals == std::string_view::npos ? std::string_view() : text::trim(line.substr(0, equals));
    if (name.empty()) {
      return fail(std::string(source) + " line " + std::to_string(number) +
                  ": expected NAME=VALUE");
    }
    // The blank-name test has already turned away a missing '='. For "A = b=c" the name is A and
    // the value " b=c".
    out.emplace_back(std::string(name), std::string(line.substr(equals + 1)));
  }
  return out;
}

Result<std::pair<std::string, std::string>> parseVariableArgument(std::string_view argument,
                                                                  std::string_view option) {
  size_t equals = argument.find('=');
  std::string_view name = equals == std::string_view::npos ? std::string_view()
                                                           : text::trim(argument.substr(0, equals));
  if (name.empty()) return fail(std::string(option) + " takes NAME=VALUE");
  return std::pair{std::string(name), std::string(argument.substr(equals + 1))};
}

Result<std::chrono::milliseconds> parseDuration(std::string_view text, std::string_view option) {
  std::string_view given = text::trim(text);
  auto invalid = [&] {
    return fail("invalid " + std::string(option) + " \"" + std::string(given) +
                "\": use a number of seconds, or one with ms, s or m (500ms, 30s, 2m)");
  };
  // The unsigned target makes from_chars reject "-5", and a number too large for it sets ec; both
  // give the usage message.
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(given.data(), given.data() + given.size(), number);
  if (ec != std::errc() || end == given.data()) return invalid();
  std::string_view unit = given.substr(static_cast<size_t>(end - given.data()));
  std::uint64_t scale = 0;
  if (unit.empty() || unit == "s") {
    scale = 1000;
  } else if (unit == "ms") {
    scale = 1;
  } else if (unit == "m") {
    scale = 60000;
  } else {
    return invalid();
  }
  // libcurl takes its limits as a long of milliseconds, 32 bits on Windows.
  constexpr std::uint64_t kMost = std::numeric_limits<std::int32_t>::max();
  if (number == 0) return fail(std::string(option) + " must be more than zero");
  // Dividing first keeps the product from overflowing: for m the bound is 2147483647 / 60000 =
  // 35791, so 35791m passes and 35792m fails.
  if (number > kMost / scale) {
    return fail(std::string(option) + " is too long (at most " + std::to_string(kMost / 1000) +
                " s)");
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(number * scale));
}

}  // namespace kelvast::run
