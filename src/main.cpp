// kelvast: one command per process. Load the configuration, dispatch, and leave through the one
// exit point below.
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "api/transport.h"
#include "app/completion.h"
#include "app/dispatch.h"
#include "cli/outside_text.h"
#include "colour.h"
#include "commands/context.h"
#include "commands/exchange_log.h"
#include "commands/sink.h"
#include "console.h"
#include "os/args.h"
#include "os/process.h"
#include "os/standard_streams.h"
#include "store/config.h"

namespace {

constexpr const char* kStagingWarning = "Warning: I will connect to Staging ... \n";

// The single error exit: the message and a line feed on standard error, status 1. A message
// may quote the service or a file, so on a terminal its control characters are escaped.
int exitWithError(const kelvast::Error& err) {
  std::string message = kelvast::cli::forErr(err.message);
  if (kelvast::console::colourErr()) {
    kelvast::console::err(kelvast::colour::paint(kelvast::colour::Style::Failure, message) + "\n");
  } else {
    kelvast::console::err(message + "\n");
  }
  return 1;
}

int run(int argc, char** argv) {
  std::vector<std::string> args = kelvast::os::commandLineArgs(argc, argv);
  // Completion runs before the configuration is loaded: it must stay silent and never fail.
  if (!args.empty() && args[0] == kelvast::app::kCompleteWord) {
    return kelvast::app::runComplete(std::span(args).subspan(1), kelvast::api::httpTransport());
  }

  bool staging = false;
  auto cfg = kelvast::store::Load(&staging);
  if (!cfg) return exitWithError(cfg.error());
  if (staging) {
    // A JSON document is all a script reads from standard output.
    if (kelvast::app::wantsJSON(args)) {
      kelvast::console::err(kStagingWarning);
    } else {
      kelvast::console::out(kStagingWarning);
    }
  }

  kelvast::commands::ConsoleSink out;
  const kelvast::commands::Io io{out, stdin,
                                 kelvast::api::httpTransport(kelvast::commands::exchangeLog())};
  auto outcome = kelvast::app::dispatch(args, *cfg, io);
  // Output that did not arrive is reported too, after the command's own error if it has one.
  kelvast::Status written = kelvast::console::flush();
  if (!outcome) {
    exitWithError(outcome.error());
    if (!written) exitWithError(written.error());
    return outcome.error().exitStatus;
  }
  if (!written) return exitWithError(written.error());
  switch (*outcome) {
    case kelvast::app::Outcome::Done:
      return 0;
    case kelvast::app::Outcome::UnknownCommand:
      return 1;
    case kelvast::app::Outcome::ChecksFailed:
      return 4;
    case kelvast::app::Outcome::NoAnswer:
      return 3;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  kelvast::os::prepareProcess();
  if (auto r = kelvast::os::openClosedStandardStreams(); !r) return exitWithError(r.error());
  kelvast::console::init();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Left to abort, the program would dump a core holding the token.
    kelvast::console::err("out of memory\n");
    return 1;
  }
}
