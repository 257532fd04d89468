#include "check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kelvast::fuzz {

std::string printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(ch);
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
  return out;
}

void fail(const char* file, int line, std::string_view what, std::string_view left,
          std::string_view right) {
  std::fprintf(stderr, "%s:%d: property failed: %.*s\n", file, line, static_cast<int>(what.size()),
               what.data());
  if (!left.empty() || !right.empty()) {
    std::fprintf(stderr, "  left:  %s\n  right: %s\n", printable(left).c_str(),
                 printable(right).c_str());
  }
  std::fflush(stderr);
  std::abort();
}

void captureStdout() {
  std::fflush(stdout);
  int fd = memfd_create("stdout", 0);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    std::perror("capturing standard output");
    std::abort();
  }
  close(fd);
}

std::string takeStdout() {
  std::fflush(stdout);
  std::string out;
  char buf[65536];
  if (lseek(STDOUT_FILENO, 0, SEEK_SET) < 0) std::abort();
  while (true) {
    ssize_t n = read(STDOUT_FILENO, buf, sizeof buf);
    if (n < 0) std::abort();
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) < 0) std::abort();
  return out;
}

}  // namespace kelvast::fuzz
