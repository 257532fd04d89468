// Masking and substitution over large bodies.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_data.h"
#include "report/masking.h"
#include "report/patterns.h"
#include "report/secret_values.h"
#include "report/trace.h"
#include "run/prepare.h"
#include "run/substitute.h"

namespace kelvast {
namespace {

constexpr size_t kLarge = 50u << 20;

// The patterns compile on their first use; compiled here, before the timed loop, so that no
// figure (the single calls of FirstCall above all) includes their compilation.
void compilePatterns() {
  for (const RE2* re : {&report::placeholderRegex(), &report::sensitiveKeyRegex(),
                        &report::sensitiveQueryRegex(), &report::sensitiveBodyRegex()})
    benchmark::DoNotOptimize(re);
}

void BM_MaskBodyStringJSON(benchmark::State& state) {
  compilePatterns();
  const std::string body = bench::responseBodyJSON(kLarge);
  for (auto _ : state) {
    std::string masked = report::maskBodyString(body);
    benchmark::DoNotOptimize(masked.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MaskBodyStringJSON)->Unit(benchmark::kMillisecond)->UseRealTime();

// One call, as the program makes it: meaningful when run alone in a fresh process
// (--benchmark_filter=FirstCall), where every page of the result is new to the process.
void BM_FirstCall_MaskBodyStringJSON(benchmark::State& state) {
  compilePatterns();
  const std::string body = bench::responseBodyJSON(kLarge);
  for (auto _ : state) {
    std::string masked = report::maskBodyString(body);
    benchmark::DoNotOptimize(masked.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_FirstCall_MaskBodyStringJSON)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Deep nesting, each object's members out of order: the indented result grows with the square of
// the depth, and the time should grow with the result, not faster.
void BM_MaskDeepJSON(benchmark::State& state) {
  compilePatterns();
  const auto levels = static_cast<size_t>(state.range(0));
  std::string body;
  for (size_t i = 0; i < levels; ++i)
    body += R"({"b": 1, "a": [)";
  body += R"({"token": "t", "id": 7})";
  for (size_t i = 0; i < levels; ++i)
    body += "]}";
  size_t written = 0;
  for (auto _ : state) {
    std::string masked = report::maskBodyString(body);
    written = masked.size();
    benchmark::DoNotOptimize(masked.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}
BENCHMARK(BM_MaskDeepJSON)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MaskBodyStringText(benchmark::State& state) {
  compilePatterns();
  const std::string body = bench::textBody(kLarge);
  for (auto _ : state) {
    std::string masked = report::maskBodyString(body);
    benchmark::DoNotOptimize(masked.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MaskBodyStringText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplacePlaceholders(benchmark::State& state) {
  compilePatterns();
  const std::string body = bench::requestListJSON(kLarge / 5);
  run::Variables vars =
      std::map<std::string, std::string>{{"baseUrl", "https://api.example.test"}, {"token", "t"}};
  for (auto _ : state) {
    std::string out = run::replacePlaceholders(body, vars);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReplacePlaceholders)->Unit(benchmark::kMillisecond)->UseRealTime();

// An API key, a personal token, a password with '&' (spelled differently in JSON and in a query),
// a phrase with spaces (spelled with '+' and %20) and an address that the body holds once.
std::vector<std::string> fiveSecrets() {
  return {"sk_live_51HxQ2eLkP9vTq8Rm", "ghp_R4nd0mT0k3nValue1234567890abcd", "Tr0ub4dor&3",
          "correct horse battery staple", "user4242@example.test"};
}

// The whole trace of a run whose response is the 50 MB JSON body, without secret values (0) and
// with the five above (5); in colour when colour is set. The report goes into a 64 KiB buffer,
// as standard output's, that is then dropped.
void traceJSONBody(benchmark::State& state, bool colour) {
  compilePatterns();
  api::RunPayload payload;
  payload.Method = "GET";
  payload.URL = "https://api.example.test/v1/items?page=2&apiKey=k-1";
  exchange::RunResult result{run::prepareRequest(payload, std::nullopt), {}};
  api::RunResponse& response = result.response;
  response.Status = 200;
  response.StatusText = "OK";
  response.Body = bench::responseBodyJSON(kLarge);
  report::SecretValues secrets =
      state.range(0) > 0 ? report::SecretValues(fiveSecrets()) : report::SecretValues();
  std::string buffer(64 * 1024, '\0');
  size_t used = 0;
  size_t written = 0;
  auto sink = [&](std::string_view s) {
    written += s.size();
    while (!s.empty()) {
      if (used == buffer.size()) used = 0;
      size_t n = std::min(s.size(), buffer.size() - used);
      std::memcpy(buffer.data() + used, s.data(), n);
      used += n;
      s.remove_prefix(n);
    }
  };
  for (auto _ : state) {
    report::writeRunTrace(sink, result, secrets, colour);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * response.Body.size()));
  state.counters["report_MB"] =
      static_cast<double>(written) / static_cast<double>(state.iterations()) / 1e6;
}
void BM_TraceJSONBody(benchmark::State& state) {
  traceJSONBody(state, false);
}
BENCHMARK(BM_TraceJSONBody)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same in colour, as a terminal (or CLICOLOR_FORCE) gets it.
void BM_TraceJSONBodyColour(benchmark::State& state) {
  traceJSONBody(state, true);
}
BENCHMARK(BM_TraceJSONBodyColour)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The value mask alone, over the masked and indented 50 MB body in 64 KiB pieces, with the five
// values of BM_TraceJSONBody.
void BM_MaskSecretValues(benchmark::State& state) {
  compilePatterns();
  const std::string text = report::maskBodyString(bench::responseBodyJSON(kLarge));
  report::SecretValues secrets(fiveSecrets());
  size_t written = 0;
  for (auto _ : state) {
    report::SecretMaskingStream stream(secrets, [&](std::string_view s) { written += s.size(); });
    for (size_t at = 0; at < text.size(); at += 64 * 1024)
      stream.write(std::string_view(text).substr(at, 64 * 1024));
    stream.finish();
  }
  benchmark::DoNotOptimize(written);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MaskSecretValues)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvast
