// Paths as the platform seam sees them: the rules of either platform, whichever this one is.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "os/paths.h"

namespace kelvast::os {
namespace {

TEST(PathRules, AbsolutePathsOfEachPlatform) {
  struct Case {
    const char* path;
    bool posix;
    bool windows;
  } cases[] = {
      {"/home/ada", true, false},
      {"", false, false},
      {"relative/dir", false, false},
      {"./x", false, false},
      {"~/x", false, false},
      {"C:\\Users\\Zo\xC3\xAB", false, true},
      {"z:/tmp/x", false, true},
      {"C:", false, false},
      {"C:relative", false, false},
      {"\\tmp\\x", false, false},
      {"\\\\server\\share\\x", false, true},
      {"//server/share", true, true},
      {"\\\\?\\C:\\x", false, true},
      {"1:\\x", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAbsolutePath(c.path, PathStyle::Posix), c.posix) << c.path;
    EXPECT_EQ(isAbsolutePath(c.path, PathStyle::Windows), c.windows) << c.path;
  }
}

// A Windows path must give its file's name on Windows, and stays one name elsewhere, where "\\"
// and ":" may be part of a name.
TEST(PathRules, BaseNameAfterTheNativeSeparators) {
  struct Case {
    const char* path;
    const char* posix;
    const char* windows;
  } cases[] = {
      {"C:\\Users\\Zo\xC3\xAB\\col.json", "C:\\Users\\Zo\xC3\xAB\\col.json", "col.json"},
      {"Z:/tmp/x/col.json", "col.json", "col.json"},
      {"dir\\sub/col.json", "col.json", "col.json"},
      {"sub/dir\\col.json", "dir\\col.json", "col.json"},
      {"C:col.json", "C:col.json", "col.json"},
      {"/home/ada/col.json", "col.json", "col.json"},
      {"col.json", "col.json", "col.json"},
      {"dir/", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(baseName(c.path), nativePathStyle() == PathStyle::Windows ? c.windows : c.posix)
        << c.path;
  }
}

// Joining normalises as written, and on Windows leaves every separator a backslash.
TEST(PathRules, JoiningAndTheParentFolder) {
  auto native = [](std::string path) {
    if (nativePathStyle() == PathStyle::Windows) std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  };
  const std::string joined =
      joinPath("/home/Zo\xC3\xAB/./cfg/../.config", {"kelvast-cli", "config.json"});
  EXPECT_EQ(joined, native("/home/Zo\xC3\xAB/.config/kelvast-cli/config.json"));
  EXPECT_EQ(parentFolder(joined), native("/home/Zo\xC3\xAB/.config/kelvast-cli"));
}

}  // namespace
}  // namespace kelvast::os
