/*
 * Copies argv past its first entry; argc must be at least 1.
 */
#include "os/args.h"

namespace kelvast::os {

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace kelvast::os
