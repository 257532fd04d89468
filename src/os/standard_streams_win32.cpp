#include "os/standard_streams.h"

namespace kelvast::os {

// Sockets on Windows are handles, not C runtime descriptors, so a closed standard stream can
// never come to stand for one: writes to it just fail.
Status openClosedStandardStreams() {
  return {};
}

}  // namespace kelvast::os
