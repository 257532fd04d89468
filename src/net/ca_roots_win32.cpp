#include "net/ca_roots.h"

namespace kelvast::net {

// Schannel checks the peer against the Windows certificate store, or against the certificates
// of SSL_CERT_FILE / SSL_CERT_DIR that the platform's TLS options hand over; there is no bundle
// or folder to find here.
Status useTrustedRoots(void*, bool) {
  return {};
}

}  // namespace kelvast::net
