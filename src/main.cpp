// kelvast: one command per process. Load the configuration, dispatch, and leave through the one
// exit point below.
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "cli/dispatch.h"
#include "colour.h"
#include "console.h"
#include "standard_streams.h"
#include "store/config.h"

namespace {

// The single error exit: the message unchanged and a line feed on standard error, status 1.
int exitWithError(const kelvast::Error& err) {
  if (kelvast::console::colourErr()) {
    kelvast::console::err(kelvast::colour::paint(kelvast::colour::Style::Failure, err.message) +
                          "\n");
  } else {
    kelvast::console::err(err.message + "\n");
  }
  return 1;
}

int run(int argc, char** argv) {
  auto cfg = kelvast::store::Load();
  if (!cfg) return exitWithError(cfg.error());

  std::vector<std::string> args = kelvast::commandLineArgs(argc, argv);
  auto outcome = kelvast::cli::dispatch(args, *cfg);
  if (!outcome) return exitWithError(outcome.error());
  kelvast::console::flush();
  return *outcome == kelvast::cli::Outcome::UnknownCommand ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto r = kelvast::openClosedStandardStreams(); !r) return exitWithError(r.error());
  kelvast::console::init();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Left to abort, the program would dump a core holding the token.
    kelvast::console::err("out of memory\n");
    return 1;
  }
}
