// tests/service/target.py as a child process of a unit test, and what it recorded. The record is
// read over a bare socket, so reading it never depends on the HTTP code under test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace kelvast::testutil {

inline const std::string kServiceDir = std::string(KELVAST_SOURCE_DIR) + "/tests/service";

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Talks to the target's control endpoints (/__log.raw, /__reset, /__script).
inline std::string control(int port, const std::string& method, const std::string& path,
                           const std::string& body = "") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: control\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = write(fd, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  close(fd);
  auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// The target as a python3 child; its first line on standard output is its port. Its standard
// input stays open while it runs, so it ends by itself if the test dies without stopping it.
class TargetProcess {
 public:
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

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string control(const std::string& method, const std::string& path,
                      const std::string& body = "") const {
    return testutil::control(port_, method, path, body);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int stdin_ = -1;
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
