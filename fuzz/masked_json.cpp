// Bodies shown in a trace. The one-pass masker must agree with the value-tree road (read into a
// json::Value, mask, write indented): the same texts accepted, the same bytes written. The value
// tree stops at a nesting depth the masker need not have, so deeper texts are compared only
// where both roads can go. Masking a body must leave no sensitive member or assignment unmasked
// (in a text body too, as far as it reads as members), and masking a masked JSON body again must
// change nothing. Coloured, the masker writes the same text with escape sequences added.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "colour.h"
#include "json/reader.h"
#include "json/writer.h"
#include "reference.h"
#include "report/masked_json.h"
#include "report/masked_text.h"
#include "report/masking.h"
#include "report/patterns.h"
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
      if (report::isSensitiveKey(name)) {
        FUZZ_CHECK(member.kind() == json::Value::Kind::String && member.asString() == "***");
      } else {
        checkMasked(member);
      }
    }
  }
}

// A plain reading of the member rule for text bodies: after masking, each string followed by a
// colon whose name is sensitive holds the quoted mask. Strings end at an unescaped quote only;
// "//" (not after a colon) and a closed "/* */" outside strings are comments.
void checkTextMembersMasked(std::string_view s) {
  size_t i = 0;
  auto skipString = [&](size_t at) {
    size_t k = at + 1;
    while (k < s.size() && s[k] != '"')
      k += s[k] == '\\' ? size_t{2} : size_t{1};
    return std::min(k + 1, s.size());
  };
  while (i < s.size()) {
    if (s.substr(i).starts_with("//") && (i == 0 || s[i - 1] != ':')) {
      i = std::min(s.find('\n', i), s.size());
    } else if (s.substr(i).starts_with("/*") && s.find("*/", i + 2) != std::string_view::npos) {
      i = s.find("*/", i + 2) + 2;
    } else if (s[i] != '"') {
      ++i;
    } else {
      size_t end = skipString(i);
      size_t colon = end;
      while (colon < s.size() &&
             std::string_view(" \t\r\n").find(s[colon]) != std::string_view::npos)
        ++colon;
      if (colon >= s.size() || s[colon] != ':') {
        i = end;
        continue;
      }
      std::string_view literal = s.substr(i, end - i);
      std::string name;
      auto decoded = json::parse(literal);
      if (literal.size() >= 2 && literal.back() == '"' && decoded &&
          decoded->kind() == json::Value::Kind::String) {
        name = decoded->asString();
      } else {
        name = std::string(literal.substr(
            1, literal.size() - (literal.ends_with('"') && literal.size() >= 2 ? 2 : 1)));
      }
      size_t value = colon + 1;
      while (value < s.size() &&
             std::string_view(" \t\r\n").find(s[value]) != std::string_view::npos)
        ++value;
      if (report::isSensitiveKey(name) && value < s.size() &&
          std::string_view(",}]\r\n").find(s[value]) == std::string_view::npos) {
        FUZZ_CHECK(s.substr(value).starts_with("\"***\""));
        i = value + 5;
      } else {
        i = colon + 1;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::asText(data, size);

  auto masked = report::maskJSONText(text);
  // In colour: the same text with escape sequences added (the trace harness checks which).
  auto coloured = report::maskJSONText(text, true);
  FUZZ_CHECK(coloured.has_value() == masked.has_value());
  if (masked) FUZZ_CHECK_EQ(colour::withoutSequences(*coloured), *masked);
  // The trace indents the lines a window at a time: one line per window gives the same text.
  if (masked) {
    auto lines = report::maskJSONLines(text);
    FUZZ_CHECK(lines.has_value());
    std::string byLine;
    report::JSONLineIndenter indenter(*lines);
    while (!indenter.done())
      indenter.appendTo(byLine, "", byLine.size() + 1);
    FUZZ_CHECK_EQ(byLine, *masked + "\n");
    // Handed on in windows of whole lines, with objects from a few bytes on put in order before
    // they are written (as large ones are): the same lines, plain and in colour.
    const report::JSONMaskingSizes sizes{1 + size % 61, 1 + size % 29};
    for (bool colour : {false, true}) {
      report::JSONLinesMasker streamed(text, colour, sizes);
      FUZZ_CHECK(streamed.isJSON());
      std::string joined;
      bool first = true;
      streamed.write([&](std::string_view piece) {
        FUZZ_CHECK(!piece.empty() && piece.back() != '\n');
        if (!first) joined.push_back('\n');
        first = false;
        joined.append(piece);
      });
      FUZZ_CHECK_EQ(joined, colour ? *report::maskJSONLines(text, true) : *lines);
    }
  }
  auto parsed = json::parse(text);
  bool tooDeep = !parsed && parsed.error().message.find("nesting too deep") != std::string::npos;
  if (!tooDeep) {
    FUZZ_CHECK(masked.has_value() == parsed.has_value());
    if (parsed) {
      std::string viaTree = json::writeIndented(report::maskJSONValue(*parsed));
      FUZZ_CHECK_EQ(*masked, viaTree);
      checkMasked(report::maskJSONValue(*parsed));
    }
  }

  std::string body = report::maskBodyString(text);
  // A body is JSON when it is once trimmed of Unicode white space.
  auto maskedTrimmed = report::maskJSONText(text::trim(text));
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
    // Members and form fields are masked before name=value pairs, which may then cut into them;
    // the first step alone must leave none unmasked and be done once and for all.
    auto members = report::maskTextMembers(text);
    std::string_view structural = members ? std::string_view(*members) : text;
    checkTextMembersMasked(structural);
    auto again = report::maskTextMembers(structural);
    if (again) FUZZ_CHECK_EQ(*again, structural);
    re2::StringPiece rest(searchable);
    re2::StringPiece value;
    while (RE2::FindAndConsume(&rest, report::sensitiveBodyRegex(), nullptr, &value)) {
      FUZZ_CHECK_EQ(std::string_view(value.data(), value.size()), "***");
    }
  } else {
    FUZZ_CHECK_EQ(report::maskBodyString(body), body);
    FUZZ_CHECK_EQ(body, *maskedTrimmed);
    // Trimming takes nothing from a JSON text but white space around it.
    if (masked) FUZZ_CHECK_EQ(body, *masked);
    auto shown = json::parse(body);
    FUZZ_CHECK(shown.has_value());
    checkMasked(*shown);
  }
  return 0;
}
