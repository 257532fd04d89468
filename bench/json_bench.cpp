// Reading and writing large JSON: a whole request list as records and as generic values.
#include <benchmark/benchmark.h>

#include "api/records.h"
#include "bench_data.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kelvast {
namespace {

constexpr size_t kLarge = 50u << 20;

void BM_JsonParseRequestList(benchmark::State& state) {
  const std::string text = bench::requestListJSON(kLarge);
  for (auto _ : state) {
    auto v = json::parse(text);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseRequestList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonDecodeRequestList(benchmark::State& state) {
  const std::string text = bench::requestListJSON(kLarge);
  for (auto _ : state) {
    auto list = json::decode<api::List<api::Request>>(text);
    if (!list) state.SkipWithError(list.error().message.c_str());
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonDecodeRequestList)->Unit(benchmark::kMillisecond)->UseRealTime();

// One call, as the program makes it: meaningful when run alone in a fresh process
// (--benchmark_filter=FirstCall), where every page of the records is new to the process.
void BM_FirstCall_JsonDecodeRequestList(benchmark::State& state) {
  const std::string text = bench::requestListJSON(kLarge);
  for (auto _ : state) {
    auto list = json::decode<api::List<api::Request>>(text);
    if (!list) state.SkipWithError(list.error().message.c_str());
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FirstCall_JsonDecodeRequestList)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_JsonParseResponseBody(benchmark::State& state) {
  const std::string text = bench::responseBodyJSON(kLarge);
  for (auto _ : state) {
    auto v = json::parse(text);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseResponseBody)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonWriteIndented(benchmark::State& state) {
  const std::string text = bench::responseBodyJSON(kLarge);
  auto v = json::parse(text);
  if (!v) {
    state.SkipWithError(v.error().message.c_str());
    return;
  }
  size_t written = 0;
  for (auto _ : state) {
    std::string out = json::writeIndented(*v);
    written = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}
BENCHMARK(BM_JsonWriteIndented)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvast
