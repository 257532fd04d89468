// The command line as UTF-8 strings, whatever the platform hands to main.
#pragma once

#include <string>
#include <vector>

namespace kelvast::os {

// The arguments after the program name. On Windows they are read again as UTF-16 from the
// system, since argv there is in the ANSI code page and loses what it cannot represent.
std::vector<std::string> commandLineArgs(int argc, char** argv);

}  // namespace kelvast::os
