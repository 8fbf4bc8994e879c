/*
 * Checks how the host book prepares a snippet for filling and for running, against a real vault. A
 * test stores a snippet, asks for its fill fields or runs it with entered values, and compares the
 * finished text or the error key. The state that links these steps is snippet-values.json in the
 * vault's directory: a successful run that is not verbatim writes the entered non-secret values
 * there, and the next fill offers them as initial values. Tests that expect the file to be absent
 * therefore remove it first. The last test needs no vault and calls the field and preview rules
 * directly.
 */
#include <algorithm>

#include "core/hostbook/tests/book_fixture.h"
#include "vault/records/host_rules.h"
#include "vault/ops/record_ops.h"
#include "vault/ops/settings_ops.h"
#include "vault/doc/roots.h"
#include "vault/storage/local_files.h"

namespace korvane::core::hostbook {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using vault::records::VariableKind;

// A fresh id on each call keeps snippets with the same body apart in the vault and in the
// remembered values. send_newline stays at its default, which the first test expects to be true.
vault::records::Snippet snippet(std::string body, std::vector<vault::records::SnippetVariable> vars = {}) {
  vault::records::Snippet s;
  s.id = RecordId::make();
  s.created_at = s.updated_at = 1;
  s.name = "deploy";
  s.body = std::move(body);
  s.variables = std::move(vars);
  return s;
}

struct SnippetRun : BookFixture {
  void create(const vault::records::Snippet& s) {
    ASSERT_TRUE(on_vault([&](vault::storage::Storage& st) { return vault::ops::snippets::create(st, s); }));
  }
  // Entered values are pairs in a vector rather than a map, so that a test can pass one name
  // twice. Host, preview and verbatim are left for the tests that need them.
  snippets::RunRequest request(const vault::records::Snippet& s, std::vector<std::pair<std::string, std::string>> entered = {}) {
    snippets::RunRequest r;
    for (auto& [k, v] : entered) r.entered.emplace_back(k, SecretString(v));
    r.dir = book->vault_dir();
    r.snippet_id = s.id;
    return r;
  }
  Result<snippets::RunAnswer> run_snippet(snippets::RunRequest r) { return run(book->prepare_snippet_run(std::move(r))); }
  // An error is reported and then turned into an empty optional, the same value a missing snippet
  // gives.
  std::optional<std::vector<snippets::FillField>> fill(const vault::records::Snippet& s) {
    auto r = run(book->prepare_snippet_fill(s.id));
    EXPECT_TRUE(r) << r.error().key;
    return r.value_or(std::nullopt);
  }
  snippet_values::SnippetValues remembered() {
    auto r = on_vault([dir = book->vault_dir()](vault::storage::Storage& s) -> vault::VaultResult<snippet_values::SnippetValues> {
      return snippet_values::load(s, dir);
    });
    return r.value_or(snippet_values::SnippetValues{});
  }
};

TEST_F(SnippetRun, RunRemembersAndTheNextFillOffersIt) {
  auto s = snippet("cd {{dir}} && ls");
  create(s);
  auto first = fill(s);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].field.name, "dir");
  // Nothing is remembered yet and the variable has no default, so the field starts with no value.
  EXPECT_EQ((*first)[0].initial, std::nullopt);

  // A later pair of the same name wins.
  auto answer = run_snippet(request(s, {{"dir", "/old"}, {"dir", "/srv"}}));
  ASSERT_TRUE(answer) << answer.error().key;
  EXPECT_EQ(answer->text.view(), "cd /srv && ls");
  EXPECT_TRUE(answer->send_newline);
  EXPECT_TRUE(answer->confirm_multiline);
  auto next = fill(s);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)[0].initial, "/srv");
  EXPECT_TRUE(fs::is_regular_file(dir / "snippet-values.json"));
}

TEST_F(SnippetRun, SecretsAreNeverRememberedOrOffered) {
  // The variables are listed as pw then user, but the fields below come in the body's order, user
  // first.
  auto s = snippet("login {{user}} {{pw}}", {{"pw", "Password", "default-pw", {VariableKind::Type::secret, {}}},
                                             {"user", std::nullopt, "root", {}}});
  create(s);
  ASSERT_TRUE(run_snippet(request(s, {{"user", "alice"}, {"pw", "hunter2"}})));
  auto values = remembered();
  EXPECT_EQ(values[s.id.to_string()], (std::map<std::string, std::string>{{"user", "alice"}}));
  // Planted by hand: still not offered for the secret field.
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& st) {
    snippet_values::SnippetValues v;
    v[s.id.to_string()] = {{"pw", "leaked"}, {"user", "bob"}};
    auto text = snippet_values::to_text(v);
    return vault::storage::local_files::write(st, book->vault_dir(), "snippet-values.json", crypto::as_bytes(text));
  }));
  auto fields = fill(s);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].field.name, "user");
  // The remembered bob goes before the default root, while the secret field below falls back to
  // its own default.
  EXPECT_EQ((*fields)[0].initial, "bob");
  EXPECT_EQ((*fields)[1].field.name, "pw");
  EXPECT_EQ((*fields)[1].initial, "default-pw");
}

TEST_F(SnippetRun, PreviewsAndMissingSnippets) {
  auto s = snippet("echo {{x}}");
  create(s);
  auto preview = snippets::run_preview(s);
  auto r = request(s, {{"x", "1"}});
  r.preview = snippets::run_preview(s);
  ASSERT_TRUE(run_snippet(std::move(r)));

  // Edited after the preview: refused, nothing remembered.
  auto edited = s;
  edited.body = "echo {{x}} again";
  // The copy keeps the id, so the edited body takes the place of the one the first preview was
  // made from.
  create(edited);
  // The run above left x=1 in the file; with it removed, its absence after the refused run shows
  // that nothing was written.
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& st) -> vault::VaultResult<void> {
    return vault::storage::local_files::remove(st, book->vault_dir(), "snippet-values.json");
  }));
  r = request(s, {{"x", "2"}});
  r.preview = std::move(preview);
  EXPECT_EQ(run_snippet(std::move(r)).error().key, "core.already_exists");
  EXPECT_FALSE(fs::exists(dir / "snippet-values.json"));
  EXPECT_TRUE(snippets::preview_matches(snippets::run_preview(edited), edited));

  // Deleted: a fill gives none, a run without a preview an invalid id, with
  // one a stale preview.
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& st) { return vault::ops::snippets::remove(st, s.id, 5); }));
  EXPECT_EQ(fill(s), std::nullopt);
  EXPECT_EQ(run_snippet(request(s)).error().key, "core.invalid_input");
  r = request(s);
  r.preview = snippets::run_preview(edited);
  EXPECT_EQ(run_snippet(std::move(r)).error().key, "core.already_exists");
  EXPECT_EQ(run(book->prepare_snippet_fill(RecordId::make())).value(), std::nullopt);
}

TEST_F(SnippetRun, HostPlaceholdersNeedAHost) {
  auto h = vault::records::hosts::new_host("10.0.0.5", 1);
  h.name = "web";
  h.params.user = "deploy";
  h.params.port = 2222;
  ASSERT_TRUE(run(book->save_host(h, std::nullopt, {}, 1)));
  auto s = snippet("ssh {{host.user}}@{{host.address}} -p {{host.port}} # {{host.name}} {{note}}");
  create(s);
  // The note is given, so the missing host is the reason for the refusal.
  EXPECT_EQ(run_snippet(request(s, {{"note", "n"}})).error().key, "core.invalid_input");
  auto r = request(s, {{"note", "n"}});
  r.host_id = h.id;
  auto answer = run_snippet(std::move(r));
  ASSERT_TRUE(answer) << answer.error().key;
  EXPECT_EQ(answer->text.view(), "ssh deploy@10.0.0.5 -p 2222 # web n");
  r = request(s, {{"note", "n"}});
  r.host_id = RecordId::make();
  EXPECT_EQ(run_snippet(std::move(r)).error().key, "core.invalid_input");
  // A value the body needs and nobody gave.
  r = request(s);
  r.host_id = h.id;
  EXPECT_EQ(run_snippet(std::move(r)).error().key, "core.invalid_input");
}

TEST_F(SnippetRun, LineEndsVerbatimAndSettings) {
  auto s = snippet("a\r\nb\rc {{v}}\r");
  s.send_newline = false;
  create(s);
  auto answer = run_snippet(request(s, {{"v", "x\r\ny"}}));
  ASSERT_TRUE(answer);
  // Both \r\n and a lone \r become one \n, in the body and in the entered value alike: x\r\ny
  // gives two lines, not three.
  EXPECT_EQ(answer->text.view(), "a\nb\nc x\ny\n");
  EXPECT_FALSE(answer->send_newline);

  vault::records::Settings settings;
  settings.snippets_confirm_multiline = false;
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& st) { return vault::ops::settings::update_portable(st, settings); }));
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& st) -> vault::VaultResult<void> {
    return vault::storage::local_files::remove(st, book->vault_dir(), "snippet-values.json");
  }));
  auto r = request(s, {{"v", "ignored"}});
  r.verbatim = true;
  answer = run_snippet(std::move(r));
  ASSERT_TRUE(answer);
  // Verbatim leaves {{v}} as it stands and ignores the entered value, yet line ends are still
  // turned into \n.
  EXPECT_EQ(answer->text.view(), "a\nb\nc {{v}}\n");
  EXPECT_FALSE(answer->confirm_multiline);
  EXPECT_FALSE(fs::exists(dir / "snippet-values.json"));  // nothing remembered
}

// The settings unreadable after the snippet was read: the run fails, and the
// text it had already made is freed with it (the sanitizer's leak check).
TEST_F(SnippetRun, AVerbatimRunFailsWholeOnUnreadableSettings) {
  auto s = snippet("echo kept\r");
  create(s);
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& st) {
    return vault::storage::journal::commit(st, [](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
      // Text where a flag belongs makes the later read of the settings fail. A set that did not
      // succeed is returned as an error, so the run is not tried on settings that are still
      // readable.
      if (!vd.doc.root(vault::doc::roots::settings).set("snippets.confirm_multiline", "not a flag"))
        return std::unexpected(vault::VaultError::invalid("settings"));
      return {};
    });
  }));
  auto r = request(s);
  r.verbatim = true;
  EXPECT_FALSE(run_snippet(std::move(r)));
}

TEST_F(SnippetRun, AtMost256SnippetsAreRemembered) {
  std::vector<vault::records::Snippet> all;
  for (int i = 0; i < 257; ++i) {
    all.push_back(snippet("echo {{v}}"));
    create(all.back());
  }
  // Run against id order: the last run has the smallest id and stays; the
  // smallest of the others goes; the first run stays.
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.id < b.id; });
  // The first 256 runs fill the store with all[256] down to all[1]. The run of all[0] makes 257,
  // one over the limit, and since the snippet just run is kept, all[1] has the smallest id left to
  // drop. Each value is the snippet's own id, so a mixed-up entry would show.
  for (auto s = all.rbegin(); s != all.rend(); ++s)
    ASSERT_TRUE(run_snippet(request(*s, {{"v", s->id.to_string()}})));
  auto values = remembered();
  EXPECT_EQ(values.size(), 256u);
  EXPECT_FALSE(values.contains(all[1].id.to_string()));
  for (std::size_t i = 0; i < all.size(); ++i)
    if (i != 1) {
      EXPECT_EQ(values[all[i].id.to_string()]["v"], all[i].id.to_string()) << i;
    }
}

TEST_F(SnippetRun, RememberingNeverFailsARun) {
  auto s = snippet("echo {{v}}");
  create(s);
  // Unwritable: a folder stands where the file goes.
  fs::create_directory(dir / "snippet-values.json");
  auto answer = run_snippet(request(s, {{"v", "1"}}));
  ASSERT_TRUE(answer) << answer.error().key;
  EXPECT_EQ(answer->text.view(), "echo 1");
  // And a fill reads the unreadable file as no values.
  auto fields = fill(s);
  ASSERT_TRUE(fields);
  EXPECT_EQ((*fields)[0].initial, std::nullopt);

  // A closed storage, unlike an unusable values file, fails the run and the fill alike. Nothing
  // opens it again here, so this has to stay the last step.
  ASSERT_TRUE(on_vault([](vault::storage::Storage& st) -> vault::VaultResult<void> {
    st.set_closed(true);
    return {};
  }));
  EXPECT_EQ(run_snippet(request(s, {{"v", "1"}})).error().key, "core.local_io");
  EXPECT_EQ(run(book->prepare_snippet_fill(s.id)).error().key, "core.local_io");
}

TEST(SnippetRunRules, FillFieldsAndHostPlaceholders) {
  auto s = snippet("{{a}} {{b=dflt}} {{c}} {{a}}", {{"c", std::nullopt, "cd", {VariableKind::Type::secret, {}}}});
  // The repeated {{a}} gives one field, and zz, which the body does not use, gives none. The
  // remembered ra fills a, b takes the default written in the body, and c is secret, so its
  // remembered rc is passed over for its default cd.
  auto fields = snippets::fill_fields(s, {{"a", "ra"}, {"c", "rc"}, {"zz", "unused"}});
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].initial, "ra");
  EXPECT_EQ(fields[1].initial, "dflt");
  EXPECT_EQ(fields[2].initial, "cd");
  EXPECT_TRUE(snippets::uses_host_placeholders("x {{host.port}}"));
  // The backslash escapes the first placeholder, and hostname lacks the dot after host, so neither
  // counts.
  EXPECT_FALSE(snippets::uses_host_placeholders("x \\{{host.port}} {{hostname}}"));
  // A preview covers the name and send_newline as well as the body, but not the id, so a change to
  // any of those three makes it stale.
  auto p = snippets::run_preview(s);
  auto other = s;
  other.send_newline = !s.send_newline;
  EXPECT_FALSE(snippets::preview_matches(p, other));
  other = s;
  other.name = "renamed";
  EXPECT_FALSE(snippets::preview_matches(p, other));
  other = s;
  other.id = RecordId::make();  // equal snippets, equal previews
  EXPECT_TRUE(snippets::preview_matches(p, other));
}

}  // namespace
}  // namespace korvane::core::hostbook
