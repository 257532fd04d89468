#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "os/ca_roots.h"
#include "os/files.h"
#include "os/tls.h"

namespace kelvast::os {
namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreFree>;

// A file that cannot be opened leaves the system's error number in an entry of its own, below
// OpenSSL's "system lib": that number is the reason worth showing.
std::string openSslReason() {
  unsigned long last = 0;
  int systemError = 0;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    if (ERR_GET_LIB(code) == ERR_LIB_SYS && systemError == 0) {
      systemError = ERR_GET_REASON(code);
    }
    last = code;
  }
  if (systemError != 0) return errorCause(std::generic_category().message(systemError));
  const char* reason = last == 0 ? nullptr : ERR_reason_error_string(last);
  return reason == nullptr ? "unreadable" : errorCause(reason);
}

// The error code in OpenSSL's words for a failure: "error:0A00042E:SSL routines::...".
unsigned long openSslCode(std::string_view message) {
  constexpr std::string_view kPrefix = "error:";
  auto at = message.find(kPrefix);
  if (at == std::string_view::npos) return 0;
  message.remove_prefix(at + kPrefix.size());
  unsigned long code = 0;
  auto [end, ec] = std::from_chars(message.data(), message.data() + message.size(), code, 16);
  if (ec != std::errc() || end == message.data() || end == message.data() + message.size() ||
      *end != ':') {
    return 0;
  }
  return code;
}

Result<Store> readStore(const RootSource& source) {
  Store store(X509_STORE_new());
  if (!store) return fail(ErrorKind::File, "out of memory");
  if (!source.file.empty() && X509_STORE_load_file(store.get(), source.file.c_str()) != 1) {
    return fail(ErrorKind::File,
                "cannot read trusted certificates from " + source.file + ": " + openSslReason());
  }
  // Certificates in a folder are read when a handshake asks for their subject, and kept.
  if (!source.dir.empty() && X509_STORE_load_path(store.get(), source.dir.c_str()) != 1) {
    return fail(ErrorKind::File,
                "cannot use the certificate folder " + source.dir + ": " + openSslReason());
  }
  return store;
}

// One store for every TLS context of the process: a bundle costs tens of milliseconds to parse,
// and each connection (the service's, a local run's, a proxy's) would otherwise parse it anew.
// Looked up again only if the variables change, which the program itself never does.
struct ProcessRoots {
  bool ready = false;
  std::string certFile;
  std::string certDir;
  Store store;
  std::string error;
};

Result<X509_STORE*> processStore() {
  static ProcessRoots roots;
  // Clients on several threads (sharing a connection pool) set up their exchanges at once.
  static std::mutex guard;
  std::lock_guard lock(guard);
  std::string certFile = environmentValue("SSL_CERT_FILE").value_or("");
  std::string certDir = environmentValue("SSL_CERT_DIR").value_or("");
  if (!roots.ready || roots.certFile != certFile || roots.certDir != certDir) {
    roots = ProcessRoots{};
    roots.ready = true;
    roots.certFile = certFile;
    roots.certDir = certDir;
    auto source = findRootSource(certFile, certDir);
    if (!source) {
      roots.error = source.error().message;
    } else if (auto store = readStore(*source); !store) {
      roots.error = store.error().message;
    } else {
      roots.store = std::move(*store);
    }
  }
  if (!roots.error.empty()) return fail(ErrorKind::File, roots.error);
  return roots.store.get();
}

}  // namespace

Result<TlsTrust> tlsTrust(bool forTls) {
  if (!forTls) return TlsTrust{};
  auto store = processStore();
  if (!store) return std::unexpected(store.error());
  TlsTrust trust;
  trust.rootStore = *store;
  return trust;
}

void installRootStore(void* tlsContext, void* rootStore) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(tlsContext), static_cast<X509_STORE*>(rootStore));
}

TlsRefusal tlsRefusal(long verifyResult, std::string_view message) {
  switch (verifyResult) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return TlsRefusal::UntrustedIssuer;
    default:
      break;
  }
  unsigned long code = openSslCode(message);
  if (code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL) {
    switch (ERR_GET_REASON(code)) {
      // The server's alert when it has no version we offer, or ours when it picks one below
      // our floor.
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_VERSION_TOO_LOW:
        return TlsRefusal::OldProtocol;
      default:
        break;
    }
  }
  return TlsRefusal::Other;
}

}  // namespace kelvast::os
