// The configuration file, as any program or person may have left it. Loading must fail exactly
// when decoding the text fails, with the same message; a loaded record saved and loaded again
// must come back unchanged, the saved file holding exactly the documented encoding.
//
// The file lives in a private folder on a memory file system where there is one, so that the
// synchronised writes of saving cost no disk time.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.h"
#include "json/codec.h"
#include "os/files.h"
#include "store/config.h"

using namespace kelvast;

namespace {

std::string folder;
std::string configFile;

void removeFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

bool sameConfig(const store::Config& a, const store::Config& b) {
  return a.Token == b.Token && a.APIBase == b.APIBase && a.LastWorkspaceID == b.LastWorkspaceID &&
         a.LastEnvironment == b.LastEnvironment;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/kelvast-fuzz-config-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  folder = pattern;
  std::atexit(removeFolder);
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  ::unsetenv(store::kAPIEnvironmentVariable);
  auto path = store::ConfigPath();
  if (!path) std::abort();
  configFile = *path;
  std::filesystem::create_directories(std::filesystem::path(configFile).parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::asText(data, size);
  if (!os::replaceFile(configFile, text)) std::abort();

  auto decoded = json::decode<store::Config>(text);
  auto loaded = store::Load();
  FUZZ_CHECK(decoded.has_value() == loaded.has_value());
  if (!decoded) {
    // The reader's reason, with the file named and what to do about it.
    FUZZ_CHECK_EQ(loaded.error().message,
                  configFile + ": " + decoded.error().message + " (repair or delete the file)");
    return 0;
  }
  if (decoded->APIBase.empty()) decoded->APIBase = store::kProductionBaseURL;
  FUZZ_CHECK(sameConfig(*decoded, *loaded));

  FUZZ_CHECK(store::Save(*loaded).has_value());
  auto written = os::readFile(configFile);
  FUZZ_CHECK(written.has_value());
  FUZZ_CHECK_EQ(*written, store::encodeConfig(*loaded));
  FUZZ_CHECK(!written->ends_with('\n'));
  struct stat st;
  FUZZ_CHECK(::stat(configFile.c_str(), &st) == 0 && (st.st_mode & 077) == 0);

  auto reloaded = store::Load();
  FUZZ_CHECK(reloaded.has_value());
  FUZZ_CHECK(sameConfig(*reloaded, *loaded));
  FUZZ_CHECK_EQ(store::encodeConfig(*reloaded), *written);
  return 0;
}
