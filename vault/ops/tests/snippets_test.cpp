/*
 * Checks the rules for snippets on plain records, without a vault. A body is validated as text,
 * split into literal text, escaped braces and placeholders, and expanded with values from the
 * host, the user's entries and defaults. A placeholder is written as a name in double braces,
 * optionally followed by an equals sign with an inline default and by |q for shell quoting.
 * Declared variables add a label, a kind and a default of their own. The tests go from single
 * rules in tables to the way declared and inline details combine.
 */
#include <gtest/gtest.h>

#include "vault/ops/snippets.h"

namespace korvane::vault {
namespace {

// Everything except the body is valid, so a failing row can be blamed on the one thing it changes.
records::Snippet snippet(std::string body) {
  records::Snippet s;
  s.id = RecordId::make();
  s.name = "s";
  s.body = std::move(body);
  return s;
}

// The label stays empty, and empty braces for kind select the default kind.
records::SnippetVariable var(std::string name, records::VariableKind kind = {}, std::optional<std::string> def = std::nullopt) {
  return {std::move(name), std::nullopt, std::move(def), std::move(kind)};
}

TEST(SnippetRules, ValidationTable) {
  struct Case {
    const char* what;
    std::function<void(records::Snippet&)> change;
    const char* field;
  };
  // A null field means that the changed snippet must still pass. The body limit counts bytes,
  // 65536 being the last accepted length. Among the refused characters are U+009B, written c2 9b,
  // and the right-to-left override U+202E, written e2 80 ae. The row "not NFC" has an e followed
  // by a combining acute, which NFC would join into one character. A tag id mapped to false is
  // refused, since a set lists members only as true.
  const std::vector<Case> cases = {
      {"plain", [](records::Snippet&) {}, nullptr},
      {"65536 bytes", [](records::Snippet& s) { s.body = std::string(65536, 'b'); }, nullptr},
      {"65537 bytes", [](records::Snippet& s) { s.body = std::string(65537, 'b'); }, "body"},
      {"empty body", [](records::Snippet& s) { s.body = ""; }, "body"},
      {"tab and breaks", [](records::Snippet& s) { s.body = "a\tb\r\nc\n"; }, nullptr},
      {"escape char", [](records::Snippet& s) { s.body = "a\x1b[0m"; }, "body"},
      {"C1 control", [](records::Snippet& s) { s.body = "a\xc2\x9b"; }, "body"},
      {"RLO", [](records::Snippet& s) { s.body = "a\xe2\x80\xae"; }, "body"},
      {"not NFC", [](records::Snippet& s) { s.body = "e\xcc\x81"; }, "body"},
      {"name trailing space", [](records::Snippet& s) { s.name = "s "; }, "name"},
      {"description 1025", [](records::Snippet& s) { s.description = std::string(1025, 'd'); }, "description"},
      {"empty description", [](records::Snippet& s) { s.description = ""; }, nullptr},
      {"33 variables", [](records::Snippet& s) { for (int i = 0; i < 33; ++i) s.variables.push_back(var("v" + std::to_string(i))); }, "variables"},
      {"same name twice", [](records::Snippet& s) { s.variables = {var("a"), var("a")}; }, "variables"},
      {"digit first", [](records::Snippet& s) { s.variables = {var("1a")}; }, "variables"},
      {"empty default ok", [](records::Snippet& s) { s.variables = {var("a", {}, "")}; }, nullptr},
      {"choice with space edge", [](records::Snippet& s) { s.variables = {var("a", {records::VariableKind::Type::choice, {" x"}})}; }, "variables"},
      {"tag false", [](records::Snippet& s) { s.tag_ids[RecordId::make()] = false; }, "tag_ids"},
      {"sort key", [](records::Snippet& s) { s.sort_key = ""; }, "sort_key"},
  };
  for (const auto& c : cases) {
    records::Snippet s = snippet("echo hi");
    c.change(s);
    auto r = ops::snippets::validate_snippet(s);
    if (c.field) {
      // Must stop here on success, because there is then no error to read.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), VaultError::invalid(c.field)) << c.what;
    } else {
      EXPECT_TRUE(r) << c.what;
    }
  }
}

// A long plain body is checked eight bytes at a time: a character that
// decides the body is found wherever it falls.
TEST(SnippetRules, BodyCharactersDecideWhereverTheyFall) {
  struct Case {
    const char* what;
    std::string inserted;
    bool ok;
  };
  // The nul row builds its string by length, since a plain "\0" literal would convert to an empty
  // string.
  const std::vector<Case> cases = {
      {"tab", "\t", true},           {"line break", "\r\n", true},  {"escape char", "\x1b", false},
      {"delete", "\x7f", false},     {"nul", std::string(1, '\0'), false},
      {"NFC letter", "\xc3\xa9", true}, {"RLO", "\xe2\x80\xae", false}, {"not NFC", "e\xcc\x81", false},
  };
  for (const auto& c : cases)
    for (std::size_t before = 0; before < 19; ++before) {
      // With 0 to 18 letters in front, the insert begins at every position of an eight-byte group
      // and also crosses its edge: after 7 letters, e2 is the last byte of the first group and 80
      // ae open the second. The 13 letters behind it keep even the shortest body longer than one
      // group.
      const std::string body = std::string(before, 'a') + c.inserted + std::string(13, 'z');
      EXPECT_EQ(bool(ops::snippets::validate_snippet(snippet(body))), c.ok) << c.what << " after " << before;
    }
}

// The body split into text, escaped braces and placeholders.
TEST(SnippetRules, PlaceholderSegments) {
  using K = ops::snippets::Token::Kind;
  auto text = [](std::string t) { return ops::snippets::Token{K::text, std::move(t), {}, {}, false}; };
  auto esc = [] { return ops::snippets::Token{K::escape, {}, {}, {}, false}; };
  // No default and an empty default are different results: {{x}} gives nullopt, {{x=}} gives an
  // empty string.
  auto ph = [](std::string n, std::optional<std::string> d = std::nullopt, bool q = false) {
    return ops::snippets::Token{K::placeholder, {}, std::move(n), std::move(d), q};
  };
  struct Case {
    std::string body;
    std::vector<ops::snippets::Token> out;
  };
  // 32 characters is the longest name; one more and the whole sequence is ordinary text.
  const std::string n32(32, 'a'), n33(33, 'a');
  // A default begins after the first equals sign, so x=a=b has the default a=b. The first closing
  // pair ends the placeholder, which leaves the third brace of {{x=}}} as text. An escape token
  // stands for the backslash and both braces; what follows, such as "x}} ", is then plain text. Of
  // the host names, the unknown host.other is not a placeholder.
  const std::vector<Case> cases = {
      {"", {}},
      {"ls -la", {text("ls -la")}},
      {"{{x}}", {ph("x")}},
      {"a{{x=}}b", {text("a"), ph("x", ""), text("b")}},
      {"{{x=1|q}}", {ph("x", "1", true)}},
      {"{{x|q}}", {ph("x", std::nullopt, true)}},
      {"{{x=a=b}}", {ph("x", "a=b")}},
      {"{{x=}}}", {ph("x", ""), text("}")}},
      {"{{" + n32 + "}}", {ph(n32)}},
      {"{{" + n33 + "}}", {text("{{" + n33 + "}}")}},
      {"{{1x}}", {text("{{1x}}")}},
      {"{{a-b}}", {text("{{a-b}}")}},
      {"{{host.port}}{{host.address}}", {ph("host.port"), ph("host.address")}},
      {"{{host.other}}", {text("{{host.other}}")}},
      {"{{open", {text("{{open")}},
      {"\\{{x}} {{y}}", {esc(), text("x}} "), ph("y")}},
      {"a\\{{", {text("a"), esc()}},
      // An invalid name leaves the braces as text and the scan goes on at the
      // next character, so a placeholder right after still counts.
      {"{{{x}}}", {text("{"), ph("x"), text("}")}},
  };
  for (const auto& c : cases) EXPECT_EQ(ops::snippets::parse_placeholders(c.body), c.out) << c.body;
}

TEST(SnippetRules, ExpansionTable) {
  // The user is left empty, so {{host.user}} can only be resolved by an inline default.
  ops::snippets::HostValues host{"web", "10.0.0.1", std::nullopt, 2222};
  struct Case {
    std::string body;
    std::map<std::string, std::string> entered;
    std::optional<std::string> out;  // none: invalid "variables"
  };
  // An entered value beats the inline default, and one entry serves every use of its name. An
  // empty default counts as a value, so only a placeholder with no source at all makes the
  // expansion fail. Under |q the value it's becomes 'it'\''s': the quote is closed, an escaped
  // quote is added, and the quote is opened again. Spaces inside the braces keep {{ x }} from
  // being a placeholder.
  const std::vector<Case> cases = {
      {"ssh {{host.address}}:{{host.port}} {{host.name}}", {}, "ssh 10.0.0.1:2222 web"},
      {"{{ x }}", {}, "{{ x }}"},
      {"\\{{x}}", {}, "{{x}}"},
      {"a {{x=dflt}}", {}, "a dflt"},
      {"a {{x=}}b", {}, "a b"},
      {"a {{x=dflt}}", {{"x", "given"}}, "a given"},
      {"rm {{f|q}}", {{"f", "it's"}}, "rm 'it'\\''s'"},
      {"{{host.user}}", {}, std::nullopt},
      {"{{host.user=nobody}}", {}, "nobody"},
      {"{{x}}", {}, std::nullopt},
      {"{{x}} {{x}}", {{"x", "1"}}, "1 1"},
      {"{{" + std::string(33, 'a') + "}}", {}, "{{" + std::string(33, 'a') + "}}"},
      {"{{unclosed", {}, "{{unclosed"},
  };
  for (const auto& c : cases) {
    auto r = ops::snippets::expand_variables(snippet(c.body), host, c.entered);
    if (c.out) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(*r, *c.out) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), VaultError::invalid("variables")) << c.body;
    }
  }
}

TEST(SnippetRules, DeclaredDefaultsAndChoices) {
  records::Snippet s = snippet("deploy {{env=dev}} {{branch}}");
  // env takes its default from the body, branch from its declaration. An entered value for a
  // choice must be one of the listed options, which is why qa is refused below.
  s.variables = {var("env", {records::VariableKind::Type::choice, {"dev", "prod"}}), var("branch", {}, "main")};
  ops::snippets::HostValues host{"h", "h", "u", 22};
  EXPECT_EQ(ops::snippets::expand_variables(s, host, {}).value(), "deploy dev main");
  EXPECT_EQ(ops::snippets::expand_variables(s, host, {{"env", "prod"}}).value(), "deploy prod main");
  EXPECT_EQ(ops::snippets::expand_variables(s, host, {{"env", "qa"}}).error(), VaultError::invalid("variables"));
}

TEST(SnippetRules, UsedVariables) {
  // Host values are filled in without asking, so host.name yields no field. a is used twice but
  // listed once, with the default from its first use. For c the declared default replaces
  // "inline", and the declared variable that the body does not use is left out. Fields come in
  // order of first use.
  records::Snippet s = snippet("{{host.name}} {{a=x}} {{b}} {{a}} {{c=inline}}");
  s.variables = {var("c", {records::VariableKind::Type::secret}, "declared"), var("unused")};
  s.variables[0].label = "Password";
  auto fields = ops::snippets::used_variables(s);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], (ops::snippets::SnippetField{"a", std::nullopt, "x", {}}));
  EXPECT_EQ(fields[1], (ops::snippets::SnippetField{"b", std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(fields[2], (ops::snippets::SnippetField{"c", "Password", "declared", {records::VariableKind::Type::secret, {}}}));
}

}  // namespace
}  // namespace korvane::vault
