/*
 * Runs the configuration store's path, load, save and cleanup functions, and the file reader of
 * os, against real files. The fixture gives each test its own temporary folder and points the
 * environment variables at it, so the user's own configuration stays out of reach. Tests put raw
 * bytes on disk, call the store and read the bytes back, which keeps what is in the file apart
 * from what Load fills in memory. The environment is shared by the whole process, so a test that
 * changes HOME has to put it back.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console.h"
#include "os/files.h"
#include "process_env.h"
#include "small_stack.h"
#include "store/config.h"

namespace kelvast::store {
namespace {

namespace fs = std::filesystem;
using testutil::setEnvironment;

// On Windows the folder of the tests is always chosen with KELVAST_CONFIG_HOME (the user's own,
// AppData, has tests of its own); the rules of XDG_CONFIG_HOME, HOME and file modes are POSIX's.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << why
#else
// A void expression, so that the macro followed by a semicolon is a statement here too. On Windows
// the skip happens at run time and the rest of the test is still compiled, which is why bodies
// with POSIX calls also need an #ifndef.
#define SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif

// Points the configuration folder at a fresh temporary directory for each test.
class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps runs side by side apart, and the test's name does the same for tests
    // within one run.
    root_ = fs::temp_directory_path() /
            ("kelvast-config-test-" + std::to_string(testutil::processId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process IDs come round again, so a run that died before TearDown may have left files under
    // this very name.
    fs::remove_all(root_);
    fs::create_directories(root_);
    setEnvironment("KELVAST_API_ENVIRONMENT", std::nullopt);
#ifdef _WIN32
    setEnvironment("KELVAST_CONFIG_HOME", root_.string());
#else
    setEnvironment("XDG_CONFIG_HOME", root_.string());
    // An absolute KELVAST_CONFIG_HOME wins over XDG_CONFIG_HOME; one left from the caller's shell
    // would send the tests to a real folder.
    setEnvironment("KELVAST_CONFIG_HOME", std::nullopt);
#endif
  }
  void TearDown() override {
    setEnvironment("KELVAST_API_ENVIRONMENT", std::nullopt);
    setEnvironment("KELVAST_CONFIG_HOME", std::nullopt);
    fs::remove_all(root_);
  }
  // Spelled out here and not taken from ConfigPath, so the tests check the store's choice
  // independently.
  fs::path file() const {
    return root_ / "kelvast-cli" / "config.json";
  }
  // Creates the folder first, since SetUp makes only root_. Binary mode keeps Windows from
  // changing line ends, as tests compare exact bytes.
  void writeFile(const std::string& content) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << content;
  }
  // A missing file reads as an empty string, just like an empty one; where the difference matters,
  // check fs::exists.
  std::string readFile() {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path root_;
};

TEST_F(ConfigStore, PathIsUnderTheConfigFolder) {
  SKIP_ON_WINDOWS("XDG_CONFIG_HOME is a POSIX folder");
  // The trailing slashes must not show in the result, which is compared as text and not as a path.
  setEnvironment("XDG_CONFIG_HOME", root_.string() + "//");
  auto p = ConfigPath();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, file().string());
}

// Which folder the file lives in, from the three variables that may name it.
TEST_F(ConfigStore, ConfigFolderFromTheEnvironment) {
  SKIP_ON_WINDOWS("XDG_CONFIG_HOME and HOME are POSIX's");
  const std::string root = root_.string();
  const std::string missing = "neither $XDG_CONFIG_HOME nor $HOME are defined";
  // The first variable that holds an absolute path wins, in the order of the members; HOME gets
  // .config added. Empty and relative values are passed over as if unset: "own", "/x", "/h" gives
  // the folder under /x, and "", "relative", "/h" the one under /h/.config. With no absolute path
  // left the result is the error. C:\own is relative by POSIX rules.
  struct Case {
    const char* own;   // KELVAST_CONFIG_HOME
    const char* xdg;   // XDG_CONFIG_HOME
    const char* home;  // HOME
    std::string want;  // the file, or the error
  } cases[] = {
      {nullptr, "/x", "/h", "/x/kelvast-cli/config.json"},
      {nullptr, nullptr, "/h", "/h/.config/kelvast-cli/config.json"},
      {nullptr, "", "/h", "/h/.config/kelvast-cli/config.json"},
      {nullptr, "relative/dir", "/h", "/h/.config/kelvast-cli/config.json"},
      {nullptr, "relative/dir", "relative", missing},
      {nullptr, "relative/dir", "", missing},
      {nullptr, nullptr, nullptr, missing},
      {nullptr, "", "", missing},
      {"/own", "/x", "/h", "/own/kelvast-cli/config.json"},
      {"/own/", nullptr, nullptr, "/own/kelvast-cli/config.json"},
      {"own", "/x", "/h", "/x/kelvast-cli/config.json"},
      {"", "relative", "/h", "/h/.config/kelvast-cli/config.json"},
      {"C:\\own", nullptr, nullptr, missing},
  };
  // A null pointer unsets the variable, while "" sets it to an empty value; the table tests both.
  auto set = [](const char* name, const char* value) {
    setEnvironment(name, value ? std::optional<std::string>(value) : std::nullopt);
  };
  const char* savedHome = std::getenv("HOME");
  // Copied because the pointer from getenv may no longer be valid once the loop changes HOME.
  // Afterwards savedHome serves only to tell unset from empty.
  const std::string home = savedHome ? savedHome : "";
  for (const Case& c : cases) {
    set("KELVAST_CONFIG_HOME", c.own);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    auto p = ConfigPath();
    std::string got = p ? *p : p.error().message;
    EXPECT_EQ(got, c.want) << (c.own ? c.own : "-") << " " << (c.xdg ? c.xdg : "-") << " "
                           << (c.home ? c.home : "-");
  }
  setEnvironment("KELVAST_CONFIG_HOME", std::nullopt);
  set("HOME", savedHome ? home.c_str() : nullptr);
}

TEST_F(ConfigStore, ChosenConfigFolderIsUsedAndCleanedUpAlone) {
  SKIP_ON_WINDOWS("the folder it must leave alone is XDG's");
  const fs::path own = root_ / "own";
  setEnvironment("KELVAST_CONFIG_HOME", own.string());
  ASSERT_TRUE(Save(Config{"t", "https://x.test/", "", ""}));
  EXPECT_TRUE(fs::is_regular_file(own / "kelvast-cli" / "config.json"));
  // file() lies under XDG_CONFIG_HOME, which is still set, so this shows that only the chosen
  // folder was written.
  EXPECT_FALSE(fs::exists(file()));
  auto back = Load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Token, "t");

  // A neighbour of the kelvast-cli folder: cleanup may remove that folder but not the one the user
  // chose to hold it.
  std::ofstream(own / "beside") << "x";
  writeFile("{}");  // the XDG folder's file, which cleanup must leave alone
  ASSERT_TRUE(Cleanup());
  setEnvironment("KELVAST_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(fs::exists(own / "kelvast-cli"));
  EXPECT_TRUE(fs::exists(own / "beside"));
  EXPECT_EQ(readFile(), "{}");
}

TEST_F(ConfigStore, MissingFileGivesDefaultsAndCreatesNothing) {
  // Only unset, empty and exactly "production" give the production address. Any other value means
  // staging, even "Production" or one with a leading space.
  struct Case {
    const char* env;
    const char* want;
  } cases[] = {
      {nullptr, kProductionBaseURL},      {"", kProductionBaseURL},
      {"production", kProductionBaseURL}, {"staging", kStagingBaseURL},
      {"Production", kStagingBaseURL},    {" production", kStagingBaseURL},
  };
  for (const auto& c : cases) {
    setEnvironment("KELVAST_API_ENVIRONMENT",
                   c.env ? std::optional<std::string>(c.env) : std::nullopt);
    auto cfg = Load();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->APIBase, c.want) << (c.env ? c.env : "(unset)");
    EXPECT_TRUE(cfg->Token.empty());
  }
  // Looks for the folder and not just the file, since loading must not create either.
  EXPECT_FALSE(fs::exists(file().parent_path()));
}

TEST_F(ConfigStore, SaveWritesTheExactFormatWithPrivatePermissions) {
  Config cfg{"t<k>&", "https://x.test/", "w1", "dev \"env\""};
  ASSERT_TRUE(Save(cfg));
  EXPECT_EQ(readFile(),
            "{\n  \"token\": \"t\\u003ck\\u003e\\u0026\",\n  \"apiBase\": \"https://x.test/\",\n"
            "  \"lastWorkspaceId\": \"w1\",\n  \"lastEnvironment\": \"dev \\\"env\\\"\"\n}");
#ifndef _WIN32
  // A new file is 0600 and its folder 0700, so other users cannot read the token.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif

  auto back = Load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Token, cfg.Token);
  EXPECT_EQ(back->LastEnvironment, cfg.LastEnvironment);
}

TEST_F(ConfigStore, SaveKeepsPermissionsOfAnExistingFileAndDropsUnknownKeys) {
  SKIP_ON_WINDOWS("file modes are POSIX's");
#ifndef _WIN32
  // Token and APIBASE are not spelled as Save writes them, so loading has to match member names
  // without regard to case.
  writeFile(R"({"Token":"a","APIBASE":"https://b.test/","extra":[1,2]})");
  ::chmod(file().c_str(), 0640);
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Token, "a");
  EXPECT_EQ(cfg->APIBase, "https://b.test/");
  ASSERT_TRUE(Save(*cfg));
  EXPECT_EQ(readFile().find("extra"), std::string::npos);
  // Still the 0640 set above, where a new file would get 0600: a save keeps the mode the user
  // gave.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

TEST_F(ConfigStore, EmptyBaseAddressIsFilledInMemoryOnly) {
  // A JSON null is accepted as a configuration with nothing set, unlike the array and the empty
  // file of the next test.
  writeFile("null");
  setEnvironment("KELVAST_API_ENVIRONMENT", "staging");
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->APIBase, kStagingBaseURL);
  EXPECT_EQ(readFile(), "null");
}

TEST_F(ConfigStore, UndecodableFilesFailAndStayUntouched) {
  // In turn: an empty file, a byte order mark, an array, a token of the wrong type, an unclosed
  // object, and text after a complete object.
  const char* cases[] = {"", "\xEF\xBB\xBF{}", "[]", R"({"token":5})", "{", R"({"token":"a"} x)"};
  for (const char* c : cases) {
    writeFile(c);
    auto cfg = Load();
    EXPECT_FALSE(cfg) << c;
    EXPECT_EQ(readFile(), c);
  }
}

TEST_F(ConfigStore, AnUndecodableFileIsNamedWithWhatToDo) {
  struct Case {
    const char* content;
    std::string reason;
  } cases[] = {
      {"{x", "invalid JSON: expected a member name at offset 1"},
      {"[]", "cannot decode JSON value: expected an object, found an array"},
      {R"({"token":5})", R"(cannot decode JSON member "token": expected a string, found a number)"},
  };
  for (const Case& c : cases) {
    writeFile(c.content);
    auto cfg = Load();
    ASSERT_FALSE(cfg) << c.content;
    EXPECT_EQ(cfg.error().message,
              file().string() + ": " + c.reason + " (repair or delete the file)");
    EXPECT_EQ(cfg.error().kind, ErrorKind::File);
  }
}

TEST_F(ConfigStore, UnreadableFileIsAnError) {
  fs::create_directories(file());  // a folder where the file should be
  auto cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_NE(cfg.error().message.find(file().string()), std::string::npos) << cfg.error().message;
  // Saving must fail as well, not put a file in the folder's place.
  EXPECT_FALSE(Save(Config{}));
}

TEST_F(ConfigStore, CleanupRemovesTheFolderAndToleratesItsAbsence) {
  ASSERT_TRUE(Cleanup());
  writeFile("{}");
  // A file the store did not write goes too, since cleanup removes the whole folder.
  std::ofstream(file().parent_path() / "other") << "x";
  ASSERT_TRUE(Cleanup());
  EXPECT_FALSE(fs::exists(file().parent_path()));
  EXPECT_TRUE(fs::exists(root_));
}

// Telling the user is the command layer's job: loading a staging address and cleaning up only
// report what they found and did.
TEST_F(ConfigStore, LoadingAndCleaningUpPrintNothing) {
  writeFile(R"({"apiBase": "https://api.staging.kelvast.dev/"})");
  testing::internal::CaptureStdout();
  bool staging = false;
  auto cfg = Load(&staging);
  auto removed = Cleanup();
  // Console output may still be buffered; without this flush before the capture ends, a stray
  // message would go unseen.
  ASSERT_TRUE(console::flush());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(cfg && staging);
  EXPECT_TRUE(removed);
  // Without a file, staging chosen by the environment is not worth a warning.
  setEnvironment("KELVAST_API_ENVIRONMENT", "staging");
  // The flag is still true from the first load, so the check below also proves that Load sets it
  // to false.
  ASSERT_TRUE(Load(&staging));
  EXPECT_FALSE(staging);
}

TEST_F(ConfigStore, ReadingAFileStopsPastItsLimit) {
  SKIP_ON_WINDOWS("reads /dev/zero and a pipe's /dev/fd name");
#ifndef _WIN32
  // Eleven bytes: a limit of 11 accepts them and 10 does not, so the limit itself is still
  // allowed.
  writeFile("0123456789a");
  const std::string path = file().string();
  const std::string folder = file().parent_path().string();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Three bytes fit in the pipe's buffer, so the write does not block with no reader yet. Closing
  // the write end then lets a reader reach the end of the data.
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  ::close(fds[1]);
  const std::string pipe = "/dev/fd/" + std::to_string(fds[0]);
  // /dev/zero never ends and a pipe has no size to ask for beforehand, so the limit has to hold
  // while reading. The pipe's 3 bytes are over its limit of 2.
  struct Case {
    std::string path;
    size_t limit;
    std::string want;  // the content, or the error
  } cases[] = {
      {path, 11, "0123456789a"},
      {path, 10, "read " + path + ": file too large (more than 10 bytes)"},
      {"/dev/zero", size_t{1} << 20, "read /dev/zero: file too large (more than 1 MB)"},
      {folder, 100, "read " + folder + ": is a directory"},
      {pipe, 2, "read " + pipe + ": file too large (more than 2 bytes)"},
  };
  for (const Case& c : cases) {
    auto got = os::readFile(c.path, nullptr, c.limit);
    EXPECT_EQ(got ? *got : got.error().message, c.want) << c.path;
  }
  ::close(fds[0]);
#endif
}

TEST_F(ConfigStore, ReadingOnlyARegularFile) {
  SKIP_ON_WINDOWS("reads devices and a pipe's /dev/fd name");
#ifndef _WIN32
  writeFile("{}");
  const std::string path = file().string();
  const std::string folder = file().parent_path().string();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "{}", 2), 2);
  ::close(fds[1]);
  const std::string pipe = "/dev/fd/" + std::to_string(fds[0]);
  struct Case {
    std::string path;
    std::string want;  // the content, or the error
  } cases[] = {
      {path, "{}"},
      {"/dev/null", "read /dev/null: not a regular file"},
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {pipe, "read " + pipe + ": not a regular file"},
      {folder, "read " + folder + ": is a directory"},
  };
  for (const Case& c : cases) {
    // All contents here are under 100 bytes or have no end, and the errors name the kind of file,
    // not the size: the kind is checked before the limit matters.
    auto got = os::readFile(c.path, nullptr, 100, os::FileKind::Regular);
    EXPECT_EQ(got ? *got : got.error().message, c.want) << c.path;
  }
  // Refused unread: what was in the pipe is still there for whoever reads it next.
  char left[3] = {};
  // Both bytes are still there. Had they been taken, the closed write end would make this return 0
  // and not hang.
  EXPECT_EQ(::read(fds[0], left, sizeof left), 2);
  ::close(fds[0]);
#endif
}

// Another save's temporary file may be about to be renamed into place: a save never touches it,
// even when it has the name this process would once have chosen (two containers' saves are
// often both process 1).
TEST_F(ConfigStore, SaveLeavesAnotherSavesTemporaryFileAlone) {
  writeFile("{}");
  const fs::path other =
      file().parent_path() / ("config.json.tmp-" + std::to_string(testutil::processId()));
  std::ofstream(other, std::ios::binary) << "another save";
  ASSERT_TRUE(Save(Config{"t", "https://x.test/", "", ""}));
  // The save has to succeed as well as spare the other file, so it must have got by without that
  // name.
  auto back = Load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Token, "t");
  std::ifstream in(other, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "another save");
}

TEST_F(ConfigStore, SaveRemovesTemporaryFilesOlderThanTenMinutesOnly) {
  writeFile("{}");
  const fs::path folder = file().parent_path();
  const std::string pid = std::to_string(testutil::processId());
  // 9 and 11 minutes lie on either side of the limit. Age alone is not enough: the name must start
  // with "config.json.tmp-", so other.json.tmp-1 and config.json.tmp stay although a day old.
  struct Case {
    std::string name;
    int minutes;  // since the last change
    bool kept;
  } cases[] = {
      {"config.json.tmp-" + pid, 0, true},          {"config.json.tmp-0123456789abcdef", 9, true},
      {"config.json.tmp-" + pid + "-1", 11, false}, {"config.json.tmp-fedcba9876543210", 11, false},
      {"config.json.tmp-1", 24 * 60, false},        {"other.json.tmp-1", 24 * 60, true},
      {"config.json.tmp", 24 * 60, true},
  };
  const auto now = fs::file_time_type::clock::now();
  for (const Case& c : cases) {
    std::ofstream(folder / c.name, std::ios::binary) << "{}";
    // Set after the stream has closed at the end of its statement, as writing would make the file
    // new again.
    fs::last_write_time(folder / c.name, now - std::chrono::minutes(c.minutes));
  }
  fs::create_directory(folder / "config.json.tmp-folder");
  // Windows may refuse to date a folder (it takes a handle opened for backup); a fresh folder is
  // kept all the same.
  std::error_code undated;
  fs::last_write_time(folder / "config.json.tmp-folder", now - std::chrono::hours(24), undated);
  ASSERT_TRUE(Save(Config{}));
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
  // Its name matches and, where dating worked, it is a day old, yet the sweep takes files only.
  EXPECT_TRUE(fs::is_directory(folder / "config.json.tmp-folder"));
}

// Every command reads the configuration first, so a caller's small stack limit must leave room
// for that read.
TEST_F(ConfigStore, ReadingAFileNeedsLittleStack) {
  // 200000 bytes against a stack of 32 << 10, or 32768, so the content can't pass through a stack
  // buffer of its own size.
  const std::string content(200000, 'x');
  writeFile(content);
  const std::string path = file().string();
  EXPECT_TRUE(test_support::succeedsOnSmallStack(32 << 10, [&] {
    auto got = os::readFile(path);
    return got && *got == content;
  }));
}

}  // namespace
}  // namespace kelvast::store
