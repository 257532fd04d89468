#include "store/config.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "console.h"
#include "json/codec.h"
#include "store/paths.h"
#include "store/platform.h"

namespace kelvast::store {
namespace {

// A relative value is ignored rather than an error, as the XDG rules treat theirs: a command
// must not start depending on the folder it happens to be run from.
Result<std::string> configHome() {
  const char* chosen = std::getenv(kConfigHomeVariable);
  if (chosen && isAbsolutePath(chosen, kNativePathStyle)) return std::string(chosen);
  return platform::userConfigDir();
}

}  // namespace

Result<std::string> ConfigPath() {
  auto base = configHome();
  if (!base) return std::unexpected(base.error());
  std::filesystem::path p = std::filesystem::path(*base) / "kelvast-cli" / "config.json";
  return p.lexically_normal().string();
}

Config DefaultConfig() {
  const char* env = std::getenv(kAPIEnvironmentVariable);
  std::string_view apiEnvironment = env ? env : "";
  Config cfg;
  cfg.APIBase = (apiEnvironment.empty() || apiEnvironment == "production") ? kProductionBaseURL
                                                                           : kStagingBaseURL;
  return cfg;
}

Result<Config> Load() {
  auto path = ConfigPath();
  if (!path) return std::unexpected(path.error());
  bool missing = false;
  auto content = platform::readFile(*path, &missing);
  if (!content) {
    if (missing) return DefaultConfig();
    return std::unexpected(content.error());
  }
  auto cfg = json::decode<Config>(*content);
  if (!cfg) return std::unexpected(cfg.error());
  if (cfg->APIBase.empty()) cfg->APIBase = DefaultConfig().APIBase;
  if (cfg->APIBase.find(kStagingDomain) != std::string::npos) {
    console::out(kStagingWarning);
    console::out("\n");
  }
  return cfg;
}

std::string encodeConfig(const Config& cfg) {
  return json::encodeIndented(cfg);
}

Status Save(const Config& cfg) {
  auto path = ConfigPath();
  if (!path) return std::unexpected(path.error());
  std::string folder = std::filesystem::path(*path).parent_path().string();
  if (auto r = platform::createPrivateDirs(folder); !r) return r;
  return platform::replaceFile(*path, encodeConfig(cfg));
}

Status Cleanup() {
  auto path = ConfigPath();
  if (!path) return std::unexpected(path.error());
  std::filesystem::path folder = std::filesystem::path(*path).parent_path();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) return fail("remove " + folder.string() + ": " + errorCause(ec.message()));
  console::out("Info: All Data Cleaned, Please Login Again.\n");
  return {};
}

}  // namespace kelvast::store
