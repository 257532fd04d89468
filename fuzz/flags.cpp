// The command line every handler reads through the option scanners. The input is an argument
// vector with NUL between arguments. Each scanner must agree with a plain reading of its rule,
// and the header scanner with the "Key: value, Key2: value2" rule, for every argument.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cli/flags.h"
#include "text/unicode.h"

using namespace kelvast;

namespace {

bool isOption(std::string_view arg) {
  return !arg.empty() && arg[0] == '-';
}

cli::Flags expectedFlags(const std::vector<std::string>& args) {
  cli::Flags flags;
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i++];
    if (!isOption(arg)) continue;
    while (!arg.empty() && arg[0] == '-')
      arg.remove_prefix(1);
    if (arg.empty()) continue;
    size_t eq = arg.find('=');
    if (eq != std::string_view::npos) {
      flags[std::string(arg.substr(0, eq))] = std::string(arg.substr(eq + 1));
    } else if (i < args.size() && !isOption(args[i])) {
      flags[std::string(arg)] = args[i++];
    } else {
      flags[std::string(arg)] = "true";
    }
  }
  return flags;
}

// The first argument that is no option and no option's value; here "-" and "--" are options
// that take a value like any other.
std::optional<std::string> expectedFirst(const std::vector<std::string>& args) {
  bool valueExpected = false;
  for (const std::string& arg : args) {
    if (valueExpected && !isOption(arg)) {
      valueExpected = false;
      continue;
    }
    if (!isOption(arg)) return arg;
    valueExpected = arg.find('=') == std::string::npos;
  }
  return std::nullopt;
}

std::vector<std::string> splitTrimmed(std::string_view s, char separator) {
  std::vector<std::string> out;
  fuzz::Pieces pieces(s, separator);
  while (!pieces.done())
    out.emplace_back(text::trim(pieces.next()));
  return out;
}

api::List<api::Header> expectedHeaders(std::string_view input) {
  if (text::trim(input).empty()) return std::nullopt;
  std::vector<api::Header> out;
  fuzz::Pieces pairs(input, ',');
  while (!pairs.done()) {
    std::string_view pair = pairs.next();
    size_t colon = pair.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(text::trim(pair.substr(0, colon)));
    if (key.empty()) continue;
    out.push_back({key, std::string(text::trim(pair.substr(colon + 1)))});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = fuzz::Pieces(fuzz::asText(data, size), '\0').all();

  cli::Flags flags = cli::parseFlags(args);
  FUZZ_CHECK(flags == expectedFlags(args));
  for (const auto& [name, value] : flags) {
    // "--=v" names nothing but is stored all the same, under "".
    FUZZ_CHECK(name.empty() || name[0] != '-');
    FUZZ_CHECK_EQ(cli::flagValue(flags, name), value);
    FUZZ_CHECK_EQ(cli::trimmedFlag(flags, name), text::trim(value));
    FUZZ_CHECK(cli::flagPresent(flags, name) == !value.empty());
  }
  for (const std::string& arg : args) {
    if (flags.count(arg) == 0) {
      FUZZ_CHECK_EQ(cli::flagValue(flags, arg), "");
      FUZZ_CHECK(!cli::flagPresent(flags, arg));
    }
  }

  std::optional<std::string> first = expectedFirst(args);
  FUZZ_CHECK_EQ(cli::firstArg(args), first.value_or(""));
  std::vector<std::string> items;
  if (first) {
    for (std::string& item : splitTrimmed(*first, ','))
      if (!item.empty()) items.push_back(std::move(item));
  }
  FUZZ_CHECK(cli::parseTrailingList(args) == items);

  for (const std::string& arg : args)
    FUZZ_CHECK(cli::parseHeaders(arg) == expectedHeaders(arg));
  return 0;
}
