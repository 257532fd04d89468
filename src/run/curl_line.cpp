#include "run/curl_line.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "os/shell.h"
#include "report/masking.h"
#include "report/secret_values.h"
#include "run/local_run.h"

namespace kelvast::run {
namespace {

bool isVariableName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

class Quoter {
 public:
  explicit Quoter(std::span<const std::pair<std::string, std::string>> secrets) {
    for (const auto& [name, value] : secrets) {
      if (value.size() < report::kMinSecretChars) continue;
      // A later definition of a name is the one the run used; the value is what is looked for.
      secrets_.push_back({value, secretVariableName(name), isVariableName(name)});
    }
    // Longest first, so a value that holds another is replaced whole.
    std::ranges::stable_sort(secrets_, std::ranges::greater{},
                             [](const Secret& s) { return s.value.size(); });
  }

  std::string word(std::string_view text) const {
    std::vector<os::WordPiece> pieces;
    size_t literal = 0;
    for (size_t at = 0; at < text.size();) {
      const Secret* found = nullptr;
      for (const Secret& s : secrets_) {
        if (text.substr(at).starts_with(s.value)) {
          found = &s;
          break;
        }
      }
      if (found == nullptr) {
        ++at;
        continue;
      }
      if (at > literal) pieces.push_back({text.substr(literal, at - literal), false});
      if (found->referable) {
        pieces.push_back({found->variable, true});
      } else {
        pieces.push_back({report::kMask, false});
      }
      at += found->value.size();
      literal = at;
    }
    if (literal < text.size() || pieces.empty()) pieces.push_back({text.substr(literal), false});
    return os::shellWord(pieces);
  }

 private:
  struct Secret {
    std::string value;
    std::string variable;
    bool referable;
  };
  std::vector<Secret> secrets_;
};

}  // namespace

std::string secretVariableName(std::string_view name) {
  return "KELVAST_SECRET_" + std::string(name);
}

std::string curlCommandLine(const exchange::PreparedRequest& request,
                            std::span<const std::pair<std::string, std::string>> secretVariables) {
  Quoter quote(secretVariables);
  std::string line(os::curlProgram());
  auto add = [&line](std::string_view word) {
    line.push_back(' ');
    line.append(word);
  };
  const std::string& method = request.method;
  bool sendsData = false;
  std::vector<std::string> data;
  std::string contentType = request.contentType;
  switch (request.bodyKind) {
    case exchange::BodyKind::None:
      // As a local run does: a POST, PUT or PATCH still declares its zero length.
      if (method == "POST" || method == "PUT" || method == "PATCH") {
        data.push_back("--data-raw " + quote.word(""));
      }
      break;
    case exchange::BodyKind::FormData:
      // curl picks the boundary and names it in the Content-Type it adds.
      contentType.clear();
      for (const exchange::Field& field : request.fields)
        data.push_back("--form-string " + quote.word(field.name + "=" + field.value));
      break;
    case exchange::BodyKind::UrlEncoded:
      data.push_back("--data-raw " + quote.word(encodeURLEncoded(request.fields).body));
      break;
    case exchange::BodyKind::Raw:
      data.push_back("--data-raw " + quote.word(request.body));
      break;
  }
  sendsData = !data.empty();
  if (method == "HEAD") {
    add("--head");
  } else if ((method != "GET" || sendsData) && !(method == "POST" && sendsData)) {
    add("-X " + quote.word(method));
  }
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's spelling of a field sent with an empty value.
    std::string field = name;
    if (value.empty()) {
      field.push_back(';');
    } else {
      field.append(": ").append(value);
    }
    add("-H " + quote.word(field));
  }
  if (!contentType.empty()) add("-H " + quote.word("Content-Type: " + contentType));
  for (const std::string& d : data)
    add(d);
  // Brackets and braces would otherwise be read as curl's own URL patterns.
  if (request.url.find_first_of("[]{}") != std::string::npos) add("--globoff");
  add(quote.word(request.url));
  line.push_back('\n');
  return line;
}

}  // namespace kelvast::run
