#include "commands/environment.h"

#include <algorithm>
#include <string>
#include <utility>

#include "cli/flags.h"
#include "cli/outside_text.h"
#include "cli/table.h"
#include "commands/commands.h"
#include "commands/session.h"
#include "commands/workspace.h"
#include "console.h"
#include "store/config.h"
#include "text/unicode.h"

namespace kelvast::commands {

namespace {

Status setDefaultEnvironment(api::Client& client, store::Config cfg, const cli::Flags& flags,
                             const std::string& workspaceID);
Status createEnvironment(api::Client& client, const cli::Flags& flags,
                         const std::string& workspaceID);
Status saveVariable(api::Client& client, const cli::Flags& flags, const std::string& workspaceID);
Status listKeys(api::Client& client, const cli::Flags& flags, const std::string& workspaceID);
Status getValue(api::Client& client, const cli::Flags& flags, const std::string& workspaceID);

}  // namespace

Status handleEnvironment(store::Config cfg, Args args) {
  if (args.empty()) return fail("environment command required");
  auto client = requireClient(cfg);
  if (!client) return std::unexpected(client.error());

  // The workspace is settled before the command is even looked at, so a bad workspace or an
  // account without one hides every later complaint about the command line.
  const cli::Flags flags = cli::parseFlags(args);
  auto workspaceID = resolveWorkspaceID(*client, cfg, cli::trimmedFlag(flags, "workspace"));
  if (!workspaceID) return std::unexpected(workspaceID.error());

  const std::string& first = args.front();
  if (first.starts_with("-"))
    return setDefaultEnvironment(*client, std::move(cfg), flags, *workspaceID);

  if (first == "list") {
    auto envs = listEnvironments(*client, *workspaceID);
    if (!envs) return std::unexpected(envs.error());
    printEnvironmentTable(*envs, cfg.LastEnvironment);
    return {};
  }
  if (first == "create") return createEnvironment(*client, flags, *workspaceID);
  if (first == "save") return saveVariable(*client, flags, *workspaceID);
  if (first == "list-key" || first == "listKey") return listKeys(*client, flags, *workspaceID);
  if (first == "get-value" || first == "getValue") return getValue(*client, flags, *workspaceID);
  return fail("unknown environment command: " + first);
}

Result<std::vector<api::Environment>> listEnvironments(api::Client& client,
                                                       std::string_view workspaceID) {
  auto listed = client.ListEnvironments(workspaceID);
  if (!listed) return std::unexpected(listed.error());
  if (!listed->has_value()) return std::vector<api::Environment>{};
  return std::move(**listed);
}

Result<api::Environment> resolveEnvironment(api::Client& client, std::string_view workspaceID,
                                            std::string_view name) {
  auto envs = listEnvironments(client, workspaceID);
  if (!envs) return std::unexpected(envs.error());
  for (api::Environment& env : *envs) {
    if (text::equalFold(env.Name, name) || env.ID == name) return std::move(env);
  }
  return fail(ErrorKind::Lookup, "environment not found");
}

api::Environment upsertEnvironmentVariable(api::Environment env, std::string_view key,
                                           std::string_view value, bool isSecret) {
  if (!env.Variables) env.Variables.emplace();
  for (api::EnvironmentVariable& var : *env.Variables) {
    if (var.Key == key) {
      var.Value = value;
      var.IsSecret = isSecret;
      return env;
    }
  }
  env.Variables->push_back(api::EnvironmentVariable{.Key = std::string(key),
                                                    .Value = std::string(value),
                                                    .Type = "text",
                                                    .IsSecret = isSecret,
                                                    .IsRevealed = false});
  return env;
}

void printEnvironmentTable(const std::vector<api::Environment>& envs,
                           std::string_view defaultName) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(envs.size());
  for (const api::Environment& env : envs) {
    const bool isDefault = !defaultName.empty() && text::equalFold(env.Name, defaultName);
    rows.push_back({env.Name, env.ID, isDefault ? "default" : ""});
  }
  cli::renderTable({"Environment", "ID", "Default"}, rows);
}

namespace {

// --env, falling back to --envName when --env is absent or blank.
std::string environmentOption(const cli::Flags& flags) {
  std::string name = cli::trimmedFlag(flags, "env");
  if (name.empty()) name = cli::trimmedFlag(flags, "envName");
  return name;
}

Status setDefaultEnvironment(api::Client& client, store::Config cfg, const cli::Flags& flags,
                             const std::string& workspaceID) {
  const std::string use = cli::trimmedFlag(flags, "use");
  const bool unset = cli::flagPresent(flags, "unset-default");
  if (!use.empty() && unset) return fail("use --use or --unset-default, not both");
  if (!use.empty()) {
    auto env = resolveEnvironment(client, workspaceID, use);
    if (!env) return std::unexpected(env.error());
    // The name as the service spells it, so the default still matches when typed differently.
    cfg.LastEnvironment = env->Name;
    if (auto saved = store::Save(cfg); !saved) return saved;
    console::out("Default environment set to " + cli::forOut(env->Name) + ".\n");
    return {};
  }
  if (unset) {
    cfg.LastEnvironment.clear();
    if (auto saved = store::Save(cfg); !saved) return saved;
    console::out("Default environment cleared.\n");
    return {};
  }
  return fail("unknown environment option");
}

Status createEnvironment(api::Client& client, const cli::Flags& flags,
                         const std::string& workspaceID) {
  const std::string name = cli::trimmedFlag(flags, "name");
  if (name.empty()) return fail("environment name is required");
  api::Environment env;
  env.Workspace = workspaceID;
  env.Name = name;
  auto created = client.CreateEnvironment(env);
  if (!created) return std::unexpected(created.error());
  console::out("Environment created.\n");
  return {};
}

Status saveVariable(api::Client& client, const cli::Flags& flags, const std::string& workspaceID) {
  const std::string envName = environmentOption(flags);
  const std::string key = cli::trimmedFlag(flags, "key");
  if (envName.empty() || key.empty()) return fail("save requires --env and --key");
  // Spaces around a value can be deliberate, so it goes out exactly as typed.
  const std::string value = cli::flagValue(flags, "value");
  const bool isSecret = cli::flagPresent(flags, "password");

  auto env = resolveEnvironment(client, workspaceID, envName);
  if (!env) return std::unexpected(env.error());
  auto updated =
      client.UpdateEnvironment(upsertEnvironmentVariable(std::move(*env), key, value, isSecret));
  if (!updated) return std::unexpected(updated.error());
  console::out("Environment updated.\n");
  return {};
}

Status listKeys(api::Client& client, const cli::Flags& flags, const std::string& workspaceID) {
  const std::string envName = environmentOption(flags);
  if (envName.empty()) return fail("--env is required");
  auto env = resolveEnvironment(client, workspaceID, envName);
  if (!env) return std::unexpected(env.error());
  std::vector<std::string> keys;
  if (env->Variables) {
    for (const api::EnvironmentVariable& var : *env->Variables)
      keys.push_back(var.Key);
  }
  // std::string compares as unsigned bytes, which is UTF-8 code point order.
  std::ranges::sort(keys);
  std::string out;
  for (const std::string& key : keys)
    out += cli::forOut(key) + "\n";
  console::out(out);
  return {};
}

Status getValue(api::Client& client, const cli::Flags& flags, const std::string& workspaceID) {
  const std::string envName = environmentOption(flags);
  const std::string key = cli::trimmedFlag(flags, "key");
  if (envName.empty() || key.empty()) return fail("get-value requires --env and --key");
  auto env = resolveEnvironment(client, workspaceID, envName);
  if (!env) return std::unexpected(env.error());
  if (env->Variables) {
    for (const api::EnvironmentVariable& var : *env->Variables) {
      if (var.Key == key) {
        console::out(cli::forOut(var.Value) + "\n");
        return {};
      }
    }
  }
  return fail(ErrorKind::Lookup, "key not found");
}

}  // namespace

}  // namespace kelvast::commands
