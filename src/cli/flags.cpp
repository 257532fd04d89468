#include "cli/flags.h"

#include <algorithm>
#include <optional>

#include "text/unicode.h"

namespace kelvast::cli {

namespace {

bool isOption(const std::string& arg) {
  return !arg.empty() && arg.front() == '-';
}

// An option takes the next argument as its value when that one is empty or not an option.
bool takesNext(std::span<const std::string> args, size_t i) {
  return i + 1 < args.size() && !isOption(args[i + 1]);
}

// The index of the first positional argument, walking past options and their values the way
// the positional scanners do: here a dash-only argument is an option and takes a value.
std::optional<size_t> firstPositional(std::span<const std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!isOption(arg)) return i;
    if (arg.find('=') == std::string::npos && takesNext(args, i)) ++i;
  }
  return std::nullopt;
}

}  // namespace

Flags parseFlags(std::span<const std::string> args) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!isOption(arg)) continue;
    std::string_view rest(arg);
    rest.remove_prefix(std::min(rest.find_first_not_of('-'), rest.size()));
    // "-" and "--" name nothing and must not swallow the argument after them.
    if (rest.empty()) continue;
    if (size_t eq = rest.find('='); eq != std::string_view::npos) {
      flags.insert_or_assign(std::string(rest.substr(0, eq)), std::string(rest.substr(eq + 1)));
      continue;
    }
    if (takesNext(args, i)) {
      flags.insert_or_assign(std::string(rest), args[i + 1]);
      ++i;
    } else {
      flags.insert_or_assign(std::string(rest), "true");
    }
  }
  return flags;
}

std::vector<std::string> parseTrailingList(std::span<const std::string> args) {
  std::vector<std::string> items;
  std::optional<size_t> at = firstPositional(args);
  if (!at) return items;
  std::string_view list(args[*at]);
  while (true) {
    size_t comma = list.find(',');
    std::string_view piece = text::trim(list.substr(0, comma));
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

std::string firstArg(std::span<const std::string> args) {
  std::optional<size_t> at = firstPositional(args);
  return at ? args[*at] : std::string();
}

api::List<api::Header> parseHeaders(std::string_view input) {
  if (text::trim(input).empty()) return std::nullopt;
  std::vector<api::Header> headers;
  while (true) {
    size_t comma = input.find(',');
    std::string_view pair = input.substr(0, comma);
    if (size_t colon = pair.find(':'); colon != std::string_view::npos) {
      std::string_view key = text::trim(pair.substr(0, colon));
      std::string_view value = text::trim(pair.substr(colon + 1));
      if (!key.empty()) headers.push_back({std::string(key), std::string(value)});
    }
    if (comma == std::string_view::npos) break;
    input.remove_prefix(comma + 1);
  }
  return headers;
}

std::string flagValue(const Flags& flags, std::string_view name) {
  auto it = flags.find(std::string(name));
  return it == flags.end() ? std::string() : it->second;
}

std::string trimmedFlag(const Flags& flags, std::string_view name) {
  return std::string(text::trim(flagValue(flags, name)));
}

bool flagPresent(const Flags& flags, std::string_view name) {
  return !flagValue(flags, name).empty();
}

}  // namespace kelvast::cli
