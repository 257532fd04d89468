// A run as one JSON document, for a CI step to keep: what was sent, what came back, how long its
// steps took, where it ran, each check's verdict and the error of a run that failed. Masked as the
// trace is, by name and by secret value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exchange/prepared_request.h"
#include "exchange/run_result.h"
#include "report/secret_values.h"

namespace kelvast::report {

// Where a run ran and what it ran.
struct RunIdentity {
  bool remote = false;
  std::string workspaceID;
  std::string requestID;
  std::string environmentID;
  std::string requestPath;
};

// A check and its verdict; actual is the value it found, as JSON text (null when it found none).
struct CheckVerdict {
  std::string expression;
  bool passed = false;
  std::string actualJSON = "null";
};

// An attempt before the last of a run that was tried again: its status, or why no answer came.
struct AttemptNote {
  std::int64_t status = 0;
  std::string error;
  std::int64_t durationMs = 0;
};

// The document: members request, response, timings (local runs only), run, checks, error in that
// order, two-space indent, a final line feed. result is null for a run that failed with error;
// request is what was prepared for it.
std::string formatRunJSON(const exchange::PreparedRequest& request,
                          const exchange::RunResult* result, const RunIdentity& identity,
                          std::span<const CheckVerdict> checks, const std::string* error,
                          const SecretValues& secrets);

// The same object, not masked and without the line feed, at depth inside a larger document, with
// a last member "attempts" listing the earlier attempts when attempts is given.
void appendRunJSON(std::string& out, int depth, const exchange::PreparedRequest& request,
                   const exchange::RunResult* result, const RunIdentity& identity,
                   std::span<const CheckVerdict> checks, const std::string* error,
                   const std::vector<AttemptNote>* attempts);

}  // namespace kelvast::report
