#include "store/config.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "json/codec.h"
#include "os/files.h"
#include "os/paths.h"
#include "text/unicode.h"

namespace kelvast::store {
namespace {

// A relative value is ignored rather than an error, as the XDG rules treat theirs: a command
// must not start depending on the folder it happens to be run from.
Result<std::string> configHome() {
  // Read as UTF-8 on every platform: Windows' getenv answers in the ANSI code page.
  auto chosen = os::environmentValue(kConfigHomeVariable);
  if (chosen && os::isAbsolutePath(*chosen, os::nativePathStyle())) return *chosen;
  return os::userConfigDir();
}

// A non-blank KELVAST_API_BASE, trimmed.
std::optional<std::string> baseFromEnvironment() {
  auto value = os::environmentValue(kAPIBaseVariable);
  if (!value) return std::nullopt;
  std::string_view base = text::trim(*value);
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

bool namesStaging(std::string_view base) {
  return base.find(kStagingDomain) != std::string_view::npos;
}

// The file as stored, the staging flag telling of its address.
Result<Config> loadFile(bool* fileNamesStaging) {
  if (fileNamesStaging != nullptr) *fileNamesStaging = false;
  auto path = ConfigPath();
  if (!path) return std::unexpected(path.error());
  bool missing = false;
  // Only a regular file of a sensible size: every command, Tab completion too, reads it first,
  // so a pipe would hang them all and a device would be read until memory ran out.
  constexpr size_t kConfigLimit = size_t{1} << 20;
  auto content = os::readFile(*path, &missing, kConfigLimit, os::FileKind::Regular);
  if (!content) {
    if (missing) return DefaultConfig();
    return std::unexpected(content.error());
  }
  auto cfg = json::decode<Config>(*content);
  if (!cfg) {
    // Every command fails on this file, cleanup included, so the user must be told which one.
    cfg.error().kind = ErrorKind::File;
    cfg.error().message = *path + ": " + cfg.error().message + " (repair or delete the file)";
    return std::unexpected(std::move(cfg.error()));
  }
  if (cfg->APIBase.empty()) cfg->APIBase = DefaultConfig().APIBase;
  if (fileNamesStaging != nullptr) *fileNamesStaging = namesStaging(cfg->APIBase);
  return cfg;
}

}  // namespace

std::string serviceBase(const Config& cfg) {
  return baseFromEnvironment().value_or(cfg.APIBase);
}

Result<std::string> ConfigPath() {
  auto base = configHome();
  if (!base) return std::unexpected(base.error());
  return os::joinPath(*base, {"kelvast-cli", "config.json"});
}

Config DefaultConfig() {
  std::string apiEnvironment = os::environmentValue(kAPIEnvironmentVariable).value_or("");
  Config cfg;
  cfg.APIBase = (apiEnvironment.empty() || apiEnvironment == "production") ? kProductionBaseURL
                                                                           : kStagingBaseURL;
  return cfg;
}

Result<Config> Load(bool* fileNamesStaging) {
  auto cfg = loadFile(fileNamesStaging);
  if (cfg && fileNamesStaging != nullptr) {
    if (auto base = baseFromEnvironment()) *fileNamesStaging = namesStaging(*base);
  }
  return cfg;
}

std::string encodeConfig(const Config& cfg) {
  return json::encodeIndented(cfg);
}

Status Save(const Config& cfg) {
  auto path = ConfigPath();
  if (!path) return std::unexpected(path.error());
  if (auto r = os::createPrivateDirs(os::parentFolder(*path)); !r) return r;
  return os::replaceFile(*path, encodeConfig(cfg));
}

Status Cleanup() {
  auto path = ConfigPath();
  if (!path) return std::unexpected(path.error());
  return os::removeTree(os::parentFolder(*path));
}

}  // namespace kelvast::store
