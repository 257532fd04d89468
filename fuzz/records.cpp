// Every record the program decodes from a reply or the configuration file, or sends. Decoding
// must either fail with a message of the documented kinds or give a record whose encoding,
// compact or indented, decodes to a record that encodes to the same bytes; the two encodings
// hold the same JSON value.
//
// The first byte chooses the record type; the rest is the JSON text (for the name-to-text request
// bodies, names and values separated by NUL).
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "api/records.h"
#include "check.h"
#include "json/codec.h"
#include "json/reader.h"
#include "reference.h"
#include "store/config.h"

using namespace kelvast;

namespace {

template <class T>
void roundTrip(std::string_view text) {
  auto first = json::decode<T>(text);
  if (!first) {
    const std::string& message = first.error().message;
    FUZZ_CHECK(message.starts_with("invalid JSON: ") ||
               message.starts_with("cannot decode JSON value: ") ||
               message.starts_with("cannot decode JSON member \""));
    return;
  }
  std::string compact = json::encode(*first);
  auto second = json::decode<T>(compact);
  FUZZ_CHECK(second.has_value());
  FUZZ_CHECK_EQ(json::encode(*second), compact);

  std::string indented = json::encodeIndented(*first);
  auto third = json::decode<T>(indented);
  FUZZ_CHECK(third.has_value());
  FUZZ_CHECK_EQ(json::encode(*third), compact);
  FUZZ_CHECK_EQ(json::encodeIndented(*third), indented);

  auto compactValue = json::parse(compact);
  auto indentedValue = json::parse(indented);
  FUZZ_CHECK(compactValue && indentedValue && *compactValue == *indentedValue);
}

// The outline of a request list must fail where the full list fails, with the same message, and
// hold the same names, collections and folders where it does not.
void outlineAgrees(std::string_view text) {
  auto full = json::decode<api::List<api::Request>>(text);
  json::Arena arena;
  auto outline = json::decode<api::List<api::RequestOutline>>(text, &arena);
  FUZZ_CHECK(full.has_value() == outline.has_value());
  if (!full) {
    FUZZ_CHECK_EQ(outline.error().message, full.error().message);
    return;
  }
  FUZZ_CHECK(full->has_value() == outline->has_value());
  if (!full->has_value()) return;
  FUZZ_CHECK((*full)->size() == (*outline)->size());
  for (size_t i = 0; i < (*full)->size(); ++i) {
    const api::Request& f = (**full)[i];
    const api::RequestOutline& o = (**outline)[i];
    FUZZ_CHECK(o.Name == f.Name && o.RequestCollection == f.RequestCollection);
    FUZZ_CHECK(o.FolderPath.has_value() == f.FolderPath.has_value());
    if (f.FolderPath) {
      FUZZ_CHECK(std::equal(o.FolderPath->begin(), o.FolderPath->end(), f.FolderPath->begin(),
                            f.FolderPath->end()));
    }
  }
}

// The bodies of simple requests (name to text) are only ever written: what is written must read
// back as an object of the same members, strings with invalid UTF-8 replaced.
void writeMapBody(std::string_view input) {
  std::map<std::string, std::string> body;
  fuzz::Pieces pieces(input, '\0');
  while (!pieces.done()) {
    std::string key(pieces.next());
    body[key] = pieces.next();
  }
  json::Value::Object expected;
  for (const auto& [key, value] : body)
    expected[fuzz::reference::sanitize(key)] = json::Value(fuzz::reference::sanitize(value));
  auto compact = json::parse(json::encode(body));
  auto indented = json::parse(json::encodeIndented(body));
  FUZZ_CHECK(compact && *compact == json::Value(expected));
  FUZZ_CHECK(indented && *indented == json::Value(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text = fuzz::asText(data + 1, size - 1);
  switch (data[0] % 22) {
    case 0:
      roundTrip<api::User>(text);
      break;
    case 1:
      roundTrip<api::AuthResponse>(text);
      break;
    case 2:
      roundTrip<api::TeamMember>(text);
      break;
    case 3:
      roundTrip<api::Team>(text);
      break;
    case 4:
      roundTrip<api::List<api::Team>>(text);
      break;
    case 5:
      roundTrip<api::Workspace>(text);
      break;
    case 6:
      roundTrip<api::List<api::Workspace>>(text);
      break;
    case 7:
      roundTrip<api::EnvironmentVariable>(text);
      break;
    case 8:
      roundTrip<api::Environment>(text);
      break;
    case 9:
      roundTrip<api::List<api::Environment>>(text);
      break;
    case 10:
      roundTrip<api::Header>(text);
      break;
    case 11:
      roundTrip<api::KeyValue>(text);
      break;
    case 12:
      roundTrip<api::Request>(text);
      // A lone request as a list of one, so this case's inputs exercise the outline too.
      outlineAgrees("[" + std::string(text) + "]");
      break;
    case 13:
      roundTrip<api::List<api::Request>>(text);
      outlineAgrees(text);
      break;
    case 14:
      roundTrip<api::RunPayload>(text);
      break;
    case 15:
      roundTrip<api::RunResponse>(text);
      break;
    case 16:
      roundTrip<api::ImportResult>(text);
      break;
    case 17:
      roundTrip<api::APIErrorBody>(text);
      break;
    case 18:
      roundTrip<store::Config>(text);
      break;
    case 19:
      roundTrip<json::Value::Object>(text);
      break;
    case 20:
      roundTrip<json::Value>(text);
      break;
    default:
      writeMapBody(text);
      break;
  }
  return 0;
}
