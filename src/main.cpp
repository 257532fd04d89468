// kelvast: one command per process. Load the configuration, dispatch, and leave through the one
// exit point below.
#include <new>
#include <span>
#include <string>
#include <vector>

#include "args.h"
#include "cli/completion.h"
#include "cli/dispatch.h"
#include "console.h"
#include "standard_streams.h"
#include "store/config.h"

namespace {

// The single error exit: the message unchanged and a line feed on standard error, status 1.
int exitWithError(const kelvast::Error& err) {
  kelvast::console::err(err.message + "\n");
  return 1;
}

int run(int argc, char** argv) {
  std::vector<std::string> args = kelvast::commandLineArgs(argc, argv);
  // Completion runs before the configuration is loaded: it must stay silent and never fail.
  if (!args.empty() && args[0] == kelvast::cli::kCompleteWord) {
    return kelvast::cli::runComplete(std::span(args).subspan(1));
  }

  auto cfg = kelvast::store::Load();
  if (!cfg) return exitWithError(cfg.error());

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
