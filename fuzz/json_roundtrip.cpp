// JSON text as it comes from the service, a target server, the configuration file or an imported
// file. What parses must write back, compact and indented, into text that parses to the same
// value and writes the same bytes again; what does not parse must fail with a syntax error that
// points inside the text. Skipping a value must accept what reading it accepts.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "json/reader.h"
#include "json/writer.h"
#include "reference.h"

using namespace kelvast;

namespace {

// The writer's output is valid UTF-8 free of raw controls, of the characters escaped for HTML
// and of the two line separators a script parser would break on.
void checkWrittenText(std::string_view written) {
  FUZZ_CHECK(fuzz::reference::isValid(written));
  for (size_t i = 0; i < written.size(); ++i) {
    auto c = static_cast<unsigned char>(written[i]);
    FUZZ_CHECK(c >= 0x20 || c == '\n');
    FUZZ_CHECK(c != '<' && c != '>' && c != '&');
  }
  FUZZ_CHECK(written.find("\xE2\x80\xA8") == std::string_view::npos);
  FUZZ_CHECK(written.find("\xE2\x80\xA9") == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::asText(data, size);
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

  json::Reader skipper(text);
  bool skipped = !text.starts_with(kByteOrderMark) && skipper.skipValue() && skipper.expectEnd();

  json::Value value;
  json::Reader reader(text);
  auto read = reader.readValue(value);
  if (read) read = reader.expectEnd();
  auto parsed = json::parse(text);
  FUZZ_CHECK(parsed.has_value() == (read.has_value() && !text.starts_with(kByteOrderMark)));

  if (!parsed) {
    FUZZ_CHECK(parsed.error().message.starts_with("invalid JSON: "));
    if (!read) {
      FUZZ_CHECK(read.error().syntax);
      FUZZ_CHECK(read.error().offset <= text.size());
      // Only a number too large for a double separates skipping from reading.
      if (skipped) FUZZ_CHECK(read.error().what.ends_with("does not fit a double"));
    }
    return 0;
  }
  FUZZ_CHECK(skipped);
  FUZZ_CHECK(*parsed == value);
  FUZZ_CHECK(parsed->isNull() == (*parsed == json::Value(nullptr)));
  if (parsed->kind() == json::Value::Kind::String &&
      parsed->asString().find('\0') == std::string::npos) {
    FUZZ_CHECK(json::Value(parsed->asString().c_str()) == *parsed);
  }

  std::string compact = json::writeCompact(*parsed);
  checkWrittenText(compact);
  FUZZ_CHECK(compact.find('\n') == std::string::npos);
  auto fromCompact = json::parse(compact);
  FUZZ_CHECK(fromCompact.has_value());
  FUZZ_CHECK(*fromCompact == *parsed);
  // Equal values may still differ in the sign of a zero; the bytes may not.
  FUZZ_CHECK_EQ(json::writeCompact(*fromCompact), compact);

  std::string indented = json::writeIndented(*parsed);
  checkWrittenText(indented);
  auto fromIndented = json::parse(indented);
  FUZZ_CHECK(fromIndented.has_value());
  FUZZ_CHECK(*fromIndented == *parsed);
  FUZZ_CHECK_EQ(json::writeCompact(*fromIndented), compact);
  FUZZ_CHECK_EQ(json::writeIndented(*fromIndented), indented);

  // Indentation only adds white space between tokens: removed, it leaves the compact form.
  std::string squeezed;
  bool inString = false;
  for (size_t i = 0; i < indented.size(); ++i) {
    char c = indented[i];
    if (inString) {
      squeezed.push_back(c);
      if (c == '\\') {
        squeezed.push_back(indented[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    if (c != ' ' && c != '\n') squeezed.push_back(c);
  }
  FUZZ_CHECK_EQ(squeezed, compact);
  return 0;
}
