/*
 * Turns each kind of command output into calls of the virtual write. Lines and tables are built
 * whole and written once, while trees, bodies and traces get writer() and may hand text on in
 * pieces. ConsoleSink takes its terminal and colour answers from what console::init() settled, so
 * init() has to run first.
 */
#include "commands/sink.h"

#include "cli/outside_text.h"
#include "cli/table.h"
#include "collections/tree.h"
#include "console.h"
#include "report/trace.h"
#include "text/control_chars.h"

namespace kelvast::commands {

std::string Sink::outside(std::string_view text) const {
  return terminal() ? text::escapeControls(text) : std::string(text);
}

void Sink::line(std::string_view text) {
  // Joined before writing because console::out locks per call: with two writes, another thread's
  // output could land between the text and its line feed.
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text).push_back('\n');
  write(out);
}

void Sink::table(const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows) {
  write(cli::formatTable(headers, rows, terminal()));
}

void Sink::tree(std::span<const api::Request> requests) {
  collections::writeCollectionList(writer(), requests, terminal());
}

void Sink::tree(std::span<const api::RequestOutline> requests) {
  collections::writeCollectionList(writer(), requests, terminal());
}

void Sink::body(std::string_view body) {
  cli::writeBody(body, terminal(), writer());
}

void Sink::report(const exchange::RunResult& result, const report::SecretValues& secrets) {
  report::writeRunTrace(writer(), result, secrets, colour(), terminal());
}

std::function<void(std::string_view)> Sink::writer() {
  // Captures this without owning it, so the function must not outlive the sink.
  return [this](std::string_view bytes) { write(bytes); };
}

void ConsoleSink::write(std::string_view bytes) {
  console::out(bytes);
}

bool ConsoleSink::terminal() const {
  return console::outIsTerminal();
}

bool ConsoleSink::colour() const {
  return console::colourOut();
}

}  // namespace kelvast::commands
