// Where a command's output goes: standard output in the program, a string in tests. Every kind
// of output the commands write (lines, a table, the collection tree, a body, the trace of a run)
// goes through one of these, and large ones are handed on in pieces as they are made.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "exchange/run_result.h"
#include "report/secret_values.h"

namespace kelvast::commands {

class Sink {
 public:
  virtual ~Sink() = default;

  // Bytes exactly as given, NUL bytes included.
  virtual void write(std::string_view bytes) = 0;
  // Whether the output is a terminal, where text from outside has its control characters
  // escaped.
  virtual bool terminal() const = 0;
  // Whether the output takes colour.
  virtual bool colour() const = 0;

  // Text from outside as this output shows it.
  std::string outside(std::string_view text) const;
  // text and a line feed.
  void line(std::string_view text);
  // A boxed table (cli/table.h).
  void table(const std::vector<std::string>& headers,
             const std::vector<std::vector<std::string>>& rows);
  // Every collection of the list as a tree (collections/tree.h).
  void tree(std::span<const api::Request> requests);
  void tree(std::span<const api::RequestOutline> requests);
  // A body from outside: on a terminal only its control characters but line breaks and tabs
  // are escaped.
  void body(std::string_view body);
  // The trace of a run (report/trace.h).
  void report(const exchange::RunResult& result, const report::SecretValues& secrets);

  // write as a function, for the writers that hand their text on in pieces.
  std::function<void(std::string_view)> writer();
};

// Standard output through console.h.
class ConsoleSink final : public Sink {
 public:
  void write(std::string_view bytes) override;
  bool terminal() const override;
  bool colour() const override;
};

// Output kept in a string, as a terminal or as a pipe.
class StringSink final : public Sink {
 public:
  explicit StringSink(bool terminal = false, bool colour = false)
      : terminal_(terminal), colour_(colour) {}
  void write(std::string_view bytes) override { text_.append(bytes); }
  bool terminal() const override { return terminal_; }
  bool colour() const override { return colour_; }
  const std::string& text() const { return text_; }

 private:
  bool terminal_;
  bool colour_;
  std::string text_;
};

}  // namespace kelvast::commands
