#include "report/masked_text.h"

#include <algorithm>
#include <vector>

#include "json/reader.h"
#include "report/masking.h"

namespace kelvast::report {
namespace {

constexpr std::string_view kQuotedMask = "\"***\"";

struct Span {
  size_t start;
  size_t end;
  std::string_view mask;
};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipBlanks(std::string_view s, size_t at) {
  while (at < s.size() && isBlank(s[at]))
    ++at;
  return at;
}

// Just past the closing quote of the string opening at s[at]; the end of s for one left open.
// Only an unescaped quote ends it: a raw line break or control character is one of the faults a
// body that is not quite JSON has.
size_t stringEnd(std::string_view s, size_t at) {
  for (size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Where a comment starting at s[at] ends, or at itself when none starts there. "//" right after
// a colon is a URL's, not a comment; "/*" without its "*/" is text such as a path. lastClose is
// where the last "*/" of s starts (npos for none), so that many an unclosed "/*" costs no search
// each.
size_t commentEnd(std::string_view s, size_t at, size_t lastClose) {
  if (at + 1 >= s.size() || s[at] != '/') return at;
  if (s[at + 1] == '/' && (at == 0 || s[at - 1] != ':')) {
    return std::min(s.find('\n', at), s.size());
  }
  if (s[at + 1] == '*' && lastClose != std::string_view::npos && lastClose >= at + 2) {
    return s.find("*/", at + 2) + 2;
  }
  return at;
}

// The end of the value starting at s[at]: a string, an object or array up to its matching
// bracket, or a bare word (a number, a literal, NaN, anything unquoted) up to the next ',', '}',
// ']' or line end, without the blanks before it.
size_t valueEnd(std::string_view s, size_t at) {
  char c = s[at];
  if (c == '"') return stringEnd(s, at);
  if (c == '{' || c == '[') {
    size_t depth = 0;
    for (size_t i = at; i < s.size();) {
      char d = s[i];
      if (d == '"') {
        i = stringEnd(s, i);
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  size_t end = at;
  while (end < s.size() && s[end] != ',' && s[end] != '}' && s[end] != ']' && s[end] != '\n' &&
         s[end] != '\r') {
    ++end;
  }
  while (end > at && (s[end - 1] == ' ' || s[end - 1] == '\t'))
    --end;
  return end;
}

// A member name as the JSON road would compare it: decoded when it is a valid literal, else its
// raw content.
std::string memberName(std::string_view literal) {
  std::string name;
  json::Reader reader(literal);
  if (literal.size() >= 2 && literal.back() == '"' && reader.readString(name) &&
      reader.offset() == literal.size()) {
    return name;
  }
  literal.remove_prefix(1);
  if (literal.ends_with('"')) literal.remove_suffix(1);
  return std::string(literal);
}

void findMembers(std::string_view s, std::vector<Span>& spans) {
  const size_t lastClose = s.rfind("*/");
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '/') {
      size_t end = commentEnd(s, i, lastClose);
      i = end > i ? end : i + 1;
      continue;
    }
    if (c != '"') {
      ++i;
      continue;
    }
    size_t nameEnd = stringEnd(s, i);
    size_t colon = skipBlanks(s, nameEnd);
    if (colon >= s.size() || s[colon] != ':') {
      i = nameEnd;
      continue;
    }
    std::string_view literal = s.substr(i, nameEnd - i);
    // A value under a harmless name is read on as it goes: its members are looked at in turn.
    i = colon + 1;
    if (!isSensitiveKey(memberName(literal))) continue;
    size_t value = skipBlanks(s, i);
    if (value >= s.size()) break;
    size_t end = valueEnd(s, value);
    if (end == value) continue;
    spans.push_back({value, end, kQuotedMask});
    i = end;
  }
}

bool startsWithFold(std::string_view s, std::string_view lowerPrefix) {
  if (s.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

std::string_view trimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

// The name parameter of a Content-Disposition value ("form-data; name=\"x\"; filename=..."), or
// none.
std::optional<std::string> dispositionName(std::string_view value) {
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    i = skipBlanks(value, i + 1);
    size_t eq = value.find_first_of("=;", i);
    if (eq == std::string_view::npos || value[eq] == ';') {
      i = eq;
      continue;
    }
    std::string_view key = trimLine(value.substr(i, eq - i));
    size_t start = skipBlanks(value, eq + 1);
    std::string parameter;
    size_t next;
    if (start < value.size() && value[start] == '"') {
      for (next = start + 1; next < value.size() && value[next] != '"'; ++next) {
        if (value[next] == '\\' && next + 1 < value.size()) ++next;
        parameter.push_back(value[next]);
      }
      next = value.find(';', next);
    } else {
      next = value.find(';', start);
      parameter = std::string(trimLine(value.substr(
          start, next == std::string_view::npos ? std::string_view::npos : next - start)));
    }
    if (key.size() == 4 && startsWithFold(key, "name")) return parameter;
    i = next;
  }
  return std::nullopt;
}

// The content of each part whose field name is sensitive: from after the blank line that ends
// the part's headers to the line break before the next delimiter line of the boundary that
// opened the part (or the end of the body when it never comes).
void findParts(std::string_view s, std::vector<Span>& spans) {
  constexpr std::string_view kHeader = "content-disposition:";
  std::string_view delimiter;
  for (size_t line = 0; line < s.size();) {
    size_t lineEnd = std::min(s.find('\n', line), s.size());
    std::string_view text = trimLine(s.substr(line, lineEnd - line));
    size_t nextLine = std::min(lineEnd + 1, s.size());
    if (text.starts_with("--")) {
      delimiter = text;
    } else if (!delimiter.empty() && startsWithFold(text, kHeader)) {
      auto name = dispositionName(text.substr(kHeader.size()));
      if (name && isSensitiveKey(*name)) {
        // The headers end at a blank line; a part cut off before one has no content.
        size_t content = nextLine;
        bool blank = false;
        while (content < s.size() && !blank) {
          size_t end = std::min(s.find('\n', content), s.size());
          std::string_view header = trimLine(s.substr(content, end - content));
          if (header.starts_with("--")) break;
          blank = header.empty();
          content = std::min(end + 1, s.size());
        }
        if (!blank) {
          line = content;
          continue;
        }
        std::string closing = "\n" + std::string(delimiter);
        size_t close = s.find(closing, content);
        size_t contentEnd = close == std::string_view::npos ? s.size() : close;
        if (contentEnd > content && s[contentEnd - 1] == '\r' && close != std::string_view::npos) {
          --contentEnd;
        }
        if (contentEnd > content) spans.push_back({content, contentEnd, kMask});
        nextLine = close == std::string_view::npos ? s.size() : close + 1;
      }
    }
    line = nextLine;
  }
}

// body with each span replaced by its mask; none when there is no span.
std::optional<std::string> applySpans(std::string_view body, std::vector<Span>& spans) {
  if (spans.empty()) return std::nullopt;
  std::ranges::sort(spans, {}, &Span::start);
  std::string out;
  out.reserve(body.size());
  size_t pos = 0;
  for (const Span& span : spans) {
    // A member inside a masked value is already hidden.
    if (span.start < pos) {
      pos = std::max(pos, span.end);
      continue;
    }
    out.append(body.substr(pos, span.start - pos));
    out.append(span.mask);
    pos = span.end;
  }
  out.append(body.substr(pos));
  return out;
}

}  // namespace

namespace {

std::optional<std::string> maskOnce(std::string_view body) {
  // Parts first, members then in the text as it will be shown: the content of a masked part may
  // hold quotes, and without them the strings after it pair differently, so a member read in
  // the original could be missed in what is printed.
  std::vector<Span> spans;
  findParts(body, spans);
  std::optional<std::string> parts = applySpans(body, spans);
  std::string_view text = parts ? std::string_view(*parts) : body;
  spans.clear();
  findMembers(text, spans);
  std::optional<std::string> members = applySpans(text, spans);
  return members ? std::move(members) : std::move(parts);
}

// A handful of rounds settle any body seen; each round only hides more.
constexpr int kMaxRounds = 8;

}  // namespace

std::optional<std::string> maskTextMembers(std::string_view body) {
  // A masked value can swallow a line that opened a part, or a quote that paired two strings,
  // so what the masked text reads as can differ from the original: masked again until it reads
  // the same, what is shown holds nothing the rule would still hide.
  std::optional<std::string> masked = maskOnce(body);
  for (int round = 1; masked && round < kMaxRounds; ++round) {
    std::optional<std::string> again = maskOnce(*masked);
    if (!again || *again == *masked) break;
    masked = std::move(again);
  }
  return masked;
}

}  // namespace kelvast::report
