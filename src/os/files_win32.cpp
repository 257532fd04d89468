#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>

#include "os/files.h"
#include "os/random.h"
#include "os/winapi.h"

namespace kelvast::os {
namespace {

using winapi::toWide;

Error lastError(const std::string& what, const std::string& path) {
  return Error{what + " " + path + ": " + winapi::errorText(GetLastError()), ErrorKind::File};
}

// Whole multiples of 1048576 read as megabytes: 10485760 gives "10 MB", while 1500 gives "1500
// bytes".
std::string describeSize(size_t bytes) {
  constexpr size_t kMB = size_t{1} << 20;
  if (bytes % kMB == 0) return std::to_string(bytes / kMB) + " MB";
  return std::to_string(bytes) + " bytes";
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// Closes the handle on every way out.
struct Handle {
  HANDLE h;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  bool close() {
    bool ok = CloseHandle(h) != 0;
    // Cleared even if closing failed, so the destructor does not close the same handle twice.
    h = INVALID_HANDLE_VALUE;
    return ok;
  }
};

// A save takes milliseconds; a file this old was left by one that was killed outright. The
// margin also covers clocks that disagree, as those of a file server and its clients may.
constexpr ULONGLONG kStaleTemporaryAge = 10ull * 60 * 10'000'000;  // in 100 ns steps

// A save that was killed outright leaves its temporary file ("<name>.tmp-" and a suffix: a
// random one, or an earlier version's process id and clock reading), a full copy of the
// configuration, token included. Only age tells such a file from one a save is writing at this
// moment: neither a process id nor a name says whose it is.
void removeStaleTemporaries(const std::string& file) {
  std::wstring pattern = toWide(file + ".tmp-*");
  size_t cut = pattern.find_last_of(L"\\/");
  std::wstring folder = cut == std::wstring::npos ? L"" : pattern.substr(0, cut + 1);
  // The pattern also matches short (8.3) names: only a long name with the prefix counts.
  const std::wstring prefix = pattern.substr(folder.size(), pattern.size() - folder.size() - 1);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME nowTime;
  GetSystemTimeAsFileTime(&nowTime);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  const ULONGLONG now = ticks(nowTime);
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !std::wstring_view(found.cFileName).starts_with(prefix))
      continue;
    const ULONGLONG written = ticks(found.ftLastWriteTime);
    if (written > now || now - written < kStaleTemporaryAge) continue;
    DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

std::optional<std::string> environmentValue(const char* name) {
  const wchar_t* v = _wgetenv(toWide(name).c_str());
  if (v == nullptr) return std::nullopt;
  return winapi::toUtf8(v);
}

std::vector<std::pair<std::string, std::string>> environmentWithPrefix(std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  auto upper = [](std::string_view s) {
    std::string u(s);
    for (char& c : u)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
  };
  const std::string wanted = upper(prefix);
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    std::string pair = winapi::toUtf8(entry);
    // Entries such as "=C:=C:\\" name a drive's folder; their first '=' is no separator.
    size_t equals = pair.find('=', 1);
    if (equals == std::string::npos || equals < prefix.size()) continue;
    if (upper(std::string_view(pair).substr(0, prefix.size())) != wanted) continue;
    out.emplace_back(pair.substr(prefix.size(), equals - prefix.size()), pair.substr(equals + 1));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

Result<std::string> userConfigDir() {
  std::string appData = environmentValue("APPDATA").value_or("");
  if (appData.empty()) return fail(ErrorKind::File, "%AppData% is not defined");
  return appData;
}

Status createPrivateDirs(const std::string& folder) {
  // The levels below a drive ("C:\") or a share ("\\server\share\") that may need creating.
  // Folders under the user's profile are private to the user through the ACL they inherit.
  size_t start = 0;
  if (folder.size() >= 2 && isSeparator(folder[0]) && isSeparator(folder[1])) {
    int parts = 0;
    for (start = 2; start < folder.size() && parts < 2; ++start) {
      if (isSeparator(folder[start])) ++parts;
    }
  } else if (folder.size() >= 2 && folder[1] == ':') {
    start = 3;
  }
  for (size_t pos = start; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && !isSeparator(folder[pos])) continue;
    if (pos > 0 && isSeparator(folder[pos - 1])) continue;
    std::string prefix = folder.substr(0, pos);
    if (prefix.empty()) continue;
    if (!CreateDirectoryW(toWide(prefix).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected(lastError("mkdir", prefix));
    }
  }
  DWORD attributes = GetFileAttributesW(toWide(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(lastError("stat", folder));
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return fail(ErrorKind::File, "mkdir " + folder + ": not a directory");
  return {};
}

Result<std::string> readFile(const std::string& path, bool* missing, size_t limit, FileKind kind) {
  if (missing) *missing = false;
  Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (missing && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)) *missing = true;
    // Opening a folder is refused as "access denied"; say what the matter is, as elsewhere.
    DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return fail(ErrorKind::File, "read " + path + ": is a directory");
    }
    return fail(ErrorKind::File, "open " + path + ": " + winapi::errorText(err));
  }
  const std::string tooLarge =
      "read " + path + ": file too large (more than " + describeSize(limit) + ")";
  const DWORD type = GetFileType(file.h);
  // Pipes (FILE_TYPE_PIPE) and devices such as NUL or CON (FILE_TYPE_CHAR) are not files.
  if (kind == FileKind::Regular && type != FILE_TYPE_DISK)
    return fail(ErrorKind::File, "read " + path + ": not a regular file");
  // A disk file says its size; pipes and devices are found out by reading.
  LARGE_INTEGER size;
  if (type == FILE_TYPE_DISK && GetFileSizeEx(file.h, &size) &&
      static_cast<unsigned long long>(size.QuadPart) > limit) {
    return fail(ErrorKind::File, tooLarge);
  }
  std::string content;
  // On the heap, as a thread with a small stack may read a file too.
  constexpr DWORD kChunk = 65536;
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  while (true) {
    DWORD n = 0;
    // One byte past the limit is enough to know it is passed; a pipe keeps the rest.
    const size_t room = limit - content.size();
    const DWORD want = room < kChunk ? static_cast<DWORD>(room + 1) : kChunk;
    if (!ReadFile(file.h, buf.get(), want, &n, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer closed its end
      return std::unexpected(lastError("read", path));
    }
    if (n == 0) break;
    if (n > limit - content.size()) return fail(ErrorKind::File, tooLarge);
    content.append(buf.get(), n);
  }
  return content;
}

Status replaceFile(const std::string& path, std::string_view content) {
  std::wstring target = toWide(path);
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(ErrorKind::File, "open " + path + ": is a directory");
  }

  removeStaleTemporaries(path);
  // A fresh name beside the file, so the final move stays within one volume; created only where
  // no file has that name, as one that is there belongs to another save.
  std::string tmp;
  std::wstring wideTmp;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && created == INVALID_HANDLE_VALUE; ++attempt) {
    unsigned char bytes[8];
    if (auto r = secureRandomBytes(bytes, sizeof bytes); !r) return std::unexpected(r.error());
    static constexpr char kDigits[] = "0123456789abcdef";
    tmp = path + ".tmp-";
    for (unsigned char b : bytes) {
      tmp += kDigits[b >> 4];
      tmp += kDigits[b & 15];
    }
    wideTmp = toWide(tmp);
    created = CreateFileW(wideTmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (created == INVALID_HANDLE_VALUE) return std::unexpected(lastError("open", tmp));
  Handle file(created);

  // Each message names the file whose call failed: here the temporary one.
  auto abandon = [&](const std::string& what) {
    Error err = lastError(what, tmp);
    file.close();
    DeleteFileW(wideTmp.c_str());
    return std::unexpected(err);
  };
  size_t done = 0;
  while (done < content.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(file.h, content.data() + done, chunk, &n, nullptr)) return abandon("write");
    done += n;
  }
  // The data must be on disk before the name points at it, or a crash could leave an empty file.
  if (!FlushFileBuffers(file.h)) return abandon("write");
  if (!file.close()) {
    Error err = lastError("write", tmp);
    DeleteFileW(wideTmp.c_str());
    return std::unexpected(err);
  }
  if (!MoveFileExW(wideTmp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error err = lastError("rename", tmp + " to " + path);
    DeleteFileW(wideTmp.c_str());
    return std::unexpected(err);
  }
  return {};
}

}  // namespace kelvast::os

namespace kelvast::os {

Status acquireLockFile(const std::string& path, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  const std::wstring wide = toWide(path);
  for (;;) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return {};
    }
    const DWORD err = GetLastError();
    // A lock file another holder is removing at this moment answers "access denied" until its
    // last handle closes: it is as taken as one that is still there.
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED)
      return fail(ErrorKind::File, "create " + path + ": " + winapi::errorText(err));
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(ErrorKind::File, "lock file " + path + " still held after " +
                                       std::to_string(waitMs) +
                                       " ms (remove it if no other run is writing)");
    Sleep(5);
  }
}

void releaseLockFile(const std::string& path) {
  DeleteFileW(toWide(path).c_str());
}

}  // namespace kelvast::os
