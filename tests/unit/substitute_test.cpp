// Building the variables map and replacing {{name}} placeholders.
#include <gtest/gtest.h>

#include "report/patterns.h"
#include "run/substitute.h"

namespace kelvast::run {
namespace {

// Sets only the name and the value; the other fields keep their defaults, and a test that needs
// them sets them itself.
api::EnvironmentVariable var(std::string key, std::string value) {
  api::EnvironmentVariable v;
  v.Key = std::move(key);
  v.Value = std::move(value);
  return v;
}

TEST(Patterns, CompileAndMatchTheirClasses) {
  // Held as pointers, because an initializer list cannot hold references and RE2 objects cannot be
  // copied. RE2 does not throw on a bad pattern but records the error, so ok() has to be asked.
  for (const RE2* re : {&report::placeholderRegex(), &report::sensitiveKeyRegex(),
                        &report::sensitiveQueryRegex(), &report::sensitiveBodyRegex()}) {
    EXPECT_TRUE(re->ok()) << re->pattern() << ": " << re->error();
  }
  // White space inside the braces is exactly tab, line feed, form feed, carriage return, space.
  EXPECT_TRUE(RE2::PartialMatch("{{\t\n\f\r a \t}}", report::placeholderRegex()));
  EXPECT_FALSE(RE2::PartialMatch("{{\va}}", report::placeholderRegex()));
  // The literal is split because a hex escape takes every hex digit that follows: "\xa0a" would be
  // read as one escape. The same goes for the 'e' after \xaa further down.
  EXPECT_FALSE(
      RE2::PartialMatch("{{\xc2\xa0"
                        "a}}",
                        report::placeholderRegex()));  // no-break space
  // Case-insensitive words fold non-ASCII letters too: the long s and the Kelvin sign.
  EXPECT_TRUE(RE2::PartialMatch("pa\xc5\xbf\xc5\xbf", report::sensitiveKeyRegex()));
  EXPECT_TRUE(
      RE2::PartialMatch("api\xe2\x84\xaa"
                        "ey",
                        report::sensitiveQueryRegex()));
}

// An unset list and an empty one both give no map at all, while a list with only blank names gives
// a map that is empty. Names are trimmed before they are compared, so " host " replaces the
// earlier "host"; values keep their spaces.
TEST(BuildVariablesMap, Table) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    api::List<api::EnvironmentVariable> in;
    Variables want;
  } cases[] = {
      {"unset list", std::nullopt, std::nullopt},
      {"empty list", std::vector<api::EnvironmentVariable>{}, std::nullopt},
      {"names trimmed, values kept", std::vector{var("  base\t", "  alpha  "), var("id", "7")},
       Map{{"base", "  alpha  "}, {"id", "7"}}},
      {"Unicode white space trimmed", std::vector{var("\xe3\x80\x80name\xc2\xa0", "v")},
       Map{{"name", "v"}}},
      {"blank names skipped", std::vector{var("   ", "x"), var("", "y")}, Map{}},
      {"later of equal trimmed names wins",
       std::vector{var("host", "first"), var(" host ", "second")}, Map{{"host", "second"}}},
      {"names are case-sensitive", std::vector{var("Base", "A"), var("base", "a")},
       Map{{"Base", "A"}, {"base", "a"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildVariablesMap(c.in), c.want) << c.name;
  }
}

// IsSecret and Type change nothing in the map: the plain value goes into the text.
TEST(BuildVariablesMap, SecretsAreOrdinaryVariables) {
  auto v = var("token", "s3cr3t");
  v.IsSecret = true;
  v.Type = "secret";
  auto map = buildVariablesMap(std::vector{v});
  ASSERT_TRUE(map);
  EXPECT_EQ(replacePlaceholders("Bearer {{token}}", map), "Bearer s3cr3t");
}

// A well-formed placeholder with an unknown name disappears once the map has entries, so {{Base}}
// gives nothing beside "base"; with no map or an empty one the text is left as it is. Anything
// that is not a well-formed placeholder, like {{user.id}}, stays in the text. In {{{base}}} the
// match starts at the second brace, which leaves one brace on each side.
TEST(ReplacePlaceholders, Table) {
  using Map = std::map<std::string, std::string>;
  // The value of "loop" looks like a placeholder itself, to show that inserted text is not
  // searched again. "spaced" has outer spaces that must survive.
  const Variables vars = Map{{"base", "alpha"},
                             {"host", "example.test"},
                             {"a-b_1", "dash"},
                             {"loop", "{{base}}"},
                             {"spaced", " padded "}};
  struct Case {
    const char* name;
    std::string in;
    Variables variables;
    std::string want;
  } cases[] = {
      {"plain", "{{host}}", vars, "example.test"},
      {"spaces inside braces", "{{ host }}", vars, "example.test"},
      {"tab before, line feed after", "{{\thost\n}}", vars, "example.test"},
      {"hyphen, underscore, digit in name", "x{{a-b_1}}y", vars, "xdashy"},
      {"unknown name removed with a map", "/{{base}}/items/{{id}}", vars, "/alpha/items/"},
      {"no map: unchanged", "/{{base}}/x", std::nullopt, "/{{base}}/x"},
      {"empty map: unchanged", "/{{base}}/x", Map{}, "/{{base}}/x"},
      {"case-sensitive lookup", "{{Base}}", vars, ""},
      {"dot is no name", "{{user.id}}", vars, "{{user.id}}"},
      {"inner space is no name", "{{ a b }}", vars, "{{ a b }}"},
      {"empty braces", "{{}}", vars, "{{}}"},
      {"accented letter", "{{caf\xc3\xa9}}", vars, "{{caf\xc3\xa9}}"},
      {"vertical tab is not white space", "{{\vhost}}", vars, "{{\vhost}}"},
      {"leftmost match in triple braces", "{{{base}}}", vars, "{alpha}"},
      {"not recursive", "{{loop}}", vars, "{{base}}"},
      {"value spaces kept", "[{{spaced}}]", vars, "[ padded ]"},
      {"adjacent placeholders", "{{base}}{{base}}", vars, "alphaalpha"},
      {"empty text", "", vars, ""},
      {"no braces at all", "plain text", vars, "plain text"},
      {"single braces", "{base}", vars, "{base}"},
      {"unterminated", "{{base", vars, "{{base"},
      {"text around kept byte for byte", "\xff{{base}}\xfe", vars,
       "\xff"
       "alpha\xfe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replacePlaceholders(c.in, c.variables), c.want) << c.name;
  }
}

TEST(ReplacePlaceholders, KeepsEmbeddedNulBytes) {
  // The length is given because a string built from a plain literal would end at the first NUL.
  Variables vars = std::map<std::string, std::string>{{"x", std::string("a\0b", 3)}};
  // Seven bytes: a NUL, the five of {{x}}, and a NUL. The three-byte value takes the place of
  // those five, which makes the result five bytes long.
  std::string in("\0{{x}}\0", 7);
  EXPECT_EQ(replacePlaceholders(in, vars), std::string("\0a\0b\0", 5));
}

}  // namespace
}  // namespace kelvast::run
