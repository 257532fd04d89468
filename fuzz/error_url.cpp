// The URL shown in the error message of a failed send. The address must stay recognisable, yet
// the password of the user information, the values of query and fragment parameters with
// sensitive names and the values of secret variables must not show. The result must equal a plain
// reading of that rule (below, written without the product's scanner), and no spelling of a secret
// value may be left in it.
//
// The input is NUL-separated: the URL, then up to eight environment variables, each a flag byte
// (odd: secret) followed by its value. The secrets are chosen from the variables by the
// product's own selection, which must keep exactly the ones marked secret.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "check.h"
#include "report/masking.h"
#include "report/secret_values.h"

using namespace kelvast;

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query parameter's name as a form decoder reads it: '+' is a space, %XX a byte, a '%' that
// does not start two hex digits stays as it is.
std::string formDecode(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '%' && s.size() - i >= 3 && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
      i += 3;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
      ++i;
    }
  }
  return out;
}

// Parameters split at '&' and ';', each value under a sensitive name masked.
std::string maskParameters(std::string_view query) {
  std::string masked;
  size_t start = 0;
  while (true) {
    size_t end = start;
    while (end < query.size() && query[end] != '&' && query[end] != ';')
      ++end;
    std::string_view parameter = query.substr(start, end - start);
    size_t eq = parameter.find('=');
    if (eq != std::string_view::npos &&
        report::isSensitiveQueryKey(formDecode(parameter.substr(0, eq)))) {
      masked.append(parameter.substr(0, eq + 1)).append(report::kMask);
    } else {
      masked.append(parameter);
    }
    if (end == query.size()) break;
    masked.push_back(query[end]);
    start = end + 1;
  }
  return masked;
}

// The URL with its password and sensitive query and fragment values masked, by a plain reading
// of the rule: the authority runs from "://" to the first '/', '?' or '#'; a password is what
// stands between the first ':' of the authority and its last '@'. The fragment runs from the
// first '#' after the user information to the end, the query from the first '?' before it.
std::string referenceMask(std::string_view url) {
  std::string out(url);
  size_t userInfoEnd = 0;
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    size_t hostStart = scheme + 3;
    size_t authority = url.find_first_of("/?#", hostStart);
    if (authority == std::string_view::npos) authority = url.size();
    std::string_view auth = url.substr(hostStart, authority - hostStart);
    size_t at = auth.rfind('@');
    size_t colon = auth.find(':');
    if (at != std::string_view::npos && colon < at) {
      out = std::string(url.substr(0, hostStart + colon + 1)) + std::string(report::kMask) +
            std::string(url.substr(hostStart + at));
      userInfoEnd = hostStart + colon + 1 + report::kMask.size();
    }
  }
  std::string_view all = out;
  size_t fragment = std::min(all.find('#', userInfoEnd), all.size());
  size_t question = std::min(all.substr(0, fragment).find('?', userInfoEnd), fragment);
  std::string masked(all.substr(0, question));
  if (question < fragment) {
    masked.push_back('?');
    masked.append(maskParameters(all.substr(question + 1, fragment - question - 1)));
  }
  if (fragment < all.size()) {
    masked.push_back('#');
    masked.append(maskParameters(all.substr(fragment + 1)));
  }
  return masked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Pieces pieces(fuzz::asText(data, size), '\0');
  std::string_view url = pieces.next();
  std::vector<api::EnvironmentVariable> variables;
  std::vector<std::string> secretValues;
  while (!pieces.done() && variables.size() < 8) {
    std::string_view piece = pieces.next();
    api::EnvironmentVariable variable;
    variable.Key = "v" + std::to_string(variables.size());
    variable.IsSecret = !piece.empty() && (static_cast<unsigned char>(piece[0]) & 1) != 0;
    variable.Value = std::string(piece.empty() ? piece : piece.substr(1));
    if (variable.IsSecret) secretValues.push_back(variable.Value);
    variables.push_back(std::move(variable));
  }

  report::SecretValues secrets = report::SecretValues::fromVariables(variables);
  report::SecretValues expectedSecrets(secretValues);
  FUZZ_CHECK(secrets.empty() == expectedSecrets.empty());
  FUZZ_CHECK(report::SecretValues::fromVariables(std::nullopt).empty());

  std::string shown = report::maskURLForError(url, secrets);
  FUZZ_CHECK_EQ(shown, expectedSecrets.mask(referenceMask(url)));

  // A spelling that holds no mask character cannot be formed by masks and kept text together,
  // so none may be left.
  for (const std::string& value : secretValues) {
    if (report::SecretValues(std::vector<std::string>{value}).empty()) continue;
    for (const std::string& spelling : report::SecretValues::spellings(value)) {
      if (spelling.find('*') != std::string::npos) continue;
      FUZZ_CHECK(shown.find(spelling) == std::string::npos);
    }
  }
  // Without secrets only the password and sensitive values change.
  FUZZ_CHECK_EQ(report::maskURLForError(url, report::SecretValues()), referenceMask(url));
  return 0;
}
