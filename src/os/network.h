// How the system's sockets report what happened.
#pragma once

namespace kelvast::os {

// The system's error number for a connection that the other end refused, as libraries hand it
// on from the socket call.
long connectionRefusedCode();

}  // namespace kelvast::os
