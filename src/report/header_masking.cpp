#include "report/header_masking.h"

#include "report/masking.h"
#include "report/secret_values.h"
#include "report/url.h"
#include "text/unicode.h"

namespace kelvast::report {
namespace {

enum class HeaderKind : unsigned char { Plain, Sensitive, URL, Refresh, Challenge };

HeaderKind kindOf(std::string_view name) {
  if (isSensitiveKey(name)) return HeaderKind::Sensitive;
  if (text::equalFold(name, "location") || text::equalFold(name, "content-location")) {
    return HeaderKind::URL;
  }
  if (text::equalFold(name, "refresh")) return HeaderKind::Refresh;
  if (text::equalFold(name, "www-authenticate") || text::equalFold(name, "proxy-authenticate")) {
    return HeaderKind::Challenge;
  }
  return HeaderKind::Plain;
}

std::string maskText(HeaderKind kind, std::string_view text) {
  switch (kind) {
    case HeaderKind::URL:
      return maskHeaderURL(text);
    case HeaderKind::Refresh:
      return maskRefresh(text);
    case HeaderKind::Challenge:
      return maskChallenges(text);
    default:
      return std::string(text);
  }
}

void maskStrings(HeaderKind kind, json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::String:
      value.asString() = maskText(kind, value.asString());
      break;
    case json::Value::Kind::Array:
      for (json::Value& element : value.asArray())
        maskStrings(kind, element);
      break;
    case json::Value::Kind::Object:
      for (auto& [name, member] : value.asObject())
        maskStrings(kind, member);
      break;
    default:
      break;
  }
}

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

// Just past the quoted string that opens at value[open]; the end of value when it is not closed.
size_t quotedEnd(std::string_view value, size_t open) {
  for (size_t at = open + 1; at < value.size(); ++at) {
    if (value[at] == '\\') {
      ++at;
    } else if (value[at] == '"') {
      return at + 1;
    }
  }
  return value.size();
}

// As the request URL is masked; a server may send what is no URL reference, and then the
// sensitive parameters after its '?' and any password before its host are masked where they
// stand, as an error message shows a URL.
// What is masked where it stands may read as a URL reference afterwards (a space was all that
// kept it from one); it then takes the URL road too, so masking what was shown changes nothing.
std::string maskOneURL(std::string_view text) {
  if (parseURLReference(text)) return maskURL(text);
  std::string masked = maskURLForError(text, SecretValues());
  if (parseURLReference(masked)) return maskURL(masked);
  return masked;
}

}  // namespace

std::string maskResponseHeader(std::string_view name, const json::Value& value) {
  HeaderKind kind = kindOf(name);
  if (kind == HeaderKind::Sensitive) return std::string(kMask);
  if (kind == HeaderKind::Plain) return headerValueText(value);
  json::Value masked = value;
  maskStrings(kind, masked);
  return headerValueText(masked);
}

std::string maskHeaderURL(std::string_view value) {
  constexpr std::string_view kJoint = ", ";
  if (value.find(kJoint) == std::string_view::npos) return maskOneURL(value);
  std::string parts;
  for (size_t at = 0;;) {
    size_t joint = value.find(kJoint, at);
    parts.append(maskOneURL(value.substr(at, joint - at)));
    if (joint == std::string_view::npos) break;
    parts.append(kJoint);
    at = joint + kJoint.size();
  }
  return maskOneURL(parts);
}

std::string maskRefresh(std::string_view value) {
  // The delay, a separator, then the URL, with or without "url=" and quotes before it.
  size_t at = 0;
  auto skipSpaces = [&] {
    while (at < value.size() && isSpace(value[at]))
      ++at;
  };
  skipSpaces();
  while (at < value.size() && ((value[at] >= '0' && value[at] <= '9') || value[at] == '.'))
    ++at;
  skipSpaces();
  if (at < value.size() && (value[at] == ';' || value[at] == ',')) ++at;
  skipSpaces();
  if (value.size() - at >= 3 && text::equalFold(value.substr(at, 3), "url")) {
    size_t equals = at + 3;
    while (equals < value.size() && isSpace(value[equals]))
      ++equals;
    if (equals < value.size() && value[equals] == '=') {
      at = equals + 1;
      skipSpaces();
    }
  }
  size_t end = value.size();
  if (at < end && (value[at] == '\'' || value[at] == '"')) {
    size_t close = value.find(value[at], at + 1);
    ++at;
    if (close != std::string_view::npos) end = close;
  }
  if (at >= end) return std::string(value);
  std::string out(value.substr(0, at));
  out.append(maskHeaderURL(value.substr(at, end - at)));
  out.append(value.substr(end));
  return out;
}

std::string maskChallenges(std::string_view value) {
  std::string out;
  size_t at = 0;
  while (at < value.size()) {
    char c = value[at];
    if (c == '"') {
      // A quoted string outside a parameter (a token68 does not take quotes): passed over whole,
      // so what it holds is not read as parameters.
      size_t end = quotedEnd(value, at);
      out.append(value.substr(at, end - at));
      at = end;
      continue;
    }
    if (isSpace(c) || c == ',' || c == '=') {
      out.push_back(c);
      ++at;
      continue;
    }
    // A scheme, a token68 or a parameter's name.
    size_t end = at;
    while (end < value.size() && !isSpace(value[end]) && value[end] != ',' && value[end] != '=' &&
           value[end] != '"')
      ++end;
    std::string_view word = value.substr(at, end - at);
    out.append(word);
    at = end;
    size_t equals = at;
    while (equals < value.size() && isSpace(value[equals]))
      ++equals;
    if (equals >= value.size() || value[equals] != '=' || !isSensitiveQueryKey(word)) continue;
    size_t start = equals + 1;
    while (start < value.size() && isSpace(value[start]))
      ++start;
    out.append(value.substr(at, start - at));
    if (start < value.size() && value[start] == '"') {
      out.append("\"").append(kMask).append("\"");
      at = quotedEnd(value, start);
    } else {
      size_t stop = start;
      while (stop < value.size() && !isSpace(value[stop]) && value[stop] != ',')
        ++stop;
      if (stop > start) out.append(kMask);
      at = stop;
    }
  }
  return out;
}

}  // namespace kelvast::report
