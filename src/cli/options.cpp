#include "cli/options.h"

#include <algorithm>

#include "text/unicode.h"

namespace kelvast::cli {
namespace {

bool isOption(const std::string& arg) {
  return !arg.empty() && arg.front() == '-';
}

std::string_view withoutDashes(std::string_view name) {
  name.remove_prefix(std::min(name.find_first_not_of('-'), name.size()));
  return name;
}

// The declaration whose name or alias is key (dashes removed), or nullptr.
const Option* findDeclared(std::span<const Option> declared, std::string_view key) {
  for (const Option& o : declared) {
    if (withoutDashes(o.name) == key) return &o;
    for (std::string_view alias : o.aliases) {
      if (withoutDashes(alias) == key) return &o;
    }
  }
  return nullptr;
}

bool isSwitch(std::span<const Option> declared, std::string_view key) {
  const Option* o = findDeclared(declared, key);
  return o && o->kind == Kind::Switch;
}

}  // namespace

Options scanOptions(std::span<const std::string> args, std::span<const Option> declared) {
  Options options;
  options.declared_ = declared;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!isOption(arg)) continue;
    std::string_view rest = withoutDashes(arg);
    // "-" and "--" name nothing and must not swallow the argument after them.
    if (rest.empty()) continue;
    std::string name;
    std::string value;
    if (size_t eq = rest.find('='); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
    } else if (i + 1 < args.size() && !isOption(args[i + 1]) && !isSwitch(declared, rest)) {
      name = rest;
      value = args[++i];
    } else {
      name = rest;
      value = "true";
    }
    const Option* o = findDeclared(declared, name);
    // Every spelling of a repeatable option fills one list, in command-line order.
    if (o && o->kind == Kind::Repeatable) {
      options.repeated_[std::string(withoutDashes(o->name))].push_back(value);
    }
    options.flags_.insert_or_assign(std::move(name), std::move(value));
  }

  // The positional scan counts a dash-only argument as an option that takes a value, as
  // firstArg does.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!isOption(arg)) {
      options.operand_ = arg;
      break;
    }
    std::string_view key = withoutDashes(arg);
    if (arg.find('=') == std::string::npos && i + 1 < args.size() && !isOption(args[i + 1]) &&
        !(!key.empty() && isSwitch(declared, key))) {
      ++i;
    }
  }
  return options;
}

const Option* Options::declared(std::string_view name) const {
  for (const Option& o : declared_) {
    if (o.name == name) return &o;
  }
  undeclared_.emplace_back(name);
  return nullptr;
}

std::string Options::value(std::string_view name) const {
  const Option* o = declared(name);
  if (!o) return {};
  std::string own = flagValue(flags_, withoutDashes(o->name));
  for (size_t i = 0; own.empty() && i < o->aliases.size(); ++i)
    own = flagValue(flags_, withoutDashes(o->aliases[i]));
  return own;
}

std::string Options::trimmed(std::string_view name) const {
  const Option* o = declared(name);
  if (!o) return {};
  std::string own = trimmedFlag(flags_, withoutDashes(o->name));
  for (size_t i = 0; own.empty() && i < o->aliases.size(); ++i)
    own = trimmedFlag(flags_, withoutDashes(o->aliases[i]));
  return own;
}

bool Options::present(std::string_view name) const {
  const Option* o = declared(name);
  return o && flagPresent(flags_, withoutDashes(o->name));
}

std::vector<std::string> Options::values(std::string_view name) const {
  const Option* o = declared(name);
  if (!o) return {};
  auto it = repeated_.find(withoutDashes(o->name));
  return it == repeated_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> items;
  while (true) {
    size_t comma = list.find(',');
    std::string_view piece = text::trim(list.substr(0, comma));
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace kelvast::cli
