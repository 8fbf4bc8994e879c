/*
 * Checks the snippet code that works on plain values, with no vault behind it. Bodies go through
 * newline normalising and the test for whether they can be sent as literal text, editor entries
 * are turned into declared variables, and the values entered for a run are remembered per snippet
 * and kept as JSON text.
 */
#include <gtest/gtest.h>

#include "core/hostbook/snippet_text.h"

namespace korvane::core::hostbook {
namespace {

// The name is filled in so that the body alone decides validity; the empty-body case below relies
// on that.
vault::records::Snippet snippet(std::string body) {
  vault::records::Snippet s;
  s.id = RecordId::make();
  s.name = "s";
  s.body = std::move(body);
  return s;
}

TEST(SnippetText, NormalizeNewlines) {
  EXPECT_EQ(snippets::normalize_newlines("a\r\nb\rc").view(), "a\nb\nc");
  // The first \r stands alone and the following \r\n is one break, so three characters give two
  // newlines.
  EXPECT_EQ(snippets::normalize_newlines("\r\r\n").view(), "\n\n");
  EXPECT_EQ(snippets::normalize_newlines("x\r").view(), "x\n");
}

TEST(SnippetText, LiteralTable) {
  struct Case {
    std::string body;
    std::optional<std::string> out;  // none: core.unsupported
  };
  // An escaped \{{x}} loses its backslash and is plain text. Spaces inside the braces also make
  // plain text, and so does a name of 33 characters, one more than the longest that still counts
  // as a placeholder.
  const std::vector<Case> cases = {
      {"echo \\{{x}}", "echo {{x}}"},
      {"echo {{x}}", std::nullopt},
      {"echo {{ x }}", "echo {{ x }}"},
      {"{{host.name}}", std::nullopt},
      {"{{a=1|q}}", std::nullopt},
      {"}}", "}}"},
      {"{{" + std::string(32, 'a') + "}}", std::nullopt},
      {"{{" + std::string(33, 'a') + "}}", "{{" + std::string(33, 'a') + "}}"},
      {"a\r\nb\rc", "a\nb\nc"},
      {"{{ {{x}}", std::nullopt},  // a later "{{" restarts the placeholder
  };
  for (const auto& c : cases) {
    auto r = snippets::literal_text(snippet(c.body));
    if (c.out) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(r->view(), *c.out) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().key, "core.unsupported") << c.body;
    }
  }
}

TEST(SnippetText, LiteralRefusesDeclaredVariablesAndInvalidSnippets) {
  auto s = snippet("plain");
  // The body has no placeholder, so the declared variable alone is the reason for the refusal.
  s.variables.push_back({"v", std::nullopt, std::nullopt, {}});
  EXPECT_EQ(snippets::literal_text(s).error().key, "core.unsupported");
  auto bad = snippet("");
  EXPECT_EQ(snippets::literal_text(bad).error().key, "core.invalid_input");
  EXPECT_EQ(snippets::body_text(bad).error().key, "core.invalid_input");
  EXPECT_EQ(snippets::body_text(snippet("a\r\nb")).value().view(), "a\nb");
}

TEST(SnippetText, DeclaredVariables) {
  auto s = snippet("{{env}} {{host}} {{pick}} {{host.name}} {{lbl}}");
  std::vector<vault::records::SnippetVariable> previous = {
      {"pick", std::nullopt, std::nullopt, {vault::records::VariableKind::Type::choice, {"a", "b"}}}};
  std::vector<snippets::EditorEntry> entries;
  entries.push_back({"env", std::nullopt, SecretString(""), true});
  entries.push_back({"host", std::nullopt, SecretString(""), false});
  entries.push_back({"pick", std::nullopt, SecretString(""), false});
  entries.push_back({"lbl", std::string("   "), SecretString("d"), false});
  entries.push_back({"gone", std::string("x"), SecretString("y"), false});
  // Five entries give three variables, in the order of the body. env stays for its secret mark,
  // pick for the choice it had before, and lbl for its default although its label is blank. host
  // has no label, default, secret mark or earlier kind and is left out; gone has no placeholder in
  // the body.
  auto vars = snippets::declared_variables(s, previous, std::move(entries));
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(vars[0].name, "env");
  EXPECT_EQ(vars[0].kind.type, vault::records::VariableKind::Type::secret);
  EXPECT_EQ(vars[1].name, "pick");
  EXPECT_EQ(vars[1].kind.choices, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(vars[2].name, "lbl");
  EXPECT_FALSE(vars[2].label);
  EXPECT_EQ(vars[2].default_value, "d");
}

TEST(SnippetValues, FromText) {
  using snippet_values::from_text;
  // Text that does not fit gives an empty map, not an error, and nothing is salvaged from it: a
  // number as a value, trailing characters and a top-level array all end this way.
  EXPECT_TRUE(from_text(std::nullopt).empty());
  EXPECT_TRUE(from_text(R"({"id": {"a": 1}})").empty());
  EXPECT_TRUE(from_text(R"({"id": {"a": "x"}} x)").empty());
  EXPECT_TRUE(from_text("[]").empty());
  // With a repeated key the last value wins. An empty inner map still counts as an entry, and the
  // result is ordered by key, not by position in the text.
  auto v = from_text(R"( {"b": {"x": "1", "x": "2"}, "a": {}} )");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.begin()->first, "a");
  EXPECT_EQ(v["b"]["x"], "2");
  EXPECT_EQ(from_text(snippet_values::to_text(v)), v);
}

TEST(SnippetValues, RememberSkipsSecretsAndKeepsTheNewest) {
  snippet_values::SnippetValues values;
  std::vector<RecordId> ids;
  // One more than the 256 snippets that are kept. The ids are made and remembered in the same
  // order, so the front one is the oldest and has to go.
  for (int i = 0; i < 257; ++i) ids.push_back(RecordId::make());
  for (const auto& id : ids) {
    auto s = snippet("x");
    s.id = id;
    snippet_values::remember(values, s, {{"a", "1"}});
  }
  EXPECT_EQ(values.size(), 256u);
  EXPECT_FALSE(values.contains(ids.front().to_string()));
  auto s = snippet("{{pw}} {{u}}");
  // Only pw is declared. u is a bare placeholder and its value is still kept, while "unused" is
  // dropped because the body does not mention it.
  s.variables = {{"pw", std::nullopt, std::nullopt, {vault::records::VariableKind::Type::secret, {}}}};
  snippet_values::remember(values, s, {{"pw", "secret"}, {"u", "bob"}, {"unused", "x"}});
  EXPECT_EQ(values[s.id.to_string()], (std::map<std::string, std::string>{{"u", "bob"}}));
  // A later run keeps names it did not enter, and replaces those it did.
  values[s.id.to_string()]["old"] = "kept";
  snippet_values::remember(values, s, {{"u", "eve"}});
  EXPECT_EQ(values[s.id.to_string()], (std::map<std::string, std::string>{{"old", "kept"}, {"u", "eve"}}));
}

}  // namespace
}  // namespace korvane::core::hostbook
