// Masking and substitution over large bodies.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "exec/masking.h"
#include "exec/patterns.h"
#include "exec/substitute.h"

namespace kelvast {
namespace {

constexpr size_t kLarge = 50u << 20;

void BM_MaskBodyStringJSON(benchmark::State& state) {
  exec::compilePatterns();
  const std::string body = bench::responseBodyJSON(kLarge);
  for (auto _ : state) {
    std::string masked = exec::maskBodyString(body);
    benchmark::DoNotOptimize(masked.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MaskBodyStringJSON)->Unit(benchmark::kMillisecond)->UseRealTime();

// One call, as the program makes it: meaningful when run alone in a fresh process
// (--benchmark_filter=FirstCall), where every page of the result is new to the process.
void BM_FirstCall_MaskBodyStringJSON(benchmark::State& state) {
  exec::compilePatterns();
  const std::string body = bench::responseBodyJSON(kLarge);
  for (auto _ : state) {
    std::string masked = exec::maskBodyString(body);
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
  exec::compilePatterns();
  const auto levels = static_cast<size_t>(state.range(0));
  std::string body;
  for (size_t i = 0; i < levels; ++i)
    body += R"({"b": 1, "a": [)";
  body += R"({"token": "t", "id": 7})";
  for (size_t i = 0; i < levels; ++i)
    body += "]}";
  size_t written = 0;
  for (auto _ : state) {
    std::string masked = exec::maskBodyString(body);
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
  exec::compilePatterns();
  const std::string body = bench::textBody(kLarge);
  for (auto _ : state) {
    std::string masked = exec::maskBodyString(body);
    benchmark::DoNotOptimize(masked.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MaskBodyStringText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplacePlaceholders(benchmark::State& state) {
  exec::compilePatterns();
  const std::string body = bench::requestListJSON(kLarge / 5);
  exec::Variables vars =
      std::map<std::string, std::string>{{"baseUrl", "https://api.example.test"}, {"token", "t"}};
  for (auto _ : state) {
    std::string out = exec::replacePlaceholders(body, vars);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReplacePlaceholders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvast
