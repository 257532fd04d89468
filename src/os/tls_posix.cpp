#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

#include "os/ca_roots.h"
#include "os/files.h"
#include "os/tls.h"

namespace kelvast::os {
namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreFree>;

std::string openSslReason() {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
  ERR_clear_error();
  return reason == nullptr ? "unreadable" : errorCause(reason);
}

Result<Store> readStore(const RootSource& source) {
  Store store(X509_STORE_new());
  if (!store) return fail("out of memory");
  if (!source.file.empty() && X509_STORE_load_file(store.get(), source.file.c_str()) != 1) {
    return fail("cannot read trusted certificates from " + source.file + ": " + openSslReason());
  }
  // Certificates in a folder are read when a handshake asks for their subject, and kept.
  if (!source.dir.empty() && X509_STORE_load_path(store.get(), source.dir.c_str()) != 1) {
    return fail("cannot use the certificate folder " + source.dir + ": " + openSslReason());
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
  if (!roots.error.empty()) return fail(roots.error);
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

}  // namespace kelvast::os
