// What every command handler is given: the loaded configuration, its options scanned against
// the command table, where its output goes and the service client. The program hands it the
// console, standard input and HTTP; a test strings, a file and a fake transport, and runs the
// command in-process.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "api/client.h"
#include "api/transport.h"
#include "cli/options.h"
#include "commands/sink.h"
#include "error.h"
#include "store/config.h"

namespace kelvast::commands {

using Args = std::span<const std::string>;

// What the process offers a command, made once in main (or in a test).
struct Io {
  Sink& out;
  std::FILE* in;
  std::shared_ptr<api::Transport> transport;
};

struct Context {
  Context(store::Config loaded, const Io& given) : config(std::move(loaded)), io(given) {}

  // The loaded configuration; a command that changes it saves it itself.
  store::Config config;
  const Io& io;
  // The options after the subcommand (or after the group word for a group's own form).
  cli::Options options;
  // The words those options were scanned from.
  Args args;
  // The workspace settled before the subcommand ran, for the groups that act inside one.
  std::string workspaceID;
  // Its name, as the service lists it.
  std::string workspaceName;
  // Set by a run whose checks did not all pass: the command succeeded, its exit status says 4.
  bool checksFailed = false;
  // Set by a run in which some request got no answer: its exit status says 3, ahead of 4.
  bool noAnswer = false;

  Sink& out() const { return io.out; }

  // The logged-in user's client, made before the subcommand is looked at.
  api::Client& client() { return *client_; }
  // Makes that client from the session's token; fails with "run `kelvast login` first" when
  // there is none.
  Status requireClient();
  // A client sending token, each exchange bounded by limit.
  api::Client connect(std::string token,
                      std::chrono::milliseconds limit = api::kRequestLimit) const;
  // Another client of the logged-in user for a thread of its own, bounded as client() is; none
  // when the transport cannot serve two threads at once.
  std::optional<api::Client> connectAnother(std::chrono::milliseconds limit) const;

 private:
  std::optional<api::Client> client_;
};

// The "Resource not found (404) (<address>)" line of a failure that carries one, on out; nothing
// for any other failure.
void showNotFound(Sink& out, const Error& error);

// Every handler's shape.
using Handler = Status (*)(Context& ctx);

}  // namespace kelvast::commands
