#include "cli/options.h"

#include <algorithm>
#include <utility>

#include "text/edit_distance.h"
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

// The declared option nearest to key (dashes removed) by any of its spellings, when it is
// within two edits and no other option is as near.
const Option* nearest(std::span<const Option> declared, std::span<const Option> alsoKnown,
                      std::string_view key) {
  constexpr size_t kLimit = 2;
  const Option* best = nullptr;
  size_t bestDistance = kLimit + 1;
  bool tie = false;
  auto consider = [&](const Option& o) {
    size_t distance = text::editDistance(key, withoutDashes(o.name), kLimit);
    for (std::string_view alias : o.aliases) {
      distance = std::min(distance, text::editDistance(key, withoutDashes(alias), kLimit));
    }
    if (distance > kLimit) return;
    if (distance < bestDistance) {
      best = &o;
      bestDistance = distance;
      tie = false;
    } else if (distance == bestDistance && best->name != o.name) {
      // One option may be declared twice over (a group's and its subcommand's).
      tie = true;
    }
  };
  for (const Option& o : declared)
    consider(o);
  for (const Option& o : alsoKnown)
    consider(o);
  return tie ? nullptr : best;
}

bool takesValue(const Option* o) {
  return o && (o->kind == Kind::Value || o->kind == Kind::Repeatable);
}

}  // namespace

Options scanOptions(std::span<const std::string> args, std::span<const Option> declared,
                    std::span<const Option> alsoKnown) {
  Options options;
  options.declared_ = declared;
  // The value option just before, as typed, when it read "true" because this word begins with
  // "-": the word was most likely meant as its value.
  std::string_view starved;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string_view before = std::exchange(starved, {});
    if (!isOption(arg)) continue;
    std::string_view rest = withoutDashes(arg);
    // "-" and "--" name nothing and must not swallow the argument after them.
    if (rest.empty()) continue;
    std::string name;
    std::string value;
    bool defaulted = false;  // "true" only because the next word is an option
    if (size_t eq = rest.find('='); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
    } else if (i + 1 < args.size() && !isOption(args[i + 1]) && !isSwitch(declared, rest)) {
      name = rest;
      value = args[++i];
    } else {
      name = rest;
      value = "true";
      defaulted = i + 1 < args.size() && !withoutDashes(args[i + 1]).empty();
    }
    const Option* o = findDeclared(declared, name);
    if (!o && !findDeclared(alsoKnown, name) && name != "h" && name != "help") {
      std::string typed = arg.substr(0, arg.find('='));
      std::string line = "unknown option " + typed + " ignored";
      if (!before.empty()) {
        line += " (" + std::string(before) + " took \"true\"; write " + std::string(before) + "=" +
                arg + " for a value that begins with \"-\")";
      } else if (const Option* near = nearest(declared, alsoKnown, name)) {
        line += " (did you mean " + std::string(near->name) + "?)";
      }
      options.unknown_.push_back(std::move(line));
    }
    if (defaulted && takesValue(o ? o : findDeclared(alsoKnown, name))) starved = arg;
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
