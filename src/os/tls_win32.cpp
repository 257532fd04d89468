#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "os/tls.h"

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

}  // namespace

Result<TlsTrust> tlsTrust(bool) {
  TlsTrust trust;
  // A private CA without a revocation list is the normal case for SSL_CERT_FILE; an unreachable
  // list must not fail the connection, a revoked certificate still does.
  trust.revocationBestEffort = true;

  std::wstring file = envValue(L"SSL_CERT_FILE");
  std::wstring dir = envValue(L"SSL_CERT_DIR");
  if (file.empty() && dir.empty()) return trust;  // Schannel checks against the Windows store

  // Schannel has no CA folder, and a CA file would only be added to the system store's roots.
  // Certificates handed over in memory replace that store, as the variables do elsewhere.
  std::string pem;
  if (!file.empty()) {
    auto content = readWhole(file);
    // Unreadable: leave the file name set, so the TLS library fails the exchange and names the
    // file.
    if (!content) return trust;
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
  trust.pemRoots = std::move(pem);
  return trust;
}

// Schannel takes no OpenSSL context; tlsTrust never hands out a store here.
void installRootStore(void*, void*) {}

}  // namespace kelvast::os
