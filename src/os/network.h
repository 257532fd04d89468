// How the system's sockets report what happened.
#pragma once

#include <optional>
#include <string>

namespace kelvast::os {

// The system's error number for a connection that the other end refused, as libraries hand it
// on from the socket call.
long connectionRefusedCode();

// "too many open files" when this process cannot open one more socket because its descriptors
// (or the system's) have run out; nullopt otherwise. Libraries report that as a plain failure
// to connect or to read a file, so a failed exchange asks.
std::optional<std::string> descriptorShortage();

}  // namespace kelvast::os
