#include "store/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "console.h"
#include "json/codec.h"
#include "store/platform.h"

namespace kelvast::store {
namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

enum class ReadOutcome { Ok, Missing, Failed };

// Reads the whole file; distinguishes a missing file from every other failure.
ReadOutcome readWholeFile(const std::string& path, std::string& content, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    error = "open " + path + ": " + lowerFirst(std::strerror(errno));
    return ReadOutcome::Failed;
  }
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "read " + path + ": " + lowerFirst(std::strerror(errno));
      ::close(fd);
      return ReadOutcome::Failed;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Ok;
}

}  // namespace

Result<std::string> ConfigPath() {
  auto base = platform::userConfigDir();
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
  std::string content, error;
  switch (readWholeFile(*path, content, error)) {
    case ReadOutcome::Missing:
      return DefaultConfig();
    case ReadOutcome::Failed:
      return fail(error);
    case ReadOutcome::Ok:
      break;
  }
  auto cfg = json::decode<Config>(content);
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
  if (ec) return fail("remove " + folder.string() + ": " + lowerFirst(ec.message()));
  console::out("Info: All Data Cleaned, Please Login Again.\n");
  return {};
}

}  // namespace kelvast::store
