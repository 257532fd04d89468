// The trace of a run: the request as rebuilt from the payload and the response, secrets masked.
// Each printer has a formatting twin that returns the text, so the report can be checked as text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "report/masking.h"
#include "report/secret_values.h"
#include "run/substitute.h"

namespace kelvast::report {

// The request half of the report, already masked.
struct TraceRequest {
  std::string URL;
  std::string Method;
  TextMap Headers;
  std::string Body;
  bool BodyIsJSON = false;  // the body was one JSON value, so it is shown masked and indented
};

// Repeats the decisions of a local run (method, headers, body mode, content type) and masks the
// result. Header names are shown as the saved request spells them.
TraceRequest buildTraceRequest(const api::RunPayload& payload, const run::Variables& variables);

// Writes the whole report to standard output, in colour where standard output takes it, with
// control characters escaped where it is a terminal. With
// secret values, every occurrence of one in the finished text is masked as well, whatever name it
// stands under.
void printRunTrace(const api::RunPayload& payload, const run::Variables& variables,
                   const api::RunResponse& response);
void printRunTrace(const api::RunPayload& payload, const run::Variables& variables,
                   const api::RunResponse& response, const SecretValues& secrets);
std::string formatRunTrace(const api::RunPayload& payload, const run::Variables& variables,
                           const api::RunResponse& response);
std::string formatRunTrace(const api::RunPayload& payload, const run::Variables& variables,
                           const api::RunResponse& response, const SecretValues& secrets);
// The report handed to sink in pieces of at most about 64 KiB, so a large body is never copied
// whole once more; with colour, escape sequences are added to the finished text. With
// escapeControls, as for a terminal, the control characters of the URL, the method, the status
// text, header names and values and the bodies are written escaped (a body keeps its line
// feeds, tabs and the CR of each CR LF).
void writeRunTrace(const std::function<void(std::string_view)>& sink,
                   const api::RunPayload& payload, const run::Variables& variables,
                   const api::RunResponse& response, const SecretValues& secrets,
                   bool colour = false, bool escapeControls = false);

// "  Label:" and one "    name: value" line per entry in byte order, or "    (none)".
void printKeyValueSection(std::string_view label, const std::optional<TextMap>& entries);
void appendKeyValueSection(std::string& out, std::string_view label,
                           const std::optional<TextMap>& entries);

// "  Label:" and the body's lines indented by four spaces, or "    (empty)" for a blank body.
void printBodySection(std::string_view label, std::string_view body);
void appendBodySection(std::string& out, std::string_view label, std::string_view body);

}  // namespace kelvast::report
