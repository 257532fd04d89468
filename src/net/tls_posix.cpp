#include "net/tls.h"

namespace kelvast::net {

// OpenSSL reads the file and folder named by the shared options itself.
void applyPlatformTlsOptions(CURL*) {}

}  // namespace kelvast::net
