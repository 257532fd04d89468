#include "standard_streams.h"

namespace kelvast {

// Sockets on Windows are handles, not C runtime descriptors, so a closed standard stream can
// never come to stand for one: writes to it just fail.
Status openClosedStandardStreams() {
  return {};
}

}  // namespace kelvast
