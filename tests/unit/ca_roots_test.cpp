// The lookup of the system's roots, on fake file-system trees of the distributions' layouts.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/http.h"
#include "os/ca_roots.h"
#include "target_server.h"

namespace kelvast::net {
namespace {

namespace fs = std::filesystem;

// One entry of a fake file-system tree: a file, a symbolic link or a folder.
struct Entry {
  // Starts with "/" and is taken as a path below the fake root.
  std::string path;
  std::string linkTo;  // as written, except that "@/..." is rooted at the tree
  // Tells an empty folder from a file; make looks at it before linkTo.
  bool folder;
};
Entry file(std::string path) {
  return {std::move(path), {}, false};
}
Entry link(std::string path, std::string to) {
  return {std::move(path), std::move(to), false};
}
Entry folder(std::string path) {
  return {std::move(path), {}, true};
}

// Gives each test an empty tree of its own in the temporary folder, to stand in for "/". Tests
// fill it with make, hand root_ to the lookup, and compare the answer with paths built by at.
class RootLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs and different tests from sharing a
    // tree.
    root_ = fs::temp_directory_path() /
            ("kelvast-roots-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void make(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      // Joined as strings, because the path operator "/" would drop root_ when its right side is
      // absolute.
      fs::path p = root_.string() + e.path;
      fs::create_directories(p.parent_path());
      if (e.folder) {
        fs::create_directories(p);
      } else if (!e.linkTo.empty()) {
        // Cutting only the "@" keeps the slash: "@/usr/a.crt" becomes the root followed by
        // "/usr/a.crt". Other targets are stored unchanged, so "a.pem" resolves beside the link
        // itself.
        std::string target =
            e.linkTo.starts_with("@/") ? root_.string() + e.linkTo.substr(1) : e.linkTo;
        // The target need not exist, which lets a case build dangling links.
        fs::create_symlink(target, p);
      } else {
        // Only the opening line of a PEM block is written; these cases check which path is chosen,
        // not whether certificates load.
        std::ofstream(p) << "-----BEGIN CERTIFICATE-----\n";
      }
    }
  }
  std::string at(const std::string& path) const { return root_.string() + path; }

  fs::path root_;
};

// At most one of file and dir is expected per case. A folder counts only if it holds a usable
// hashed name, such as "5ad8a5d6.0": eight lower-case hex digits, a dot and a number. Otherwise
// the first bundle in the lookup's order is taken.
TEST_F(RootLookup, SystemLayouts) {
  struct Case {
    const char* name;
    std::vector<Entry> tree;
    std::string file;  // expected, below the fake root; empty for none
    std::string dir;
  };
  const std::vector<Case> cases = {
      {"Debian: hashed links beside the bundle; the folder wins",
       {file("/usr/share/ca-certificates/a.crt"),
        link("/etc/ssl/certs/a.pem", "@/usr/share/ca-certificates/a.crt"),
        link("/etc/ssl/certs/5ad8a5d6.0", "a.pem"), file("/etc/ssl/certs/ca-certificates.crt")},
       "",
       "/etc/ssl/certs"},
      {"Fedora: /etc/ssl/certs is a link to a folder without hashed names",
       {file("/etc/pki/tls/certs/ca-bundle.crt"), file("/etc/pki/tls/certs/ca-bundle.trust.crt"),
        link("/etc/ssl/certs", "../pki/tls/certs")},
       "/etc/pki/tls/certs/ca-bundle.crt",
       ""},
      {"RHEL's extracted store only",
       {file("/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem")},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
       ""},
      {"openSUSE bundle",
       {file("/etc/ssl/ca-bundle.pem"), folder("/etc/ssl/certs")},
       "/etc/ssl/ca-bundle.pem",
       ""},
      {"a single cert.pem", {file("/etc/ssl/cert.pem")}, "/etc/ssl/cert.pem", ""},
      {"the list's order decides between two bundles",
       {file("/etc/ssl/cert.pem"), file("/etc/pki/tls/cacert.pem")},
       "/etc/pki/tls/cacert.pem",
       ""},
      {"hashed links that lead nowhere are no folder of roots",
       {link("/etc/ssl/certs/5ad8a5d6.0", "/nonexistent/a.pem"),
        file("/etc/ssl/certs/ca-certificates.crt")},
       "/etc/ssl/certs/ca-certificates.crt",
       ""},
      {"names that only look hashed",
       {file("/etc/ssl/certs/5ad8a5d6.r0"), file("/etc/ssl/certs/5AD8A5D6.0"),
        file("/etc/ssl/certs/5ad8a5d.0"), file("/etc/ssl/certs/5ad8a5d6."),
        file("/etc/ssl/cert.pem")},
       "/etc/ssl/cert.pem",
       ""},
      {"a folder where a bundle would be is skipped",
       {folder("/etc/ssl/certs/ca-certificates.crt"), file("/etc/ssl/cert.pem")},
       "/etc/ssl/cert.pem",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the tree is emptied before each; a leftover bundle could
    // otherwise answer for the next layout.
    fs::remove_all(root_);
    fs::create_directories(root_);
    make(c.tree);
    // The two empty arguments stand for SSL_CERT_FILE and SSL_CERT_DIR not being set.
    auto found = os::findRootSource("", "", root_.string());
    ASSERT_TRUE(found.has_value()) << found.error().message;
    // An empty expectation is compared as such, because at("") would give the root's own path.
    EXPECT_EQ(found->file, c.file.empty() ? "" : at(c.file));
    EXPECT_EQ(found->dir, c.dir.empty() ? "" : at(c.dir));
  }
}

TEST_F(RootLookup, VariablesReplaceTheSystemRoots) {
  // The tree offers a hashed name of its own, so a lookup that ignored the arguments would give a
  // different answer.
  make({file("/etc/ssl/certs/5ad8a5d6.0")});
  struct Case {
    std::string certFile, certDir;
  };
  // Taken as given, even when they name nothing: the user asked for exactly these.
  for (const Case& c : std::vector<Case>{{"/mine/ca.pem", ""},
                                         {"", "/mine/hashed"},
                                         {"/mine/ca.pem", "/mine/hashed"},
                                         {"/missing.pem", ""}}) {
    auto found = os::findRootSource(c.certFile, c.certDir, root_.string());
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(found->file, c.certFile);
    // Together with the check above this shows that a value left empty is not filled in from the
    // system.
    EXPECT_EQ(found->dir, c.certDir);
  }
}

TEST_F(RootLookup, NoRootsNamesWhatWasLookedForAndTheWayOut) {
  // The certificate folder exists but is empty, and the only PEM file lies where the lookup must
  // not search.
  make({folder("/etc/ssl/certs"), file("/etc/ssl/private/key.pem")});
  auto found = os::findRootSource("", "", root_.string());
  ASSERT_FALSE(found.has_value());
  const std::string& message = found.error().message;
  EXPECT_TRUE(message.starts_with("no trusted root certificates found: ")) << message;
  for (const char* path :
       {"/etc/ssl/certs", "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem",
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem"}) {
    // The paths are expected with the fake root in front, as the places that were really tried.
    EXPECT_NE(message.find(at(path)), std::string::npos) << path << " in " << message;
  }
  EXPECT_NE(message.find("set SSL_CERT_FILE"), std::string::npos) << message;
}

// A bundle is read on the first TLS exchange of the process and then kept: a second handle (as
// a local run has beside the service's) does not parse it again.
TEST(TrustedRoots, ReadOncePerProcess) {
  // Plain TEST cases have no fixture, so this one makes its own folder and removes it itself.
  fs::path dir = fs::temp_directory_path() / ("kelvast-roots-once-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // Creates two unrelated authorities with the Python helper: "ca", whose certificate and key the
  // server uses below, and "other", which did not sign them.
  std::string make =
      "python3 -c \"import sys; sys.path.insert(0, sys.argv[1]); import testca; "
      "testca.make_ca(sys.argv[2] + '/ca'); "
      "testca.make_ca(sys.argv[2] + '/other', name='unrelated CA')\" '" +
      testutil::kServiceDir + "' '" + dir.string() + "'";
  // Everything after this needs the generated files, so a failing helper ends the test at once.
  ASSERT_EQ(std::system(make.c_str()), 0);
  testutil::TargetProcess server;
  ASSERT_TRUE(
      server.start({"--tls", (dir / "ca/server.pem").string(), (dir / "ca/server.key").string()}));
  // A separate copy, so it can be overwritten later without touching the authority's own files.
  fs::path bundle = dir / "bundle.pem";
  fs::copy_file(dir / "ca/ca.pem", bundle);
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");

  Request request;
  request.method = "GET";
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/secure";
  Options options;
  // Bounds each exchange, so a server that hangs fails the test instead of blocking it.
  options.totalTimeout = std::chrono::seconds(10);
  // Each send uses a new client, so whatever carries over to the second must be held by the
  // process and not by the client.
  auto first = Client(options).send(request);
  // The file now names another CA; only a second read would notice.
  fs::copy_file(dir / "other/ca.pem", bundle, fs::copy_options::overwrite_existing);
  // Succeeds only with the roots read earlier: the file now holds the unrelated authority, which
  // would not verify this server.
  auto second = Client(options).send(request);

  ::unsetenv("SSL_CERT_FILE");
  // Cleanup comes before the assertions, because a failing ASSERT returns at once and would leave
  // the folder behind.
  server.stop();
  fs::remove_all(dir);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  // The body shows that the second exchange reached the server and was answered in full.
  EXPECT_EQ(second->body, "ok");
}

}  // namespace
}  // namespace kelvast::net

#endif  // _WIN32
