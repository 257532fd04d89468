// The certificates a TLS connection trusts: the user's choice through SSL_CERT_FILE and
// SSL_CERT_DIR, or else the system's, wherever this distribution keeps them. Found and read once
// per process, for the service, local runs and proxies alike. POSIX systems only: Windows checks
// certificates against its own store.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace kelvast::os {

struct RootSource {
  std::string file;  // a bundle of certificates in PEM form; empty for none
  std::string dir;   // a folder with OpenSSL's hashed names (xxxxxxxx.N); empty for none
};

// SSL_CERT_FILE and SSL_CERT_DIR (the values passed here; empty is unset) replace the system's
// roots. Otherwise a hashed /etc/ssl/certs is used as a folder, so a handshake reads only the
// issuer's file; else the first readable of the well-known bundles. Fails, naming what it looked
// for, when there is none. The system paths are looked up below fsRoot ("" for the real ones).
Result<RootSource> findRootSource(std::string_view certFile, std::string_view certDir,
                                  const std::string& fsRoot = {});

}  // namespace kelvast::os
