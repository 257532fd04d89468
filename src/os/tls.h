// What the platform's TLS library needs to check a peer's certificate, as plain data: the HTTP
// layer hands it to its library, so nothing here knows that library's types.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace kelvast::os {

struct TlsTrust {
  // A revocation list that cannot be reached does not fail the connection; a revoked certificate
  // still does.
  bool revocationBestEffort = false;
  // Certificates in PEM form that replace the system's store, for the server and for a proxy;
  // read once and kept for the life of the process.
  std::optional<std::string_view> pemRoots;
  // The process's store of trusted roots (OpenSSL's X509_STORE), for every TLS context to take
  // through installRootStore in place of any location built into the HTTP library; null for none.
  void* rootStore = nullptr;
};

// What an exchange needs, read from SSL_CERT_FILE / SSL_CERT_DIR or the system. With forTls
// false (no TLS on this exchange) no roots need to be found. Fails when no roots can be found or
// read, naming what was looked for.
Result<TlsTrust> tlsTrust(bool forTls);

// Makes a TLS context (OpenSSL's SSL_CTX) trust rootStore, as a TLS library's context callback.
void installRootStore(void* tlsContext, void* rootStore);

// What a failed handshake comes down to, where the user can do something about it.
enum class TlsRefusal {
  Other,
  UntrustedIssuer,  // the peer's chain leads to no trusted authority
  OldProtocol,      // the peer offers no TLS version from 1.2 up
};

// verifyResult is the TLS library's verdict on the peer's certificate (OpenSSL's X509_V_*
// number, 0 for none), message the library's own words for the failure.
TlsRefusal tlsRefusal(long verifyResult, std::string_view message);

}  // namespace kelvast::os
