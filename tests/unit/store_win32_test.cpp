// The configuration store on Windows: the folder from AppData, wide-character paths, bytes
// written exactly as on Linux.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "os/files.h"
#include "store/config.h"

namespace kelvast::store {
namespace {

namespace fs = std::filesystem;

// A path built from plain char would be read in the system's code page on Windows; char8_t marks
// the bytes as UTF-8.
fs::path fromUtf8(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

std::string toUtf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// An empty value removes the variable: that is how _wputenv_s treats it. The tests use L"" to
// unset.
void setEnv(const wchar_t* name, const std::wstring& value) {
  _wputenv_s(name, value.c_str());
}

// AppData points at a fresh folder whose name holds non-ASCII letters, as a user's would.
class WindowsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own name is part of the folder, so tests of this fixture do not share files.
    root_ = fs::temp_directory_path() /
            fromUtf8("kelvast-store-test-Zoë-日本-" +
                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // _wgetenv returns null for an unset variable, from which no wstring may be built; it is kept
    // as empty, and TearDown then removes the variable again.
    saved_ = _wgetenv(L"APPDATA") ? _wgetenv(L"APPDATA") : L"";
    setEnv(L"APPDATA", root_.wstring());
    // These two are cleared so that the caller's own settings do not reach the test.
    setEnv(L"KELVAST_CONFIG_HOME", L"");
    setEnv(L"KELVAST_API_ENVIRONMENT", L"");
  }
  void TearDown() override {
    setEnv(L"APPDATA", saved_);
    fs::remove_all(root_);
  }
  fs::path file() const { return root_ / "kelvast-cli" / "config.json"; }
  std::string readBytes() const {
    // Binary mode matters: text mode would turn "\r\n" into "\n" and hide a wrongly written line
    // end from the test.
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path root_;
  std::wstring saved_;
};

TEST_F(WindowsStore, ConfigPathIsUnderAppData) {
  auto p = ConfigPath();
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(*p, toUtf8(file()));
}

TEST_F(WindowsStore, EmptyAppDataIsTheSpecifiedError) {
  setEnv(L"APPDATA", L"");
  auto dir = os::userConfigDir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "%AppData% is not defined");
  // Load passes the folder's error on instead of returning an empty configuration.
  auto cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message, "%AppData% is not defined");
}

TEST_F(WindowsStore, SaveLoadAndCleanupUnderANonAsciiFolder) {
  Config cfg;
  cfg.Token = "tök";
  cfg.APIBase = "https://localhost:1/";
  ASSERT_TRUE(Save(cfg));
  ASSERT_TRUE(fs::exists(file()));
  // Line feeds only: the file is the same bytes on every platform.
  EXPECT_EQ(readBytes(),
            "{\n  \"token\": \"tök\",\n  \"apiBase\": \"https://localhost:1/\",\n"
            "  \"lastWorkspaceId\": \"\",\n  \"lastEnvironment\": \"\"\n}");

  auto loaded = Load();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->Token, "tök");

  ASSERT_TRUE(Cleanup());
  // The program's own folder goes as well as the file, but the AppData folder above it must stay.
  EXPECT_FALSE(fs::exists(file().parent_path()));
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(WindowsStore, ReplaceLeavesOnlyTheNewContent) {
  fs::create_directories(file().parent_path());
  std::string path = toUtf8(file());
  // The first content is the longer one, so writing over it without cutting the file would leave a
  // tail after "new".
  ASSERT_TRUE(os::replaceFile(path, "old content, longer than the new"));
  ASSERT_TRUE(os::replaceFile(path, "new"));
  EXPECT_EQ(readBytes(), "new");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left behind
}

TEST_F(WindowsStore, ReplacingAFolderFails) {
  // Makes a folder with the very name of the configuration file.
  fs::create_directories(file());
  auto r = os::replaceFile(toUtf8(file()), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + toUtf8(file()) + ": is a directory");
}

TEST_F(WindowsStore, ReadingTellsMissingFromOtherFailures) {
  bool missing = false;
  auto absent = os::readFile(toUtf8(root_ / "absent.json"), &missing);
  EXPECT_FALSE(absent);
  EXPECT_TRUE(missing);

  auto inAbsentFolder = os::readFile(toUtf8(root_ / "no" / "such.json"), &missing);
  EXPECT_FALSE(inAbsentFolder);
  EXPECT_TRUE(missing);

  // missing is still true from the call before, so the check below also shows that readFile sets
  // it back to false for other failures.
  auto folder = os::readFile(toUtf8(root_), &missing);
  ASSERT_FALSE(folder);
  EXPECT_FALSE(missing);
  EXPECT_EQ(folder.error().message, "read " + toUtf8(root_) + ": is a directory");
}

TEST_F(WindowsStore, ReadingOnlyARegularFileRefusesADevice) {
  fs::create_directories(file().parent_path());
  ASSERT_TRUE(os::replaceFile(toUtf8(file()), "{}"));
  auto regular = os::readFile(toUtf8(file()), nullptr, 100, os::FileKind::Regular);
  // Compares the content or, on failure, the error text, so a failing run prints the reason.
  EXPECT_EQ(regular ? *regular : regular.error().message, "{}");
  auto device = os::readFile("NUL", nullptr, 100, os::FileKind::Regular);
  EXPECT_EQ(device ? *device : device.error().message, "read NUL: not a regular file");
  // Without the Regular kind the null device is read like a file and ends at once, giving an empty
  // text.
  auto anyKind = os::readFile("NUL", nullptr, 100);
  EXPECT_EQ(anyKind ? *anyKind : anyKind.error().message, "");
}

TEST_F(WindowsStore, CreatesEveryMissingLevel) {
  fs::path deep = root_ / fromUtf8("ä") / "b" / "c";
  ASSERT_TRUE(os::createPrivateDirs(toUtf8(deep)));
  EXPECT_TRUE(fs::is_directory(deep));
  ASSERT_TRUE(os::createPrivateDirs(toUtf8(deep)));  // existing: unchanged, no error
  // The temporary stream closes at the end of this statement, so the file exists before the next
  // call meets it.
  std::ofstream(root_ / "plain") << "x";
  auto r = os::createPrivateDirs(toUtf8(root_ / "plain"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "mkdir " + toUtf8(root_ / "plain") + ": not a directory");
}

TEST_F(WindowsStore, EnvironmentValuesArriveAsUtf8) {
  // The same characters as in the UTF-8 literal below, given as UTF-16 code units.
  setEnv(L"KELVAST_TEST_VALUE", L"Zo\u00eb \u65e5\u672c");
  EXPECT_EQ(os::environmentValue("KELVAST_TEST_VALUE"), "Zoë 日本");
  // An unset variable is told apart from a value: it gives nullopt, not an empty string.
  EXPECT_EQ(os::environmentValue("KELVAST_TEST_NOT_SET"), std::nullopt);
}

}  // namespace
}  // namespace kelvast::store
