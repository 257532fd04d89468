// The configuration file: token, service base address, default workspace and environment.
#pragma once

#include <string>

#include "error.h"

namespace kelvast::store {

struct Config {
  std::string Token;
  std::string APIBase;
  std::string LastWorkspaceID;
  std::string LastEnvironment;
};
template <class F>
void fields(Config& c, F&& f) {
  f("token", c.Token);
  f("apiBase", c.APIBase);
  f("lastWorkspaceId", c.LastWorkspaceID);
  f("lastEnvironment", c.LastEnvironment);
}

inline constexpr const char* kProductionBaseURL = "https://api.kelvast.dev/";
inline constexpr const char* kStagingBaseURL = "https://api.staging.kelvast.dev/";
// A base address containing this is taken to point at staging.
inline constexpr const char* kStagingDomain = "staging.kelvast.dev";
inline constexpr const char* kAPIEnvironmentVariable = "KELVAST_API_ENVIRONMENT";
// An absolute path here replaces the user's configuration folder on every platform.
inline constexpr const char* kConfigHomeVariable = "KELVAST_CONFIG_HOME";

// The configuration folder ($KELVAST_CONFIG_HOME when absolute, else the user's) joined with
// "kelvast-cli" and "config.json".
Result<std::string> ConfigPath();

// A record whose base address is chosen by KELVAST_API_ENVIRONMENT; other fields empty.
Config DefaultConfig();

// Reads the file; a missing file gives DefaultConfig. fileNamesStaging, when given, tells whether
// the file's base address (or the one filled in for a file without one) points at staging, which
// the user is warned of; a missing file picks staging silently.
Result<Config> Load(bool* fileNamesStaging = nullptr);

// Writes the whole record (two-space indented, no final line feed), creating the folder (0700)
// and the file (0600) as needed.
Status Save(const Config& cfg);

// Removes the "kelvast-cli" folder and everything in it.
Status Cleanup();

// The file content Save writes for cfg.
std::string encodeConfig(const Config& cfg);

}  // namespace kelvast::store
