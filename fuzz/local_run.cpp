// The decisions a local run makes before anything is sent, and what it makes of the headers it
// receives. Multipart bodies must parse back, with an independent reader, into exactly the
// substituted fields; URL-encoded bodies must read back as the fields grouped by name; header
// flattening, method, body and content-type choices must follow their rules.
//
// The input is NUL-separated: the method, the body mode and the body type, then triples of a
// kind, a name and a value. Kind 'v' is a variable, 'h' a request header, 'u' a URL-encoded
// field, 'r' a received header field (a repeated name adds a value), anything else a form field.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "check.h"
#include "exchange/prepared_request.h"
#include "json/value.h"
#include "net/http.h"
#include "report/url.h"
#include "run/local_run.h"
#include "run/prepare.h"
#include "run/substitute.h"
#include "text/unicode.h"

using namespace kelvast;

namespace {

std::vector<std::pair<std::string, std::string>> substituted(const api::List<api::KeyValue>& fields,
                                                             const run::Variables& vars) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!fields) return out;
  for (const api::KeyValue& kv : *fields) {
    std::string name = run::replacePlaceholders(kv.Key, vars);
    if (text::trim(name).empty()) continue;
    out.emplace_back(name, run::replacePlaceholders(kv.Value, vars));
  }
  return out;
}

// Reads a multipart body back into its fields; false when it is not laid out as expected.
bool readMultipart(std::string_view body, std::string_view boundary,
                   std::vector<std::pair<std::string, std::string>>& fields) {
  // Without fields the body is the closing delimiter alone.
  std::string closing = "\r\n--" + std::string(boundary) + "--\r\n";
  if (body == closing) return true;
  std::string text = "\r\n" + std::string(body);
  if (!text.ends_with(closing)) return false;
  text.resize(text.size() - closing.size());
  std::string delimiter = "\r\n--" + std::string(boundary);
  if (!text.starts_with(delimiter)) return false;
  std::string_view rest = text;
  rest.remove_prefix(delimiter.size());
  constexpr std::string_view kHead = "\r\nContent-Disposition: form-data; name=\"";
  while (true) {
    size_t next = rest.find(delimiter);
    std::string_view part = rest.substr(0, next);
    if (!part.starts_with(kHead)) return false;
    part.remove_prefix(kHead.size());
    std::string name;
    size_t i = 0;
    for (; i < part.size() && part[i] != '"'; ++i) {
      if (part[i] == '\\') {
        if (++i == part.size()) return false;
      }
      name += part[i];
    }
    part.remove_prefix(i);
    if (!part.starts_with("\"\r\n\r\n")) return false;
    part.remove_prefix(5);
    fields.emplace_back(std::move(name), std::string(part));
    if (next == std::string_view::npos) return true;
    rest.remove_prefix(next + delimiter.size());
  }
}

std::string expectedMethod(std::string_view method) {
  std::string upper = text::toUpper(text::trim(method));
  for (const char* known : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"}) {
    if (upper == known) return upper;
  }
  return "GET";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Pieces pieces(fuzz::asText(data, size), '\0');
  std::string method(pieces.next());
  std::string bodyMode(pieces.next());
  std::string bodyType(pieces.next());
  std::vector<api::EnvironmentVariable> variables;
  api::List<api::Header> headers;
  api::List<api::KeyValue> form, urlEncoded;
  std::vector<net::HeaderField> received;
  std::string everything;  // every name and value, to pick a boundary that none contains
  while (!pieces.done()) {
    std::string_view kind = pieces.next();
    std::string name(pieces.next());
    std::string value(pieces.next());
    everything += name + '\n' + value + '\n';
    switch (kind.empty() ? '\0' : kind[0]) {
      case 'v':
        variables.push_back({name, value, "", false, false});
        break;
      case 'h':
        if (!headers) headers.emplace();
        headers->push_back({name, value});
        break;
      case 'u':
        if (!urlEncoded) urlEncoded.emplace();
        urlEncoded->push_back({name, value});
        break;
      case 'r': {
        auto it = std::find_if(received.begin(), received.end(),
                               [&](const net::HeaderField& f) { return f.name == name; });
        if (it == received.end()) {
          received.push_back({name, {value}});
        } else {
          it->values.push_back(value);
        }
        break;
      }
      default:
        if (!form) form.emplace();
        form->push_back({name, value});
        break;
    }
  }
  run::Variables vars = run::buildVariablesMap(variables);

  // Method, body choice and content type.
  std::string normalized = run::normalizeMethod(method);
  FUZZ_CHECK_EQ(normalized, expectedMethod(method));
  auto sendsBody = [](std::string_view m) {
    std::string upper = text::toUpper(m);
    return upper == "PUT" || upper == "POST" || upper == "PATCH" || upper == "DELETE";
  };
  FUZZ_CHECK(run::shouldSendBody(method) == sendsBody(method));
  std::string_view mode = text::trim(bodyMode);
  auto kindFor = [&](std::string_view m) {
    return !sendsBody(m)                     ? exchange::BodyKind::None
           : mode == "none"                  ? exchange::BodyKind::None
           : mode == "form-data"             ? exchange::BodyKind::FormData
           : mode == "x-www-form-urlencoded" ? exchange::BodyKind::UrlEncoded
                                             : exchange::BodyKind::Raw;
  };
  exchange::BodyKind expectedKind = kindFor(method);
  FUZZ_CHECK(run::chooseBody(method, bodyMode) == expectedKind);
  std::string type = text::toLower(text::trim(bodyType));
  std::string contentType = type == "html"         ? "text/html"
                            : type == "text"       ? "text/plain"
                            : type == "javascript" ? "application/javascript"
                            : type == "xml"        ? "application/xml"
                                                   : "application/json";
  FUZZ_CHECK_EQ(run::defaultBodyContentType(bodyType), contentType);

  // Headers: substituted, blank names left out, the later of two equal names kept.
  run::PreparedHeaders prepared = run::prepareHeaders(headers, vars);
  std::map<std::string, std::string> expectedHeaders;
  bool contentTypeGiven = false;
  if (headers) {
    for (const api::Header& h : *headers) {
      std::string name = run::replacePlaceholders(h.Key, vars);
      if (text::trim(name).empty()) continue;
      expectedHeaders[name] = run::replacePlaceholders(h.Value, vars);
      contentTypeGiven = contentTypeGiven || text::equalFold(name, "content-type");
    }
  }
  FUZZ_CHECK(prepared == expectedHeaders);
  FUZZ_CHECK(run::hasHeader(prepared, "Content-Type") == contentTypeGiven);

  // The prepared request carries those decisions: the fields of its body kind as substituted, and
  // the content type the run adds only when the headers name none.
  api::RunPayload saved;
  saved.Method = method;
  saved.BodyMode = bodyMode;
  saved.BodyType = bodyType;
  saved.Headers = headers;
  saved.FormData = form;
  saved.UrlEncoded = urlEncoded;
  exchange::PreparedRequest request = run::prepareRequest(saved, vars);
  // The body follows the method as it is sent, not as it was typed.
  exchange::BodyKind preparedKind = kindFor(normalized);
  FUZZ_CHECK_EQ(request.method, normalized);
  FUZZ_CHECK(request.bodyKind == preparedKind);
  FUZZ_CHECK(request.headers == expectedHeaders);
  std::vector<std::pair<std::string, std::string>> fields;
  for (const exchange::Field& field : request.fields)
    fields.emplace_back(field.name, field.value);
  FUZZ_CHECK(fields == (preparedKind == exchange::BodyKind::FormData ? substituted(form, vars)
                        : preparedKind == exchange::BodyKind::UrlEncoded
                            ? substituted(urlEncoded, vars)
                            : decltype(fields)()));
  std::string added = contentTypeGiven                               ? ""
                      : preparedKind == exchange::BodyKind::None     ? ""
                      : preparedKind == exchange::BodyKind::FormData ? "multipart/form-data"
                      : preparedKind == exchange::BodyKind::UrlEncoded
                          ? "application/x-www-form-urlencoded"
                          : contentType;
  FUZZ_CHECK_EQ(request.contentType, added);

  // Multipart: under a boundary that no field contains, it must read back field by field.
  std::string boundary = "kelvastFuzzBoundary";
  while (everything.find(boundary) != std::string::npos)
    boundary += 'x';
  run::EncodedBody multipart = run::encodeFormData(run::prepareFields(form, vars), boundary);
  FUZZ_CHECK_EQ(multipart.contentType, "multipart/form-data; boundary=" + boundary);
  std::vector<std::pair<std::string, std::string>> readBack;
  FUZZ_CHECK(readMultipart(multipart.body, boundary, readBack));
  FUZZ_CHECK(readBack == substituted(form, vars));

  auto fresh = run::encodeFormData(run::prepareFields(form, vars));
  FUZZ_CHECK(fresh.has_value());
  std::string_view freshBoundary = fresh->contentType;
  freshBoundary.remove_prefix(std::string_view("multipart/form-data; boundary=").size());
  FUZZ_CHECK(freshBoundary.size() == 60 &&
             freshBoundary.find_first_not_of("0123456789abcdef") == std::string_view::npos);
  FUZZ_CHECK_EQ(fresh->body,
                run::encodeFormData(run::prepareFields(form, vars), freshBoundary).body);

  // URL-encoded: names in byte order, each name's values in list order.
  run::EncodedBody encoded = run::encodeURLEncoded(run::prepareFields(urlEncoded, vars));
  FUZZ_CHECK_EQ(encoded.contentType, "application/x-www-form-urlencoded");
  report::QueryParams grouped;
  for (auto& [name, value] : substituted(urlEncoded, vars))
    grouped[name].push_back(value);
  FUZZ_CHECK(report::parseQuery(encoded.body) == grouped);

  // Received headers: each field's values joined by ", ".
  auto flat = run::flattenHeaders(received);
  FUZZ_CHECK(flat.has_value() == !received.empty());
  if (flat) {
    FUZZ_CHECK(flat->size() == received.size());
    for (const net::HeaderField& field : received) {
      std::string joined;
      for (const std::string& v : field.values)
        joined += (joined.empty() && &v == &field.values.front() ? "" : ", ") + v;
      FUZZ_CHECK(flat->at(field.name) == json::Value(joined));
    }
  }

  for (char byte : method) {
    int code = static_cast<unsigned char>(byte) * 4;
    std::string_view reason = run::statusText(code);
    if (code < 100 || code > 599) FUZZ_CHECK(reason.empty());
  }
  FUZZ_CHECK_EQ(run::statusText(200), "OK");

  // A URL that substitutes to blanks ends the run before anything is sent.
  api::RunPayload blank;
  blank.URL = bodyType;
  blank.Method = method;
  if (text::trim(run::replacePlaceholders(blank.URL, vars)).empty()) {
    auto sent = run::runLocal(run::prepareRequest(blank, vars), report::SecretValues());
    FUZZ_CHECK(!sent.has_value());
    FUZZ_CHECK_EQ(sent.error().message, "url is required");
  }
  return 0;
}
