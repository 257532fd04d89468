#include "os/ca_roots.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace kelvast::os {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHashedDir = "/etc/ssl/certs";

// Debian and Ubuntu, Fedora and RHEL, openSUSE, older RHEL, RHEL's extracted store, then the
// single file of Alpine, Arch and the BSDs' packages.
constexpr std::string_view kBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

bool isReadableFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  return std::ifstream(path, std::ios::binary).is_open();
}

// OpenSSL finds a certificate in a folder by the hash of its subject: "5ad8a5d6.0".
bool isHashedName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok =
        i < 8 ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : i == 8 || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// One readable hashed entry is enough: whoever made one made them all.
bool isHashedFolder(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (isHashedName(it->path().filename().string()) && isReadableFile(it->path())) return true;
  }
  return false;
}

}  // namespace

Result<RootSource> findRootSource(std::string_view certFile, std::string_view certDir,
                                  const std::string& fsRoot) {
  if (!certFile.empty() || !certDir.empty()) {
    return RootSource{std::string(certFile), std::string(certDir)};
  }
  std::string hashed = fsRoot + std::string(kHashedDir);
  if (isHashedFolder(hashed)) return RootSource{{}, hashed};
  std::string looked;
  for (std::string_view bundle : kBundles) {
    std::string path = fsRoot + std::string(bundle);
    if (isReadableFile(path)) return RootSource{path, {}};
    looked += looked.empty() ? "" : ", ";
    looked += path;
  }
  return fail(ErrorKind::File,
              "no trusted root certificates found: looked for a hashed certificate folder " +
                  hashed + " and for the bundles " + looked +
                  "; set SSL_CERT_FILE to a file of trusted certificates in PEM form");
}

}  // namespace kelvast::os
