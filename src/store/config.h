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
// When not blank, the service address for this command, ahead of the stored one; never saved.
inline constexpr const char* kAPIBaseVariable = "KELVAST_API_BASE";
// An absolute path here replaces the user's configuration folder on every platform.
inline constexpr const char* kConfigHomeVariable = "KELVAST_CONFIG_HOME";

// The configuration folder ($KELVAST_CONFIG_HOME when absolute, else the user's) joined with
// "kelvast-cli" and "config.json".
Result<std::string> ConfigPath();

// A record whose base address is chosen by KELVAST_API_ENVIRONMENT; other fields empty.
Config DefaultConfig();

// Reads the file; a missing file gives DefaultConfig. fileNamesStaging, when given, tells whether
// the file's base address (or the one filled in for a file without one) points at staging, which
// the user is warned of; a missing file picks staging silently. A KELVAST_API_BASE in effect is
// what the flag tells of instead, whether or not there is a file.
Result<Config> Load(bool* fileNamesStaging = nullptr);

// The service address a command talks to: KELVAST_API_BASE trimmed when it is not blank, else
// cfg's. The configuration never holds the variable's value, so saving it keeps the stored one.
std::string serviceBase(const Config& cfg);

// Writes the whole record (two-space indented, no final line feed), creating the folder (0700)
// and the file (0600) as needed.
Status Save(const Config& cfg);

// Removes the "kelvast-cli" folder and everything in it.
Status Cleanup();

// The file content Save writes for cfg.
std::string encodeConfig(const Config& cfg);

}  // namespace kelvast::store
