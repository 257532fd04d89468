#include "commands/exchange_log.h"

#include <string>

#include "cli/outside_text.h"
#include "console.h"
#include "os/files.h"
#include "text/unicode.h"

namespace kelvast::commands {

std::function<void(const net::ExchangeNote&)> exchangeLog(const report::SecretValues* secrets) {
  auto value = os::environmentValue(kDebugVariable);
  if (!value || text::trim(*value).empty()) return {};
  return [secrets](const net::ExchangeNote& note) {
    std::string line = net::describeExchange(note);
    if (secrets != nullptr) line = secrets->mask(line);
    // The URL and an error's cause come from outside: escaped on a terminal.
    console::err(cli::forErr("debug: " + line) + "\n");
  };
}

}  // namespace kelvast::commands
