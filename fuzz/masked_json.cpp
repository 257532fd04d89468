// Bodies shown in a trace. The one-pass masker must agree with the value-tree road (read into a
// json::Value, mask, write indented): the same texts accepted, the same bytes written. The value
// tree stops at a nesting depth the masker need not have, so deeper texts are compared only
// where both roads can go. Masking a body must leave no sensitive member or assignment unmasked,
// and masking a masked JSON body again must change nothing. Coloured, the masker writes the same
// text with escape sequences added.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "colour.h"
#include "exec/masked_json.h"
#include "exec/masking.h"
#include "exec/patterns.h"
#include "json/reader.h"
#include "json/writer.h"
#include "reference.h"
#include "text/unicode.h"

using namespace kelvast;

namespace {

// Every member with a sensitive name holds the mask, at any depth.
void checkMasked(const json::Value& v) {
  if (v.kind() == json::Value::Kind::Array) {
    for (const json::Value& e : v.asArray())
      checkMasked(e);
  } else if (v.kind() == json::Value::Kind::Object) {
    for (const auto& [name, member] : v.asObject()) {
      if (exec::isSensitiveKey(name)) {
        FUZZ_CHECK(member.kind() == json::Value::Kind::String && member.asString() == "***");
      } else {
        checkMasked(member);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::asText(data, size);

  auto masked = exec::maskJSONText(text);
  // In colour: the same text with escape sequences added (the trace harness checks which).
  auto coloured = exec::maskJSONText(text, true);
  FUZZ_CHECK(coloured.has_value() == masked.has_value());
  if (masked) FUZZ_CHECK_EQ(colour::withoutSequences(*coloured), *masked);
  // The trace indents the lines a window at a time: one line per window gives the same text.
  if (masked) {
    auto lines = exec::maskJSONLines(text);
    FUZZ_CHECK(lines.has_value());
    std::string byLine;
    exec::JSONLineIndenter indenter(*lines);
    while (!indenter.done())
      indenter.appendTo(byLine, "", byLine.size() + 1);
    FUZZ_CHECK_EQ(byLine, *masked + "\n");
  }
  auto parsed = json::parse(text);
  bool tooDeep = !parsed && parsed.error().message.find("nesting too deep") != std::string::npos;
  if (!tooDeep) {
    FUZZ_CHECK(masked.has_value() == parsed.has_value());
    if (parsed) {
      std::string viaTree = json::writeIndented(exec::maskJSONValue(*parsed));
      FUZZ_CHECK_EQ(*masked, viaTree);
      checkMasked(exec::maskJSONValue(*parsed));
    }
  }

  std::string body = exec::maskBodyString(text);
  // A body is JSON when it is once trimmed of Unicode white space.
  auto maskedTrimmed = exec::maskJSONText(text::trim(text));
  if (!maskedTrimmed) {
    // A text body: whatever the body pattern finds in the result holds the mask. Bytes that are
    // not UTF-8 count as ordinary characters, as they do for the masker. (Masking a text body may
    // make it JSON, so it is not masked again here.)
    std::string searchable = body;
    for (size_t i = 0; i < body.size();) {
      fuzz::reference::Step st = fuzz::reference::decodeStep(body, i);
      if (!st.valid) searchable[i] = '\x01';
      i += st.width;
    }
    re2::StringPiece rest(searchable);
    re2::StringPiece value;
    while (RE2::FindAndConsume(&rest, exec::sensitiveBodyRegex(), nullptr, &value)) {
      FUZZ_CHECK_EQ(std::string_view(value.data(), value.size()), "***");
    }
  } else {
    FUZZ_CHECK_EQ(exec::maskBodyString(body), body);
    FUZZ_CHECK_EQ(body, *maskedTrimmed);
    // Trimming takes nothing from a JSON text but white space around it.
    if (masked) FUZZ_CHECK_EQ(body, *masked);
    auto shown = json::parse(body);
    FUZZ_CHECK(shown.has_value());
    checkMasked(*shown);
  }
  return 0;
}
