/*
 * Supplies environment lookup, private folder creation and whole-file reading and replacement on
 * POSIX calls. Failures come back as error values naming the operation, the path and the errno
 * text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "store/platform.h"

namespace kelvast::store::platform {
namespace {

std::string errnoText(int err) {
  return errorCause(std::strerror(err));
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::optional<std::string> environmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::string> userConfigDir() {
  std::string xdg = envValue("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    if (xdg[0] != '/') return fail("path in $XDG_CONFIG_HOME is relative");
    return xdg;
  }
  std::string home = envValue("HOME");
  if (home.empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return home + "/.config";
}

// For "/a/b" the loop creates "/a" at pos 2 and "/a/b" at pos 4, where pos equals the size and no
// slash is needed.
Status createPrivateDirs(const std::string& folder) {
  // Walk down from the root so each missing level is created owner-only.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string prefix = folder.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("mkdir " + prefix + ": " + errnoText(errno));
    }
  }
  // EEXIST is also what mkdir gives for a regular file, so the final path is checked to really be
  // a folder.
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return fail("stat " + folder + ": " + errnoText(errno));
  if (!S_ISDIR(st.st_mode)) return fail("mkdir " + folder + ": not a directory");
  return {};
}

// A caller that passes missing can tell an absent file from other failures: both return an error,
// but only ENOENT sets the flag.
Result<std::string> readFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (missing && errno == ENOENT) *missing = true;
    return fail("open " + path + ": " + errnoText(errno));
  }
  std::string content;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail("read " + path + ": " + errnoText(err));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// Writes a temporary file and renames it over the target, so a reader sees either the old content
// or the new, never a partly written file.
Status replaceFile(const std::string& path, std::string_view content) {
  mode_t mode = 0600;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("open " + path + ": is a directory");
    // An existing file keeps its permission bits; 0600 applies only to a new one.
    mode = st.st_mode & 07777;
  }
  // The temporary file sits in the target's folder because rename cannot cross file systems.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail("open " + path + ": " + errnoText(errno));
  // Takes the error number as an argument, so the close and unlink here cannot change what is
  // reported.
  auto abandon = [&](const std::string& what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(what + " " + path + ": " + errnoText(err));
  };
  if (::fchmod(fd, mode) != 0) return abandon("chmod", errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    // A write may accept fewer bytes than asked; the next round continues after them.
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the new name does not get ahead of its content.
  if (::fsync(fd) != 0) return abandon("write", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("write " + path + ": " + errnoText(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("rename " + path + ": " + errnoText(err));
  }
  return {};
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kelvast::store::platform
