#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "os/tls.h"
#include "os/winapi.h"

namespace kelvast::os {
namespace {

std::wstring envValue(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? v : L"";
}

std::optional<std::string> readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

// The whole file, or the system's reason why it cannot be read.
Result<std::string> readFileNamed(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(ErrorKind::File, winapi::errorText(GetLastError()));
  std::string content;
  char buffer[1 << 16];
  DWORD failure = 0;
  for (DWORD got = 0;; content.append(buffer, got)) {
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      failure = GetLastError();
      break;
    }
    if (got == 0) break;
  }
  CloseHandle(file);
  if (failure != 0) return fail(ErrorKind::File, winapi::errorText(failure));
  return content;
}

bool mentions(std::string_view message, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (message.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The roots SSL_CERT_FILE and SSL_CERT_DIR name, in PEM form; nullopt when neither is set and
// Schannel checks against the Windows store.
Result<std::optional<std::string>> readRoots() {
  std::wstring file = envValue(L"SSL_CERT_FILE");
  std::wstring dir = envValue(L"SSL_CERT_DIR");
  if (file.empty() && dir.empty()) return std::nullopt;

  // Schannel has no CA folder, and a CA file would only be added to the system store's roots.
  // Certificates handed over in memory replace that store, as the variables do elsewhere.
  std::string pem;
  if (!file.empty()) {
    auto content = readFileNamed(file);
    if (!content) {
      return fail(ErrorKind::File, "cannot read trusted certificates from " + winapi::toUtf8(file) +
                                       ": " + content.error().message);
    }
    pem = std::move(*content);
  }
  if (!dir.empty()) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      std::error_code kind;
      if (!entry.is_regular_file(kind)) continue;
      if (auto content = readWhole(entry.path())) pem += "\n" + *content;
    }
  }
  return pem;
}

}  // namespace

Result<TlsTrust> tlsTrust(bool forTls) {
  // Reading a bundle and a folder of certificates costs more than a whole plain exchange: only
  // TLS pays for it, and only once per process, however many exchanges a command makes.
  if (!forTls) return TlsTrust{};
  static const Result<std::optional<std::string>> roots = readRoots();
  if (!roots) return std::unexpected(roots.error());
  TlsTrust trust;
  // A private CA without a revocation list is the normal case for SSL_CERT_FILE; an unreachable
  // list must not fail the connection, a revoked certificate still does.
  trust.revocationBestEffort = true;
  if (*roots) trust.pemRoots = **roots;
  return trust;
}

// Schannel takes no OpenSSL context; tlsTrust never hands out a store here.
void installRootStore(void*, void*) {}

// Schannel's verdicts come only as words in libcurl's message: the names of the chain's trust
// errors, and of the security package's result codes.
TlsRefusal tlsRefusal(long, std::string_view message) {
  if (mentions(message, {"CERT_TRUST_IS_UNTRUSTED_ROOT", "CERT_TRUST_IS_PARTIAL_CHAIN",
                         "SEC_E_UNTRUSTED_ROOT", "CERT_E_UNTRUSTEDROOT", "CERT_E_CHAINING"})) {
    return TlsRefusal::UntrustedIssuer;
  }
  if (mentions(message, {"SEC_E_UNSUPPORTED_FUNCTION", "SEC_E_ALGORITHM_MISMATCH"})) {
    return TlsRefusal::OldProtocol;
  }
  return TlsRefusal::Other;
}

}  // namespace kelvast::os
