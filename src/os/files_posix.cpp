#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/files.h"
#include "os/paths.h"
#include "os/random.h"

namespace kelvast::os {
namespace {

std::string errnoText(int err) {
  return errorCause(std::strerror(err));
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string describeSize(size_t bytes) {
  constexpr size_t kMB = size_t{1} << 20;
  if (bytes % kMB == 0) return std::to_string(bytes / kMB) + " MB";
  return std::to_string(bytes) + " bytes";
}

// Returns 0 or the errno of the failed write.
int writeAll(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// While held, every catchable signal waits; it is delivered when the save is over, so an
// interrupt never leaves a temporary copy of the file (token included) behind. Faults stay
// deliverable: they cannot wait anyway.
class CatchableSignalsHeld {
 public:
  CatchableSignalsHeld() {
    sigset_t all;
    ::sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
      ::sigdelset(&all, fault);
    ::sigprocmask(SIG_BLOCK, &all, &old_);
  }
  ~CatchableSignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  CatchableSignalsHeld(const CatchableSignalsHeld&) = delete;
  CatchableSignalsHeld& operator=(const CatchableSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// The file a save writes: path itself, or the file its symbolic links lead to.
struct Target {
  std::string path;
  bool exists = false;
  struct stat st {};
};

Result<std::string> readLink(const std::string& path) {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(ErrorKind::File, "readlink " + path + ": " + errnoText(errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Follows the links at path, as the dotfile managers that make them expect. Every link must
// belong to the owner of the file it leads to (of that file's folder, when it does not exist
// yet), as the kernel's protected symlinks require: otherwise a link planted by one user could
// make a save run by another, root above all, overwrite a file of the second one's choosing.
Result<Target> resolveTarget(const std::string& path) {
  Target t{path};
  std::vector<uid_t> linkOwners;
  while (true) {
    struct stat st;
    if (::lstat(t.path.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(ErrorKind::File, "stat " + t.path + ": " + errnoText(errno));
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      t.exists = true;
      t.st = st;
      break;
    }
    if (linkOwners.size() == 40)
      return fail(ErrorKind::File, "open " + path + ": " + errnoText(ELOOP));
    linkOwners.push_back(st.st_uid);
    auto link = readLink(t.path);
    if (!link) return std::unexpected(link.error());
    t.path = (!link->empty() && (*link)[0] == '/') ? *link : folderOf(t.path) + "/" + *link;
  }
  if (linkOwners.empty()) return t;
  uid_t owner = t.st.st_uid;
  if (!t.exists) {
    struct stat folder;
    std::string name = folderOf(t.path);
    if (::stat(name.c_str(), &folder) != 0)
      return fail(ErrorKind::File, "stat " + name + ": " + errnoText(errno));
    owner = folder.st_uid;
  }
  for (uid_t linkOwner : linkOwners) {
    if (linkOwner != owner) {
      return fail(ErrorKind::File, "save " + path + ": the symbolic link and its target " + t.path +
                                       " have different owners");
    }
  }
  return t;
}

// What the temporary files of a save of file are named: "<name>.tmp-" and a random suffix. Saves
// of earlier versions put a process id there, or on Windows an id and a clock reading.
std::string temporaryPrefix(const std::string& file) {
  return file.substr(file.rfind('/') + 1) + ".tmp-";
}

// A save takes milliseconds; a file this old was left by one that was killed outright. The
// margin also covers clocks that disagree, as those of a file server and its clients may.
constexpr time_t kStaleTemporaryAge = time_t{10} * 60;

// A save that was killed outright leaves its temporary file, a full copy of the configuration,
// token included. Only age tells such a file from one a save is writing at this moment: neither
// a process id nor a name says whose it is, as containers sharing a folder may all be process 1
// and a home folder shared over the network is written from several machines.
void removeStaleTemporaries(const std::string& file) {
  DIR* dir = ::opendir(folderOf(file).c_str());
  if (!dir) return;
  const std::string prefix = temporaryPrefix(file);
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (!std::string_view(entry->d_name).starts_with(prefix)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || now - st.st_mtime < kStaleTemporaryAge) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

struct Temporary {
  int fd = -1;
  std::string path;
  int err = 0;  // when fd is -1, why the file could not be made
};

// Creates a temporary file beside file under a random name, only where no file has that name:
// whatever is there belongs to another save, which may be about to rename it into place.
Result<Temporary> createTemporary(const std::string& file) {
  const std::string stem = folderOf(file) + "/" + temporaryPrefix(file);
  Temporary t;
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char bytes[8];
    if (auto r = secureRandomBytes(bytes, sizeof bytes); !r) return std::unexpected(r.error());
    static constexpr char kDigits[] = "0123456789abcdef";
    t.path = stem;
    for (unsigned char b : bytes) {
      t.path += kDigits[b >> 4];
      t.path += kDigits[b & 15];
    }
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (t.fd >= 0) return t;
    t.err = errno;
    if (t.err != EEXIST) break;
  }
  return t;
}

// Without a temporary file there is no atomic replace: a kill part way leaves the file short.
// So this serves only where the folder forbids new files but the file itself may be written.
Status rewriteInPlace(const std::string& file, std::string_view content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(ErrorKind::File, "open " + file + ": " + errnoText(errno));
  auto failed = [&](const char* call, int err) {
    ::close(fd);
    return fail(ErrorKind::File, std::string(call) + " " + file + ": " + errnoText(err));
  };
  if (::ftruncate(fd, 0) != 0) return failed("ftruncate", errno);
  if (int err = writeAll(fd, content)) return failed("write", err);
  if (::fsync(fd) != 0) return failed("fsync", errno);
  if (::close(fd) != 0) return fail(ErrorKind::File, "close " + file + ": " + errnoText(errno));
  return {};
}

}  // namespace

std::optional<std::string> environmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::vector<std::pair<std::string, std::string>> environmentWithPrefix(std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view pair(*entry);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos || !pair.starts_with(prefix)) continue;
    out.emplace_back(pair.substr(prefix.size(), equals - prefix.size()), pair.substr(equals + 1));
  }
  return out;
}

Result<std::string> userConfigDir() {
  std::string xdg = environmentValue("XDG_CONFIG_HOME").value_or("");
  if (isAbsolutePath(xdg, PathStyle::Posix)) return xdg;
  std::string home = environmentValue("HOME").value_or("");
  if (isAbsolutePath(home, PathStyle::Posix)) return home + "/.config";
  return fail(ErrorKind::File, "neither $XDG_CONFIG_HOME nor $HOME are defined");
}

Status createPrivateDirs(const std::string& folder) {
  // Walk down from the root so each missing level is created owner-only.
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string prefix = folder.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(ErrorKind::File, "mkdir " + prefix + ": " + errnoText(errno));
    }
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0)
    return fail(ErrorKind::File, "stat " + folder + ": " + errnoText(errno));
  if (!S_ISDIR(st.st_mode)) return fail(ErrorKind::File, "mkdir " + folder + ": not a directory");
  return {};
}

Result<std::string> readFile(const std::string& path, bool* missing, size_t limit, FileKind kind) {
  if (missing) *missing = false;
  // Opening a named pipe waits for a writer, which may never come.
  const int nonBlocking = kind == FileKind::Regular ? O_NONBLOCK : 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | nonBlocking);
  if (fd < 0) {
    if (missing && errno == ENOENT) *missing = true;
    return fail(ErrorKind::File, "open " + path + ": " + errnoText(errno));
  }
  auto failed = [&](const std::string& cause) {
    ::close(fd);
    return fail(ErrorKind::File, "read " + path + ": " + cause);
  };
  const std::string tooLarge = "file too large (more than " + describeSize(limit) + ")";
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(errnoText(errno));
  if (S_ISDIR(st.st_mode)) return failed(errnoText(EISDIR));
  if (kind == FileKind::Regular) {
    if (!S_ISREG(st.st_mode)) return failed("not a regular file");
    // A regular file reads the same either way, save under a mandatory lock: wait there as any
    // reader would.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
      return failed(errnoText(errno));
  }
  // A regular file says its size; pipes and devices are found out by reading.
  if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > limit)
    return failed(tooLarge);
  std::string content;
  // On the heap: under a small stack limit (ulimit -s 64) a frame this size ends the process.
  constexpr size_t kChunk = 65536;
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  while (true) {
    // One byte past the limit is enough to know it is passed; a pipe keeps the rest.
    const size_t room = limit - content.size();
    ssize_t n = ::read(fd, buf.get(), room < kChunk ? room + 1 : kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errnoText(errno));
    }
    if (n == 0) break;
    size_t got = static_cast<size_t>(n);
    if (got > limit - content.size()) return failed(tooLarge);
    // Grow by doubling, but never past the limit: near it, doubling would ask for twice as much.
    if (content.size() + got > content.capacity())
      content.reserve(std::min(std::max(content.capacity() * 2, content.size() + got), limit));
    content.append(buf.get(), got);
  }
  ::close(fd);
  return content;
}

Status replaceFile(const std::string& path, std::string_view content) {
  auto target = resolveTarget(path);
  if (!target) return std::unexpected(target.error());
  const std::string& file = target->path;
  const struct stat& old = target->st;
  if (target->exists) {
    if (S_ISDIR(old.st_mode))
      return fail(ErrorKind::File, "open " + file + ": " + errnoText(EISDIR));
    // A rename ignores the file's own permissions: refuse what a write into it would refuse,
    // and a file without any write permission even from root, who may write anything: whoever
    // made it read-only meant it to stay as it is.
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
      return fail(ErrorKind::File, "open " + file + ": " + errnoText(errno));
    if ((old.st_mode & 0222) == 0)
      return fail(ErrorKind::File, "open " + file + ": " + errnoText(EACCES));
  }

  CatchableSignalsHeld held;
  removeStaleTemporaries(file);
  auto created = createTemporary(file);
  if (!created) return std::unexpected(created.error());
  const int fd = created->fd;
  const std::string& tmp = created->path;
  if (fd < 0) {
    const int err = created->err;
    if ((err == EACCES || err == EPERM) && target->exists) return rewriteInPlace(file, content);
    return fail(ErrorKind::File, "open " + tmp + ": " + errnoText(err));
  }
  // Each message names the file whose call failed: here the temporary one.
  auto abandon = [&](const char* call, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(ErrorKind::File, std::string(call) + " " + tmp + ": " + errnoText(err));
  };
  // Root saving a user's file must leave it the user's, or the user is locked out of it. The
  // owner goes first: changing it clears set-id bits that the mode below restores.
  if (target->exists && ::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return abandon("fchown", errno);
  if (::fchmod(fd, target->exists ? (old.st_mode & 07777) : 0600) != 0)
    return abandon("fchmod", errno);
  if (int err = writeAll(fd, content)) return abandon("write", err);
  if (::fsync(fd) != 0) return abandon("fsync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(ErrorKind::File, "close " + tmp + ": " + errnoText(err));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(ErrorKind::File, "rename " + tmp + " to " + file + ": " + errnoText(err));
  }
  return {};
}

}  // namespace kelvast::os

namespace kelvast::os {

Status acquireLockFile(const std::string& path, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return {};
    }
    const int err = errno;
    if (err != EEXIST) return fail(ErrorKind::File, "create " + path + ": " + errnoText(err));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(ErrorKind::File, "lock file " + path + " still held after " +
                                       std::to_string(waitMs) +
                                       " ms (remove it if no other run is writing)");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void releaseLockFile(const std::string& path) {
  ::unlink(path.c_str());
}

}  // namespace kelvast::os
