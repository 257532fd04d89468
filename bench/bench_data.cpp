#include "bench_data.h"

#include <cstdint>

namespace kelvast::bench {
namespace {

// A small fixed generator keeps the inputs identical from run to run.
struct Lcg {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

const char* const kWords[] = {"alpha", "bravo",         "charlie", "delta",  "echo",   "foxtrot",
                              "golf",  "hotel",         "india",   "juliet", "kilo",   "lima",
                              "mike",  "nov\u00e9mber", "oscar",   "papa",   "quebec", "romeo"};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

}  // namespace

std::string requestListJSON(size_t bytes) {
  Lcg rng;
  std::string out = "[";
  for (int i = 0; out.size() < bytes; ++i) {
    if (i > 0) out += ",";
    std::string n = std::to_string(i);
    out += R"({"_id":"65f0c0ffee)" + n + R"(","workspace":"ws-0001","name":"Get )" +
           kWords[rng.below(kWordCount)] + " " + n + R"(","url":"{{baseUrl}}/api/v1/items/)" + n +
           R"(?expand=true","method":"GET","requestCollection":"Catalogue","folderPath":["v1",")" +
           kWords[rng.below(kWordCount)] +
           R"("],"headers":[{"key":"Accept","value":"application/json"},)"
           R"({"key":"Authorization","value":"Bearer {{token}}"}],)"
           R"("body":"{\"query\":\"select * from t where id = )" +
           n +
           R"(\",\"limit\":50}","bodyMode":"raw","bodyType":"json",)"
           R"("formData":null,"urlEncoded":[],"order":)" +
           n + "}";
  }
  out += "]";
  return out;
}

std::string responseBodyJSON(size_t bytes) {
  Lcg rng;
  std::string out = "{\"data\": [\n";
  for (int i = 0; out.size() < bytes; ++i) {
    if (i > 0) out += ",\n";
    std::string n = std::to_string(i);
    out += "  {\"id\": " + n + ", \"name\": \"" + kWords[rng.below(kWordCount)] + " " +
           kWords[rng.below(kWordCount)] + "\", \"price\": " + std::to_string(rng.below(100000)) +
           "." + std::to_string(rng.below(100)) +
           ", \"active\": " + (rng.below(2) ? "true" : "false") +
           ", \"tags\": [\"a\", \"b<c>\", \"line\\nbreak\"], \"owner\": {\"email\": \"user" + n +
           "@example.test\", \"apiKey\": \"k-" + std::to_string(rng.next()) +
           "\", \"profile\": {\"bio\": \"" + kWords[rng.below(kWordCount)] +
           " \\u00e9t\\u00e9\", \"score\": -" + std::to_string(rng.below(1000)) +
           "e-3, \"parent\": null}}, \"session_token\": \"t-" + std::to_string(rng.next()) + "\"}";
  }
  out += "\n], \"total\": 1e6}";
  return out;
}

std::string textBody(size_t bytes) {
  Lcg rng;
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    out += "user=" + std::string(kWords[rng.below(kWordCount)]) + "&id=" + std::to_string(i) +
           "&note=" + kWords[rng.below(kWordCount)] + "+" + kWords[rng.below(kWordCount)];
    if (i % 4 == 0) out += "&access_token=" + std::to_string(rng.next());
    out += "\n";
  }
  return out;
}

}  // namespace kelvast::bench
