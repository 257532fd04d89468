// kelvast environment: the environments of a workspace, their variables, and the default
// environment a run falls back on. The workspace is settled before the subcommand is looked at
// (see the command table), so a bad workspace hides every later complaint about the command line.
#include "commands/environment.h"

#include <algorithm>
#include <string>
#include <utility>

#include "commands/commands.h"
#include "commands/json_list.h"
#include "commands/lookup.h"
#include "store/config.h"
#include "text/unicode.h"

namespace kelvast::commands {

Status setDefaultEnvironment(Context& ctx) {
  const std::string use = ctx.options.trimmed("--use");
  const bool unset = ctx.options.present("--unset-default");
  if (!use.empty() && unset) return fail("use --use or --unset-default, not both");
  if (!use.empty()) {
    auto env = resolveEnvironment(ctx.client(), ctx.workspaceID, use);
    if (!env) return std::unexpected(env.error());
    // The name as the service spells it, so the default still matches when typed differently.
    ctx.config.LastEnvironment = env->Name;
    if (auto saved = store::Save(ctx.config); !saved) return saved;
    ctx.out().line("Default environment set to " + ctx.out().outside(env->Name) + ".");
    return {};
  }
  if (unset) {
    ctx.config.LastEnvironment.clear();
    if (auto saved = store::Save(ctx.config); !saved) return saved;
    ctx.out().line("Default environment cleared.");
    return {};
  }
  return fail("unknown environment option");
}

Status showEnvironments(Context& ctx) {
  auto envs = listEnvironments(ctx.client(), ctx.workspaceID);
  if (!envs) return std::unexpected(envs.error());
  if (ctx.options.present("--json")) {
    ctx.out().write(environmentsJSON(*envs, ctx.config.LastEnvironment));
  } else {
    printEnvironmentTable(ctx.out(), *envs, ctx.config.LastEnvironment);
  }
  return {};
}

Status createEnvironment(Context& ctx) {
  const std::string name = ctx.options.trimmed("--name");
  if (name.empty()) return fail("environment name is required");
  api::Environment env;
  env.Workspace = ctx.workspaceID;
  env.Name = name;
  auto created = ctx.client().CreateEnvironment(env);
  if (!created) return std::unexpected(created.error());
  ctx.out().line("Environment created.");
  return {};
}

Status saveVariable(Context& ctx) {
  const std::string envName = ctx.options.trimmed("--env");
  const std::string key = ctx.options.trimmed("--key");
  if (envName.empty() || key.empty()) return fail("save requires --env and --key");
  // Spaces around a value can be deliberate, so it goes out exactly as typed.
  const std::string value = ctx.options.value("--value");
  const bool isSecret = ctx.options.present("--password");

  auto env = resolveEnvironment(ctx.client(), ctx.workspaceID, envName);
  if (!env) return std::unexpected(env.error());
  auto updated = ctx.client().UpdateEnvironment(
      upsertEnvironmentVariable(std::move(*env), key, value, isSecret));
  if (!updated) return std::unexpected(updated.error());
  ctx.out().line("Environment updated.");
  return {};
}

Status listKeys(Context& ctx) {
  const std::string envName = ctx.options.trimmed("--env");
  if (envName.empty()) return fail("--env is required");
  auto env = resolveEnvironment(ctx.client(), ctx.workspaceID, envName);
  if (!env) return std::unexpected(env.error());
  std::vector<const api::EnvironmentVariable*> vars;
  if (env->Variables) {
    for (const api::EnvironmentVariable& var : *env->Variables)
      vars.push_back(&var);
  }
  // std::string compares as unsigned bytes, which is UTF-8 code point order; a key stored twice
  // keeps the service's order.
  std::ranges::stable_sort(vars, {}, &api::EnvironmentVariable::Key);
  if (ctx.options.present("--json")) {
    JsonText json;
    json.openArray();
    for (const api::EnvironmentVariable* var : vars) {
      json.openObject();
      json.member("key", var->Key);
      json.member("isSecret", var->IsSecret);
      json.closeObject();
    }
    json.closeArray();
    json.finish();
    ctx.out().write(json.text());
    return {};
  }
  std::string out;
  for (const api::EnvironmentVariable* var : vars)
    out += ctx.out().outside(var->Key) + "\n";
  ctx.out().write(out);
  return {};
}

Status getValue(Context& ctx) {
  const std::string envName = ctx.options.trimmed("--env");
  const std::string key = ctx.options.trimmed("--key");
  if (envName.empty() || key.empty()) return fail("get-value requires --env and --key");
  auto env = resolveEnvironment(ctx.client(), ctx.workspaceID, envName);
  if (!env) return std::unexpected(env.error());
  if (env->Variables) {
    for (const api::EnvironmentVariable& var : *env->Variables) {
      if (var.Key != key) continue;
      if (ctx.options.present("--json")) {
        JsonText json;
        json.openObject();
        json.member("key", var.Key);
        json.member("value", var.Value);
        json.member("isSecret", var.IsSecret);
        json.closeObject();
        json.finish();
        ctx.out().write(json.text());
      } else {
        ctx.out().line(ctx.out().outside(var.Value));
      }
      return {};
    }
  }
  return fail(ErrorKind::Lookup, "key not found");
}

api::Environment upsertEnvironmentVariable(api::Environment env, std::string_view key,
                                           std::string_view value, bool isSecret) {
  // An environment without variables may have no list at all, and both the loop and the append
  // below need one.
  if (!env.Variables) env.Variables.emplace();
  for (api::EnvironmentVariable& var : *env.Variables) {
    // Keys are compared exactly, unlike environment names. With "Host" present, saving "host"
    // appends a second variable and leaves the first alone.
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

void printEnvironmentTable(Sink& out, const std::vector<api::Environment>& envs,
                           std::string_view defaultName) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(envs.size());
  for (const api::Environment& env : envs) {
    const bool isDefault = !defaultName.empty() && text::equalFold(env.Name, defaultName);
    rows.push_back({env.Name, env.ID, isDefault ? "default" : ""});
  }
  out.table({"Environment", "ID", "Default"}, rows);
}

}  // namespace kelvast::commands
