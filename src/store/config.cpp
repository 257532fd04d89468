#include "store/config.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "json/codec.h"
#include "store/paths.h"
#include "store/platform.h"

namespace kelvast::store {
namespace {

// Paths are UTF-8 throughout the program. A plain std::string would be read in the ANSI code
// page on Windows (a user folder named "Zoë" would not be found), so convert through char8_t.
std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Path(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A relative value is ignored rather than an error, as the XDG rules treat theirs: a command
// must not start depending on the folder it happens to be run from.
Result<std::string> configHome() {
  // Read as UTF-8 on every platform: Windows' getenv answers in the ANSI code page.
  auto chosen = platform::environmentValue(kConfigHomeVariable);
  if (chosen && isAbsolutePath(*chosen, kNativePathStyle)) return *chosen;
  return platform::userConfigDir();
}

}  // namespace

Result<std::string> ConfigPath() {
  auto base = configHome();
  if (!base) return std::unexpected(base.error());
  std::filesystem::path p = fsPath(*base) / "kelvast-cli" / "config.json";
  return utf8Path(p.lexically_normal());
}

Config DefaultConfig() {
  const char* env = std::getenv(kAPIEnvironmentVariable);
  std::string_view apiEnvironment = env ? env : "";
  Config cfg;
  cfg.APIBase = (apiEnvironment.empty() || apiEnvironment == "production") ? kProductionBaseURL
                                                                           : kStagingBaseURL;
  return cfg;
}

Result<Config> Load(bool* fileNamesStaging) {
  if (fileNamesStaging != nullptr) *fileNamesStaging = false;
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
  if (fileNamesStaging != nullptr)
    *fileNamesStaging = cfg->APIBase.find(kStagingDomain) != std::string::npos;
  return cfg;
}

std::string encodeConfig(const Config& cfg) {
  return json::encodeIndented(cfg);
}

Status Save(const Config& cfg) {
  auto path = ConfigPath();
  if (!path) return std::unexpected(path.error());
  std::string folder = utf8Path(fsPath(*path).parent_path());
  if (auto r = platform::createPrivateDirs(folder); !r) return r;
  return platform::replaceFile(*path, encodeConfig(cfg));
}

Status Cleanup() {
  auto path = ConfigPath();
  if (!path) return std::unexpected(path.error());
  std::filesystem::path folder = fsPath(*path).parent_path();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) return fail("remove " + utf8Path(folder) + ": " + errorCause(ec.message()));
  return {};
}

}  // namespace kelvast::store
