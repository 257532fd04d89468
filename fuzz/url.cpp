// URLs of saved requests, shown in a trace with secret query values masked. A parsed reference
// written back must parse again to the same reference and write the same text; masking must be
// idempotent and leave no sensitive query value visible; the fragment must come back as written
// but for the values of its sensitive pairs; the query form must be stable.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "report/masking.h"
#include "report/url.h"

using namespace kelvast;

namespace {

// b as read back from a written: the same parts, except that the writer may put a dot segment
// before the path where it would otherwise be misread: "/." before a path starting with "//"
// without an authority (it would read as one), "./" before a relative path whose first segment
// holds a colon (it would read as a scheme).
bool sameReference(const report::URLReference& a, const report::URLReference& b) {
  bool samePath = a.path == b.path || (a.path.starts_with("//") && b.path == "/." + a.path) ||
                  (a.scheme.empty() && a.host.empty() && b.path == "./" + a.path);
  return a.scheme == b.scheme && a.opaque == b.opaque && a.hasUser == b.hasUser &&
         a.username == b.username && a.hasPassword == b.hasPassword && a.password == b.password &&
         a.host == b.host && samePath && a.forceQuery == b.forceQuery && a.rawQuery == b.rawQuery &&
         a.fragment == b.fragment;
}

void checkQuery(std::string_view query) {
  report::QueryParams params = report::parseQuery(query);
  std::string encoded = report::encodeQuery(params);
  for (char c : encoded) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    FUZZ_CHECK(plain || std::string_view("-_.~+%&=").find(c) != std::string_view::npos);
  }
  FUZZ_CHECK(report::parseQuery(encoded) == params);
  FUZZ_CHECK_EQ(report::encodeQuery(report::parseQuery(encoded)), encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::asText(data, size);

  checkQuery(text);

  std::string masked = report::maskURL(text);
  FUZZ_CHECK_EQ(report::maskURL(masked), masked);

  auto parsed = report::parseURLReference(text);
  if (!parsed) {
    FUZZ_CHECK_EQ(masked, text);
    return 0;
  }
  std::string written = parsed->toString();
  auto again = report::parseURLReference(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(sameReference(*parsed, *again));
  FUZZ_CHECK_EQ(again->toString(), written);

  auto shown = report::parseURLReference(masked);
  FUZZ_CHECK(shown.has_value());
  for (const auto& [name, values] : report::parseQuery(shown->rawQuery)) {
    if (report::isSensitiveQueryKey(name)) {
      FUZZ_CHECK(values.size() == 1 && values[0] == "***");
    }
  }
  // The fragment as written back, its pairs masked as a message masks them (error_url holds that
  // to a plain reading of the rule).
  std::string_view fragment =
      std::string_view(written).substr(std::min(written.find('#'), written.size()));
  std::string_view shownFragment =
      std::string_view(masked).substr(std::min(masked.find('#'), masked.size()));
  FUZZ_CHECK(shownFragment.empty() == fragment.empty());
  if (!fragment.empty()) {
    fragment.remove_prefix(1);
    shownFragment.remove_prefix(1);
    FUZZ_CHECK_EQ(std::string(shownFragment), report::maskURLPairs(fragment));
  }
  return 0;
}
