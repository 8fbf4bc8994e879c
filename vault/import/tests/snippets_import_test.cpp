/*
 * Checks how snippets from an export are read, compared with the vault and freed of secret
 * defaults. import_snippets turns each element into a record and pairs it with a state of added,
 * changed or unchanged, leaving out the ids it is told to skip. read_snippet_variables edits an
 * element in place, removing secret defaults from the body's placeholders and from the variable
 * list alike. The tests build valid elements with element_of and then alter single members.
 */
#include <gtest/gtest.h>

#include "vault/import/snippet_scrub.h"
#include "vault/import/snippets_import.h"
#include "vault/import/tests/import_fixture.h"

namespace korvane::vault::import_test {
namespace {
using import::import_snippets;
using State = import::SnippetImportState;
using K = VaultError::Kind;

records::Snippet snippet(std::string name, std::string body = "echo {{who=world}}") {
  records::Snippet s;
  s.id = RecordId::make();
  s.created_at = s.updated_at = 5;
  s.name = std::move(name);
  s.body = std::move(body);
  return s;
}

// The secret stands in two places, inline in the body and as the variable's default, so removing
// just one would leave it readable. The text variable `user` has a default in both places too, and
// that one must survive.
records::Snippet with_secret(std::string name) {
  records::Snippet s = snippet(std::move(name), "login {{pw=hunter2|q}} {{user=me}}");
  s.variables = {{"pw", std::nullopt, "hunter2", {records::VariableKind::Type::secret, {}}},
                 {"user", std::nullopt, "me", {records::VariableKind::Type::text, {}}}};
  return s;
}

// The export form: the record form with the tag set as a list.
Json element_of(const records::Snippet& s) {
  Json j = s.to_value();
  Json tags = Json::array();
  // The flag of each tag is dropped and its id is written whatever the flag says; a listed id is
  // read back as true.
  for (const auto& [id, on] : s.tag_ids) tags.push_back(id.to_string());
  j["tag_ids"] = tags;
  return j;
}

TEST(SnippetImport, StateTable) {
  ImportDoc d;
  records::Snippet same = snippet("same"), edited = snippet("edited"), deleted = snippet("deleted"), secret = with_secret("secret");
  records::Snippet started = snippet("started"), skipped = snippet("skipped");
  // `started` and `skipped` are not stored, nor is `fresh` further down. `started` is known to the
  // vault only through the host that refers to it.
  for (const auto* s : {&same, &edited, &deleted, &secret}) d.put(*s);
  // The snippet stays stored beside its tombstone and its element is identical to it, so the state
  // `changed` can only come from the tombstone.
  d.tombstone(deleted.id);
  // A stored host already starts with `started`, which the vault does not hold yet.
  records::Host h;
  h.id = RecordId::make();
  h.name = "h";
  h.address = "h.example";
  h.params.startup_snippet_id = records::StartupSnippet::snippet(started.id);
  d.put(h);

  records::Snippet same_in = same;
  // The times differ from the stored 5 and 5, yet the snippet must count as unchanged: times are
  // not compared.
  same_in.created_at = 1;
  same_in.updated_at = 99;
  records::Snippet edited_in = edited;
  edited_in.body = "echo changed";
  records::Snippet secret_in = secret;  // its secret default differs, which is not compared
  secret_in.variables[0].default_value = "other";
  records::Snippet fresh = snippet("fresh");
  const RecordId a = RecordId::make(), b = RecordId::make();
  Json fresh_el = element_of(fresh);
  // b is listed twice and the list is in no set order. This is accepted, and the record ends up
  // with two tags.
  fresh_el["tag_ids"] = {b.to_string(), a.to_string(), b.to_string()};

  // The false keeps secret defaults out of the result, and the last argument holds the ids to
  // skip. Seven elements go in and one is skipped, hence six results.
  auto r = import_snippets(d.vd,
                           std::vector<Json>({element_of(same_in), element_of(edited_in), element_of(deleted), element_of(secret_in),
                                  fresh_el, element_of(started), element_of(skipped)}),
                           false, {skipped.id});
  ASSERT_TRUE(r) << r.error().display();
  auto state = [&](const records::Snippet& s) { return r->snippets.at(s.id).second; };
  EXPECT_EQ(r->snippets.size(), 6u);
  EXPECT_EQ(state(same_in), State::unchanged);
  EXPECT_EQ(state(edited_in), State::changed);
  EXPECT_EQ(state(deleted), State::changed);
  EXPECT_EQ(state(secret_in), State::unchanged);
  EXPECT_EQ(state(fresh), State::added);
  // The vault does not hold this snippet, but importing it gives a stored host something to start
  // with. It is therefore reported as changed and not as added.
  EXPECT_EQ(state(started), State::changed);
  EXPECT_EQ(r->snippets.at(fresh.id).first.tag_ids, (std::map<RecordId, bool>{{a, true}, {b, true}}));
  EXPECT_FALSE(r->snippets.contains(skipped.id));
  // The skipped ids are handed back with the result, so a caller can still tell them from ids that
  // were never in the file.
  EXPECT_EQ(r->skip_ids, import::IdSet{skipped.id});

  // Secrets stay out of what the import carries unless they are asked for.
  const records::Snippet& scrubbed = r->snippets.at(secret_in.id).first;
  // Only "=hunter2" leaves the placeholder; the part after the bar stays, and so does the default
  // of the text variable.
  EXPECT_EQ(scrubbed.body, "login {{pw|q}} {{user=me}}");
  EXPECT_FALSE(scrubbed.variables[0].default_value);
  EXPECT_EQ(scrubbed.variables[1].default_value, "me");
  auto kept = import_snippets(d.vd, std::vector<Json>({element_of(secret_in)}), true, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->snippets.at(secret_in.id).first, secret_in);
  // With secrets kept, "hunter2" and "other" are compared, so the element that was unchanged above
  // is now changed.
  EXPECT_EQ(kept->snippets.at(secret_in.id).second, State::changed);
}

TEST(SnippetImport, HostileInput) {
  ImportDoc d;
  Json base = element_of(snippet("s"));
  // Replaces or adds one member of a valid element, so each row has a single fault.
  auto with = [&](const char* key, Json v) {
    Json j = base;
    j[key] = std::move(v);
    return j;
  };
  Json var = {{"name", "x"}, {"kind", {{"type", "text"}}}, {"label", nullptr}, {"default", nullptr}};
  // Does the same one level down: the element stays valid and its only variable carries the fault.
  auto var_with = [&](const char* key, Json v) {
    Json x = var;
    x[key] = std::move(v);
    return with("variables", Json::array({x}));
  };
  struct Case {
    const char* what;
    std::vector<Json> elements;
    VaultError error;
  };
  // The error names the level of the fault: `snippet` for the element's own shape, `variables` for
  // the shape of a variable, `body` for text that is not allowed, and `snippet_id` for an id used
  // twice in one import.
  const std::vector<Case> cases = {
      {"no id", {Json{{"name", "s"}}}, VaultError::invalid("snippet")},
      {"extra member", {Json(with("color", "red"))}, VaultError::invalid("snippet")},
      {"variable with an extra member", {Json(var_with("secret", true))}, VaultError::invalid("variables")},
      {"kind with an extra member", {Json(var_with("kind", {{"type", "text"}, {"x", 1}}))},
       VaultError::invalid("variables")},
      {"kind as a text", {Json(var_with("kind", "text"))}, VaultError::invalid("variables")},
      {"tags as a map", {Json(with("tag_ids", {{RecordId::make().to_string(), true}}))},
       VaultError::invalid("snippet")},
      {"body of the wrong kind", {Json(with("body", 7))}, VaultError::invalid("snippet")},
      {"body with an escape character", {Json(with("body", "a\x1b[2J"))}, VaultError::invalid("body")},
      {"same id twice", {Json(base), Json(base)}, VaultError::invalid("snippet_id")},
  };
  for (const auto& c : cases) {
    auto r = import_snippets(d.vd, c.elements, false, {});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // A label given as text is accepted. This also shows that the base element and variable are
  // valid, so the refusals above stem from the altered member.
  EXPECT_TRUE(import_snippets(d.vd, {Json(var_with("label", "Who"))}, false, {}));
  // The count is checked before the elements are read: an empty object has no id and would
  // otherwise be refused as a bad snippet.
  EXPECT_EQ(import_snippets(d.vd, std::vector<Json>(20001, Json::object()), false, {}).error().kind, K::input_too_large);
}

TEST(SnippetScrub, SecretDefaultsLeaveBodyAndVariables) {
  // The C++ literal's double backslash is one backslash in the body. It escapes the placeholder
  // after it, which therefore keeps its "=y" although it names the secret variable.
  Json s = {{"body", "a {{pw=x}} {{pw}} \\{{pw=y}} {{pw=z|q}} {{other=keep}}"},
            {"variables",
             Json::array({Json{{"name", "pw"}, {"kind", {{"type", "secret"}}}, {"default", "x"}},
                          Json{{"name", "other"}, {"kind", {{"type", "text"}}}, {"default", "keep"}}})}};
  import::read_snippet_variables(s);
  EXPECT_EQ(s["body"], "a {{pw}} {{pw}} \\{{pw=y}} {{pw|q}} {{other=keep}}");
  // The member is removed, not set to null.
  EXPECT_FALSE(s["variables"][0].contains("default"));
  EXPECT_EQ(s["variables"][1]["default"], "keep");
  // An older form names the kind by "type" on the variable itself.
  Json old = {{"body", "{{t=1}}"}, {"variables", Json::array({Json{{"name", "t"}, {"type", "secret"}, {"default", "1"}}})}};
  import::read_snippet_variables(old);
  // The kind is found in this form as well, and both the body and the variable lose the default.
  EXPECT_EQ(old["body"], "{{t}}");
  EXPECT_FALSE(old["variables"][0].contains("default"));
}

// Where a secret placeholder's default ends, and what is never touched.
TEST(SnippetScrub, InlineSecretDefaultsByPlaceholderShape) {
  struct Case {
    const char* body;
    const char* scrubbed;
  };
  // The name must match exactly, so a leading space or the longer "pwd" is left alone. An unclosed
  // "{{pw=abc" loses its default and gains the closing braces. In the fourth row a second
  // placeholder follows before any closing braces, and everything from the equals sign on is
  // dropped with it.
  const std::vector<Case> cases = {
      {"ssh {{host}} -p {{pw=x}}", "ssh {{host}} -p {{pw}}"},
      {"run {{pw=main|q}} now", "run {{pw|q}} now"},
      {"{{pw=abc", "{{pw}}"},
      {"echo {{pw=abc and the rest {{host}}", "echo {{pw}}"},
      {"{{ pw=x}}", "{{ pw=x}}"},
      {"{{other=x}}", "{{other=x}}"},
      {"{{pw=}}", "{{pw}}"},
      {"{{pwd=x}}", "{{pwd=x}}"},
  };
  for (const auto& c : cases) {
    Json s = {{"body", c.body},
              {"variables", Json::array({Json{{"name", "pw"}, {"kind", {{"type", "secret"}}}},
                                         Json{{"name", "host"}, {"kind", {{"type", "text"}}}}})}};
    import::read_snippet_variables(s);
    EXPECT_EQ(s["body"], c.scrubbed) << c.body;
  }
  // Without secret variables the body stays byte for byte, unclosed or not.
  Json plain = {{"body", "{{pw=abc"}, {"variables", Json::array({Json{{"name", "pw"}, {"kind", {{"type", "text"}}}}})}};
  import::read_snippet_variables(plain);
  // The same text is rewritten in the table above, where `pw` is secret; as a text variable it is
  // not even closed.
  EXPECT_EQ(plain["body"], "{{pw=abc");
}

}  // namespace
}  // namespace korvane::vault::import_test
