// The exchanges of a run as an HTTP archive (HAR 1.2), which a browser's network panel opens:
// each attempt one entry, masked by name and by secret value as the trace is.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "exchange/run_result.h"
#include "report/secret_values.h"

namespace kelvast::report {

// The phases of one exchange in milliseconds, -1 where a phase is unknown or did not happen.
// connect includes ssl, as the format counts them.
struct HarTimings {
  double dns = -1;
  double connect = -1;
  double ssl = -1;
  double send = 0;
  double wait = -1;
  double receive = -1;
};

// libcurl's times from the start of the exchange to each step turned into phases. A step that
// took no time before the next, as a reused connection's lookup, is 0; ssl is -1 without TLS.
HarTimings harTimingsFrom(const exchange::Timings& steps);

struct HarEntry {
  // ISO 8601 with milliseconds and a zone, as harDateTime writes it.
  std::string startedDateTime;
  // Not owned: the entry never copies a body. Must outlive harDocument.
  const exchange::RunResult* result = nullptr;
  // A local run's phases; none for a run on the service, which reports only its duration.
  std::optional<HarTimings> timings{};
  // As the exchange used it ("HTTP/1.1", "HTTP/2"); empty when it is not known.
  std::string httpVersion{};
  // Why no answer came, for an attempt without one (its response then has status 0).
  std::string comment{};
};

// "2027-01-02T11:36:19.123Z".
std::string harDateTime(std::chrono::system_clock::time_point at);

// The document, two-space indent and a final line feed; log.comment says it was masked.
std::string harDocument(std::span<const HarEntry> entries, const SecretValues& secrets);

}  // namespace kelvast::report
