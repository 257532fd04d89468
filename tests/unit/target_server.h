// tests/service/target.py as a child process of a unit test, and what it recorded. The record is
// read over a bare socket, so reading it never depends on the HTTP code under test.
//
// On Windows (the tests run under Wine) the target is a Linux python3 started through
// CreateProcessW: Wine hands such a process regular files as its standard streams but not pipes,
// and no handle to wait on, so the port comes through a temporary file, and removing that file
// ends the target. KELVAST_TEST_PYTHON names the interpreter there (a Z:\ path).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
// winsock2.h first: windows.h would bring in the old winsock.h.
#include <windows.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "process_env.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace kelvast::testutil {

inline const std::string kServiceDir = std::string(KELVAST_SOURCE_DIR) + "/tests/service";

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A loopback TCP socket that closes itself: connected to a port, or listening on a free one.
class LoopbackSocket {
 public:
  // Connects to 127.0.0.1:port; connected() says whether it worked.
  explicit LoopbackSocket(int port) {
    if (!open()) return;
    sockaddr_in addr = loopback(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
  }
  // Listens on a free port of 127.0.0.1 and accepts nobody: connections wait in the backlog.
  static LoopbackSocket listening() {
    LoopbackSocket s;
    if (!s.open()) return s;
    sockaddr_in addr = loopback(0);
    socklen_t length = sizeof addr;
    if (bind(s.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(s.fd_, 8) != 0 ||
        getsockname(s.fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      s.close();
      return s;
    }
    s.port_ = ntohs(addr.sin_port);
    return s;
  }
  LoopbackSocket(LoopbackSocket&& other) noexcept
      : fd_(std::exchange(other.fd_, kNone)), port_(other.port_) {}
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() { close(); }

  bool connected() const { return fd_ != kNone; }
  int listeningPort() const { return port_; }
  bool sendAll(std::string_view bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      auto n = ::send(fd_, bytes.data() + sent, static_cast<Length>(bytes.size() - sent), 0);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  std::string receiveAll() {
    std::string reply;
    char buf[65536];
    for (decltype(::recv(fd_, buf, 1, 0)) n; (n = ::recv(fd_, buf, Length{sizeof buf}, 0)) > 0;)
      reply.append(buf, static_cast<size_t>(n));
    return reply;
  }

 private:
  LoopbackSocket() = default;

  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

#ifdef _WIN32
  using Handle = SOCKET;
  using Length = int;
  static constexpr Handle kNone = INVALID_SOCKET;
  bool open() {
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (started) fd_ = socket(AF_INET, SOCK_STREAM, 0);
    return fd_ != kNone;
  }
  void close() {
    if (fd_ != kNone) closesocket(fd_);
    fd_ = kNone;
  }
#else
  using Handle = int;
  using Length = size_t;
  static constexpr Handle kNone = -1;
  bool open() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    return fd_ != kNone;
  }
  void close() {
    if (fd_ != kNone) ::close(fd_);
    fd_ = kNone;
  }
#endif
  Handle fd_ = kNone;
  int port_ = 0;
};

// Talks to the target's control endpoints (/__log.raw, /__reset, /__script, /__stop).
inline std::string control(int port, const std::string& method, const std::string& path,
                           const std::string& body = "") {
  LoopbackSocket socket(port);
  if (!socket.connected()) return {};
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: control\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  socket.sendAll(request);
  std::string reply = socket.receiveAll();
  auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

#ifdef _WIN32
inline std::wstring widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string readFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  char buf[4096];
  DWORD n = 0;
  std::string text;
  if (ReadFile(file, buf, sizeof buf, &n, nullptr)) text.assign(buf, n);
  CloseHandle(file);
  return text;
}

// Starts python3 (KELVAST_TEST_PYTHON, else python3.exe) with the arguments, its standard output
// and error going to the file. *process is its handle, or null where Wine gives none.
inline bool startPython(const std::vector<std::string>& args, const std::wstring& outputFile,
                        HANDLE* process) {
  const char* python = std::getenv("KELVAST_TEST_PYTHON");
  std::string image = python && *python ? python : "python3.exe";
  // Quoted for the Windows rules of splitting a command line: no argument here holds a quote.
  std::string command = "python3";
  for (const auto& a : args)
    command += " \"" + a + "\"";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(outputFile.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info{};
  std::wstring wideImage = widen(image);
  std::wstring wideCommand = widen(command);
  BOOL created = CreateProcessW(wideImage.c_str(), wideCommand.data(), nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &info);
  CloseHandle(out);
  if (!created) return false;
  if (info.hThread) CloseHandle(info.hThread);
  *process = info.hProcess;
  return true;
}
#endif

// The target as a python3 child; its first line on standard output is its port.
class TargetProcess {
 public:
  TargetProcess() = default;
  TargetProcess(const TargetProcess&) = delete;
  TargetProcess& operator=(const TargetProcess&) = delete;
  ~TargetProcess() { stop(); }

#ifdef _WIN32
  bool start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {kServiceDir + "/target.py", "--stop-on-output-removed"};
    all.insert(all.end(), args.begin(), args.end());
    wchar_t folder[MAX_PATH];
    wchar_t file[MAX_PATH];
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"kvt", 0, file) == 0)
      return false;
    portFile_ = file;
    if (!startPython(all, portFile_, &process_)) return false;
    running_ = true;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = readFile(portFile_);
      if (auto eol = text.find('\n'); eol != std::string::npos) {
        port_ = std::atoi(text.substr(0, eol).c_str());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return port_ > 0;
  }

  void stop() {
    if (!running_) return;
    running_ = false;
    if (!portFile_.empty()) DeleteFileW(portFile_.c_str());
    portFile_.clear();
    if (process_) {
      if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      CloseHandle(process_);
      process_ = nullptr;
    }
  }
#else
  // Its standard input stays open while it runs, so it ends by itself if the test dies without
  // stopping it.
  bool start(const std::vector<std::string>& args = {}) {
    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(in, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> all = {"python3", kServiceDir + "/target.py", "--stop-on-stdin-eof"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    stdin_ = in[1];
    if (rc != 0) {
      pid_ = -1;
      close(out[0]);
      return false;
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 15000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    return port_ > 0;
  }

  void stop() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
#endif

  int port() const {
    return port_;
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string control(const std::string& method, const std::string& path,
                      const std::string& body = "") const {
    return testutil::control(port_, method, path, body);
  }

 private:
#ifdef _WIN32
  HANDLE process_ = nullptr;
  std::wstring portFile_;
  bool running_ = false;
#else
  pid_t pid_ = -1;
  int stdin_ = -1;
#endif
  int port_ = 0;
};

// One request as the target received it.
struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  std::string raw;
  int peerPort = 0;

  // The first value of a field whose name matches ignoring case.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (equalsIgnoreCase(n, name)) return v;
    }
    return std::nullopt;
  }
  // The first value of a field spelled exactly so.
  std::optional<std::string> exactHeader(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  int count(std::string_view name) const {
    return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
      return equalsIgnoreCase(h.first, name);
    }));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& h : headers)
      out.push_back(h.first);
    return out;
  }
};

// Everything the target recorded since its last reset, from its "<length> <port>\r\n<bytes>"
// record.
inline std::vector<SeenRequest> seenRequests(int port) {
  std::string log = control(port, "GET", "/__log.raw");
  std::vector<SeenRequest> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t eol = log.find("\r\n", pos);
    size_t length = std::stoul(log.substr(pos, eol - pos));
    SeenRequest s;
    s.peerPort = std::stoi(log.substr(log.find(' ', pos) + 1, eol - pos));
    s.raw = log.substr(eol + 2, length);
    pos = eol + 2 + length;

    size_t headEnd = s.raw.find("\r\n\r\n");
    std::string head = s.raw.substr(0, headEnd + 2);
    s.body = s.raw.substr(headEnd + 4);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    s.method = requestLine.substr(0, requestLine.find(' '));
    s.target =
        requestLine.substr(s.method.size() + 1, requestLine.rfind(' ') - s.method.size() - 1);
    for (size_t at = lineEnd + 2; at < head.size();) {
      size_t next = head.find("\r\n", at);
      std::string line = head.substr(at, next - at);
      size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      s.headers.emplace_back(line.substr(0, colon), value);
      at = next + 2;
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace kelvast::testutil
