// The trace of a run: the request as it was prepared and the response, secrets masked.
// Each printer has a formatting twin that returns the text, so the report can be checked as text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/prepared_request.h"
#include "exchange/run_result.h"
#include "report/masking.h"
#include "report/secret_values.h"

namespace kelvast::report {

// The request half of the report, already masked.
struct TraceRequest {
  std::string URL;
  std::string Method;
  TextMap Headers;
  std::string Body;
  bool BodyIsJSON = false;  // the body was one JSON value, so it is shown masked and indented
};

// The prepared request masked, with the Content-Type the run adds among its headers. Header names
// are shown as the saved request spells them.
TraceRequest buildTraceRequest(const exchange::PreparedRequest& request);

// Writes the whole report to standard output, in colour where standard output takes it, with
// control characters escaped where it is a terminal. With
// secret values, every occurrence of one in the finished text is masked as well, whatever name it
// stands under.
void printRunTrace(const exchange::RunResult& result);
void printRunTrace(const exchange::RunResult& result, const SecretValues& secrets);
std::string formatRunTrace(const exchange::RunResult& result);
std::string formatRunTrace(const exchange::RunResult& result, const SecretValues& secrets);
// The report handed to sink in pieces of at most about 64 KiB, so a large body is never copied
// whole once more; with colour, escape sequences are added to the finished text. With
// escapeControls, as for a terminal, the control characters of the URL, the method, the status
// text, header names and values and the bodies are written escaped (a body keeps its line
// feeds, tabs and the CR of each CR LF).
void writeRunTrace(const std::function<void(std::string_view)>& sink,
                   const exchange::RunResult& result, const SecretValues& secrets,
                   bool colour = false, bool escapeControls = false);

// "  Label:" and one "    name: value" line per entry in byte order, or "    (none)".
void printKeyValueSection(std::string_view label, const std::optional<TextMap>& entries);
void appendKeyValueSection(std::string& out, std::string_view label,
                           const std::optional<TextMap>& entries);

// "  Label:" and the body's lines indented by four spaces, or "    (empty)" for a blank body.
void printBodySection(std::string_view label, std::string_view body);
void appendBodySection(std::string& out, std::string_view label, std::string_view body);

}  // namespace kelvast::report
