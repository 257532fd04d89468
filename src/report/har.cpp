/*
 * Turns finished exchanges into one HAR 1.2 JSON document. harDocument walks the entries and
 * writes request, response and timings for each through nested ObjectWriters that append at a
 * given depth, so an inner writer has to be closed before its parent writes on. Masking happens in
 * two layers: headers, cookies, form fields and bodies are masked while they are written, and the
 * secret values are then masked once over the finished text. harTimingsFrom turns the cumulative
 * marks of an exchange into the separate phases that an entry holds.
 */
#include "report/har.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "report/header_masking.h"
#include "report/masking.h"
#include "report/ordered_object.h"
#include "report/trace.h"
#include "report/url.h"
#include "text/unicode.h"
#include "version.h"

namespace kelvast::report {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Strips spaces and tabs only. A name of nothing else becomes empty, and addCookieNames drops it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// A cookie's value is a credential whatever its name, so every one is shown as the mask.
void addCookieNames(Pairs& out, std::string_view list) {
  // For "a=1; b=2; c" this adds a and b, each with the mask; c has no "=" and is left out, as is a
  // pair with an empty name.
  while (!list.empty()) {
    size_t end = list.find(';');
    std::string_view pair = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    size_t eq = pair.find('=');
    std::string_view name = trimmed(pair.substr(0, eq));
    if (eq != std::string_view::npos && !name.empty()) out.emplace_back(name, kMask);
  }
}

// Only the first pair of a Set-Cookie field names the cookie; the rest are its attributes.
void addSetCookieName(Pairs& out, std::string_view field) {
  addCookieNames(out, field.substr(0, field.find(';')));
}

// A URL that cannot be parsed counts as one without a query, so the entry gets an empty list
// rather than an error.
std::string queryOf(std::string_view url) {
  std::optional<URLReference> ref = parseURLReference(url);
  return ref ? ref->rawQuery : std::string();
}

// The first match wins, whatever its case, and no match gives an empty view. The view points into
// headers, which must outlive it unchanged.
std::string_view headerNamed(const Pairs& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (text::equalFold(n, name)) return v;
  return {};
}

void appendRequest(std::string& out, int depth, const exchange::PreparedRequest& request,
                   const std::string& httpVersion) {
  TraceRequest shown = buildTraceRequest(request);
  ObjectWriter o(out, depth);
  o.string("method", shown.Method);
  o.string("url", shown.URL);
  o.string("httpVersion", httpVersion);
  Pairs cookies;
  // Taken from the request itself, not from shown; the values go no further than addCookieNames,
  // which keeps the names alone.
  for (const auto& [name, value] : request.headers)
    if (text::equalFold(name, "cookie")) addCookieNames(cookies, value);
  appendPairs(o.member("cookies"), o.depth(), cookies);
  Pairs headers(shown.Headers.begin(), shown.Headers.end());
  appendPairs(o.member("headers"), o.depth(), headers);
  Pairs query;
  // Parsed from the URL as shown, so this list cannot reveal more than the url member does. A name
  // with two values gives two pairs.
  for (const auto& [name, values] : parseQuery(queryOf(shown.URL)))
    for (const std::string& value : values)
      query.emplace_back(name, value);
  appendPairs(o.member("queryString"), o.depth(), query);
  // In HAR, -1 says that a size is not known.
  o.number("headersSize", -1);
  bool hasBody = request.bodyKind != exchange::BodyKind::None;
  // A raw body counts its bytes before masking, so the number can differ from the length of the
  // text below. A body built from fields has no size here and gets -1; no body at all is 0.
  o.number("bodySize", request.bodyKind == exchange::BodyKind::Raw
                           ? static_cast<double>(request.body.size())
                           : (hasBody ? -1 : 0));
  if (hasBody) {
    ObjectWriter post(o.member("postData"), o.depth());
    std::string_view mimeType = headerNamed(headers, "content-type");
    post.string("mimeType", mimeType);
    if (request.bodyKind == exchange::BodyKind::Raw) {
      bool isJSON = false;
      post.string("text", maskBodyString(request.body, isJSON));
    } else {
      Pairs params;
      // Form fields follow the rule for headers: the field's name is passed along with its value
      // to be masked.
      for (const exchange::Field& field : request.fields)
        params.emplace_back(field.name, maskHeaderValue(field.name, field.value));
      appendPairs(post.member("params"), post.depth(), params);
      post.string("text", shown.Body);
    }
    post.close();
  }
  o.close();
}

void appendResponse(std::string& out, int depth, const exchange::RunResult& result,
                    const std::string& httpVersion) {
  const api::RunResponse& response = result.response;
  Pairs headers;
  Pairs cookies;
  // A Set-Cookie value may be one string or an array of strings, one for each field; other kinds
  // of value add no cookie. The header itself is listed in either case, masked.
  auto add = [&](const std::string& name, const json::Value& value) {
    headers.emplace_back(name, maskResponseHeader(name, value));
    if (!text::equalFold(name, "set-cookie")) return;
    if (value.kind() == json::Value::Kind::String) addSetCookieName(cookies, value.asString());
    if (value.kind() == json::Value::Kind::Array)
      for (const json::Value& v : value.asArray())
        if (v.kind() == json::Value::Kind::String) addSetCookieName(cookies, v.asString());
  };
  // The two sources describe the same headers, so just one is used: the separate fields if there
  // are any, otherwise the response's own map.
  if (!result.headerFields.empty()) {
    for (const auto& [name, value] : result.headerFields)
      add(name, json::Value(value));
  } else if (response.Headers) {
    for (const auto& [name, value] : *response.Headers)
      add(name, value);
  }
  ObjectWriter o(out, depth);
  o.number("status", static_cast<double>(response.Status));
  o.string("statusText", response.StatusText);
  o.string("httpVersion", httpVersion);
  appendPairs(o.member("cookies"), o.depth(), cookies);
  appendPairs(o.member("headers"), o.depth(), headers);
  {
    ObjectWriter content(o.member("content"), o.depth());
    // Both this and bodySize count the body before masking, so they need not match the length of
    // text.
    content.number("size", static_cast<double>(response.Body.size()));
    content.string("mimeType", headerNamed(headers, "content-type"));
    bool isJSON = false;
    content.string("text", maskBodyString(response.Body, isJSON));
    content.close();
  }
  // Reads the masked list, and gives an empty string when there is no Location header.
  o.string("redirectURL", headerNamed(headers, "location"));
  o.number("headersSize", -1);
  o.number("bodySize", static_cast<double>(response.Body.size()));
  o.close();
}

// The entry's total, the sum of the phases that are known; ssl is already inside connect.
double totalOf(const HarTimings& t) {
  double total = 0;
  // A phase that is not known may be negative, and adding its -1 would shorten the total.
  for (double part : {t.dns, t.connect, t.send, t.wait, t.receive})
    if (part > 0) total += part;
  return total;
}

void appendTimings(std::string& out, int depth, const HarTimings& t) {
  ObjectWriter o(out, depth);
  // HAR allows -1 for blocked, dns, connect and ssl when they do not apply, but wants send, wait
  // and receive to be zero or more, hence the clamping below.
  o.number("blocked", -1);
  o.number("dns", t.dns);
  o.number("connect", t.connect);
  o.number("send", std::max(t.send, 0.0));
  o.number("wait", std::max(t.wait, 0.0));
  o.number("receive", std::max(t.receive, 0.0));
  o.number("ssl", t.ssl);
  o.close();
}

}  // namespace

// The steps are milliseconds since the start, each including those before it. With dns 10, connect
// 30, tls 70, first byte 100 and total 130, the phases are dns 10, connect 60 (ssl 40 of it), wait
// 30 and receive 30, which add up to 130 again.
HarTimings harTimingsFrom(const exchange::Timings& steps) {
  // Marks that are out of order, such as a step left at 0 after a later one, give 0 rather than a
  // negative phase.
  auto span = [](int64_t from, int64_t to) {
    return static_cast<double>(std::max<int64_t>(to - from, 0));
  };
  HarTimings t;
  t.dns = static_cast<double>(std::max<int64_t>(steps.dnsMs, 0));
  t.connect = span(steps.dnsMs, std::max(steps.connectMs, steps.tlsMs));
  int64_t ready = steps.connectMs;
  // Without TLS, ssl keeps its default and the wait starts from the connect mark.
  if (steps.tlsMs > 0) {
    t.ssl = span(steps.connectMs, steps.tlsMs);
    ready = steps.tlsMs;
  }
  // The steps have no mark for the end of sending, so that time is counted in wait.
  t.send = 0;
  t.wait = span(std::max(ready, steps.dnsMs), steps.firstByteMs);
  t.receive = span(steps.firstByteMs, steps.totalMs);
  return t;
}

std::string harDateTime(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is never negative: one millisecond before
  // 1970 gives 1969-12-31T23:59:59.999Z. The result is in UTC, as the Z says.
  auto ms = floor<milliseconds>(at);
  auto day = floor<days>(ms);
  year_month_day date(day);
  hh_mm_ss time(ms - day);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return buf;
}

std::string harDocument(std::span<const HarEntry> entries, const SecretValues& secrets) {
  std::string out;
  ObjectWriter doc(out, 0);
  ObjectWriter log(doc.member("log"), doc.depth());
  log.string("version", "1.2");
  {
    ObjectWriter creator(log.member("creator"), log.depth());
    creator.string("name", "kelvast");
    creator.string("version", kVersion);
    creator.close();
  }
  std::string& list = log.member("entries");
  if (entries.empty())
    list.append("[]");
  else
    list.push_back('[');
  // A flag and not an index decides on the comma, because entries without a result are skipped. If
  // all of them are, the list is still a valid empty array.
  bool first = true;
  for (const HarEntry& entry : entries) {
    if (!entry.result) continue;
    if (!first) list.push_back(',');
    first = false;
    json::appendNewlineIndent(list, log.depth() + 1);
    // A run on the service reports only how long it took; that is counted as the wait.
    HarTimings timings = entry.timings.value_or(HarTimings{
        .wait = static_cast<double>(std::max<int64_t>(entry.result->response.DurationMs, 0)),
        .receive = 0});
    ObjectWriter e(list, log.depth() + 1);
    e.string("startedDateTime", entry.startedDateTime);
    e.number("time", totalOf(timings));
    appendRequest(e.member("request"), e.depth(), entry.result->request, entry.httpVersion);
    appendResponse(e.member("response"), e.depth(), *entry.result, entry.httpVersion);
    e.member("cache").append("{}");
    appendTimings(e.member("timings"), e.depth(), timings);
    if (!entry.comment.empty()) e.string("comment", entry.comment);
    e.close();
  }
  if (!entries.empty()) {
    json::appendNewlineIndent(list, log.depth());
    list.push_back(']');
  }
  log.string("comment",
             "secrets masked: values of sensitive names and of secret variables are shown as ***");
  log.close();
  doc.close();
  out.push_back('\n');
  // The writer spells a secret as JSON escapes it, one of the spellings looked for.
  return secrets.mask(out);
}

}  // namespace kelvast::report
