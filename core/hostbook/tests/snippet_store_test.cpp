/*
 * Saves, edits, deletes and looks up snippets in the vault that BookFixture supplies, and checks
 * both the results and the records left behind. An edit or a delete carries a baseline taken from
 * the snippet as it was shown; if the stored one no longer matches it, the call is refused with
 * core.already_exists and the record stays as it is. The start-up tests store hosts and groups set
 * to inherit, to none or to a snippet, then check what the hosts end up with. Most steps run on
 * the storage through on_vault, while the last test goes through the book's own calls with run and
 * ends by closing the vault.
 */
#include "core/hostbook/snippet_store.h"

#include "core/hostbook/snippet_calls.h"

#include "core/hostbook/tests/book_fixture.h"
#include "vault/doc/records_access.h"
#include "vault/ops/record_ops.h"
#include "vault/records/host_rules.h"

namespace korvane::core::hostbook {
namespace {

using namespace testing;
using vault::records::Snippet;
using vault::records::StartupSnippet;
using vault::records::VariableKind;

// Drafts come in two forms. One from draft() has no id and is saved as a new snippet; one from
// edit() also carries the id and baseline of a stored snippet, so saving it updates that record or
// is refused.
struct SnippetStore : BookFixture {
  Result<RecordId> save(snippets::Draft d, std::int64_t now = 10) {
    // The draft sits behind a shared_ptr, so copying the closure copies a pointer and not the
    // draft. The inner move empties that one draft, which makes the closure good for a single run.
    return on_vault([d = std::make_shared<snippets::Draft>(std::move(d)), now](vault::storage::Storage& s) mutable {
      return snippets::save(s, std::move(*d), now);
    });
  }
  // A failed read and an absent record both come back as nullopt. The expectation tells them
  // apart: a failed read also fails the test, so a later comparison with nullopt can stand for
  // "deleted".
  std::optional<Snippet> stored(const RecordId& id) {
    auto r = on_vault([id](vault::storage::Storage& s) { return vault::doc::get<Snippet>(s.vdoc(), id); });
    EXPECT_TRUE(r) << r.error().key;
    return r.value_or(std::nullopt);
  }
  // Writes the whole record without the baseline check of snippets::save, which is how the tests
  // play a change made elsewhere. A record already stored under the same id is replaced.
  // ASSERT_TRUE leaves put() only, so the calling test carries on after a failure.
  void put(const Snippet& s) {
    ASSERT_TRUE(on_vault([s](vault::storage::Storage& st) { return vault::ops::snippets::create(st, s); }));
  }
  static snippets::Draft draft(std::string name, std::string body, std::vector<snippets::EditorEntry> entries = {}) {
    snippets::Draft d;
    d.name = std::move(name);
    d.body = SecretString(body);
    d.entries = std::move(entries);
    return d;
  }
  template <class... E>
  static std::vector<snippets::EditorEntry> entries(E... e) {
    // The fold moves the arguments into the vector. A braced initializer list would copy them,
    // since its elements are const.
    std::vector<snippets::EditorEntry> v;
    (v.push_back(std::move(e)), ...);
    return v;
  }
  static snippets::EditorEntry entry(std::string name, std::optional<std::string> label, std::string def = {},
                                     bool secret = false) {
    return {std::move(name), std::move(label), SecretString(def), secret};
  }
  // The baseline comes from s, not from the vault, so passing an outdated s gives a stale edit.
  // send_newline is not taken over from s: the draft keeps its default unless the test sets it.
  snippets::Draft edit(const Snippet& s, std::string body, std::vector<snippets::EditorEntry> entries = {}) {
    auto d = draft(s.name, std::move(body), std::move(entries));
    d.id = s.id;
    d.baseline = snippets::baseline_of(s);
    return d;
  }
};

TEST_F(SnippetStore, NewSnippetsAndEditsOverTheStoredOne) {
  auto id = save(draft("restart", "systemctl restart {{svc}} && journalctl -u {{svc}}",
                       entries(entry("svc", "Which service?", "nginx"), entry("unused", "dropped"))),
                 7);
  ASSERT_TRUE(id) << id.error().key;
  auto s = stored(*id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "restart");
  EXPECT_TRUE(s->send_newline);
  EXPECT_EQ(s->created_at, 7);
  ASSERT_EQ(s->variables.size(), 1u);  // the placeholder twice, one variable
  EXPECT_EQ(s->variables[0], (vault::records::SnippetVariable{"svc", "Which service?", "nginx", {}}));

  // A choice set elsewhere stays through an edit that leaves the label blank.
  s->variables[0] = {"svc", std::nullopt, std::nullopt, {VariableKind::Type::choice, {"nginx", "sshd"}}};
  // edit() does not carry a description, so finding "kept" after the save shows that the draft is
  // laid over the stored record and does not replace it.
  s->description = "kept";
  put(*s);
  // Three spaces count as a blank label: the stored label ends up as nullopt, not as "   ".
  auto d = edit(*s, "systemctl restart {{svc}}", entries(entry("svc", "   ")));
  d.send_newline = false;
  ASSERT_EQ(save(std::move(d), 9).value(), *id);
  auto after = stored(*id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "systemctl restart {{svc}}");
  EXPECT_FALSE(after->send_newline);
  // The creation time stays at the 7 of the first save, while the update time moves to the 9 of
  // the second.
  EXPECT_EQ(after->created_at, 7);
  EXPECT_EQ(after->updated_at, 9);
  EXPECT_EQ(after->description, "kept");
  ASSERT_EQ(after->variables.size(), 1u);
  EXPECT_EQ(after->variables[0].kind.type, VariableKind::Type::choice);
  EXPECT_EQ(after->variables[0].label, std::nullopt);

  // Marked secret: the choice gives way.
  ASSERT_TRUE(save(edit(*after, "systemctl restart {{svc}}", entries(entry("svc", std::nullopt, {}, true)))));
  EXPECT_EQ(stored(*id)->variables.at(0).kind.type, VariableKind::Type::secret);

  // Refused by validation: nothing written.
  EXPECT_EQ(save(draft("", "ls")).error().key, "core.invalid_input");
  // The escape ends after 01 because n is no hex digit, so the name holds one control character
  // between "bad" and "name".
  EXPECT_EQ(save(draft("bad\x01name", "ls")).error().key, "core.invalid_input");
  // Still one row: the two edits reused the first id and the two refused drafts added nothing.
  auto rows = on_vault([](vault::storage::Storage& st) { return vault::ops::snippets::list(st); });
  EXPECT_EQ(rows->size(), 1u);
}

TEST_F(SnippetStore, ChangedOrDeletedMeanwhileIsRefused) {
  auto id = save(draft("a", "echo 1"));
  ASSERT_TRUE(id);
  const auto shown = *stored(*id);
  // Changed elsewhere, field by field.
  struct Case {
    const char* what;
    std::function<void(Snippet&)> change;
  };
  const Case cases[] = {
      {"name", [](Snippet& s) { s.name = "b"; }},
      {"body", [](Snippet& s) { s.body = "echo 2"; }},
      {"newline", [](Snippet& s) { s.send_newline = false; }},
  };
  for (const auto& c : cases) {
    // Starting from shown again, and not from the previous case, keeps the difference from the
    // baseline to one field, so a failure names the field that went unnoticed.
    auto other = shown;
    c.change(other);
    put(other);
    EXPECT_EQ(save(edit(shown, "echo 3")).error().key, "core.already_exists") << c.what;
    auto removed = on_vault([id = *id, b = snippets::baseline_of(shown)](vault::storage::Storage& s) {
      return snippets::remove_checked(s, id, b, 20);
    });
    EXPECT_EQ(removed.error().key, "core.already_exists") << c.what;
    EXPECT_EQ(*stored(*id), other) << c.what;  // neither written nor deleted
  }
  // Brings back the record the baseline was taken from. Without this the first remove() below
  // would be refused like those in the loop.
  put(shown);
  auto remove = [&] {
    return on_vault([id = *id, b = snippets::baseline_of(shown)](vault::storage::Storage& s) {
      return snippets::remove_checked(s, id, b, 20);
    });
  };
  ASSERT_TRUE(remove());
  EXPECT_EQ(stored(*id), std::nullopt);
  // Twice, or an edit of the deleted one.
  EXPECT_EQ(remove().error().key, "core.already_exists");
  EXPECT_EQ(save(edit(shown, "echo 3")).error().key, "core.already_exists");
  // The refused edit must not bring the deleted snippet back under its old id.
  EXPECT_EQ(stored(*id), std::nullopt);
}

// Choosing a host points it at the snippet whatever it had before (a, b, f). A host left out
// changes only if it ran this snippet (c), and then to none: with inherit, a group's snippet could
// still start on it. Hosts left out that run another snippet or inherit stay as they are (d, e).
TEST_F(SnippetStore, StartupHostsAreExactlyTheChosenOnes) {
  const auto snippet = save(draft("s", "uptime")).value();
  const auto other = RecordId::make();
  struct Start {
    const char* name;
    StartupSnippet before;
    bool chosen;
    StartupSnippet after;
  };
  const Start table[] = {
      {"a", StartupSnippet::inherit(), true, StartupSnippet::snippet(snippet)},
      {"b", StartupSnippet::snippet(other), true, StartupSnippet::snippet(snippet)},
      {"c", StartupSnippet::snippet(snippet), false, StartupSnippet::none()},
      {"d", StartupSnippet::snippet(other), false, StartupSnippet::snippet(other)},
      {"e", StartupSnippet::inherit(), false, StartupSnippet::inherit()},
      {"f", StartupSnippet::snippet(snippet), true, StartupSnippet::snippet(snippet)},
  };
  std::vector<RecordId> ids, chosen;
  // ids is filled in table order, so ids[i] belongs to table[i] in the check below. chosen
  // receives a, b and f.
  for (const auto& t : table) {
    auto h = vault::records::hosts::new_host("10.0.0.1", 1);
    h.name = t.name;
    h.params.startup_snippet_id = t.before;
    ASSERT_TRUE(run(book->save_host(h, std::nullopt, {}, 1)));
    ids.push_back(h.id);
    if (t.chosen) chosen.push_back(h.id);
  }
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) { return snippets::set_startup_hosts(s, snippet, chosen, 30); }));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto h = on_vault([id = ids[i]](vault::storage::Storage& s) { return vault::doc::get<vault::records::Host>(s.vdoc(), id); });
    // Two separate questions: h says that the read worked, *h that the host exists.
    ASSERT_TRUE(h && *h);
    EXPECT_EQ((*h)->params.startup_snippet_id, table[i].after) << table[i].name;
  }
}

// What applies to a host: its own setting wins, "none" anywhere on the way
// stops the walk, an unset host takes its nearest group's, and a snippet that
// was deleted runs nowhere.
TEST_F(SnippetStore, TheStartupSnippetOfAHostFollowsItsGroups) {
  const auto top_snippet = save(draft("top", "uptime")).value();
  const auto mid_snippet = save(draft("mid", "df -h")).value();
  const auto own_snippet = save(draft("own", "w")).value();
  const auto gone = save(draft("gone", "true")).value();
  // Returns the new id so that later groups can name it as parent, which means parents are made
  // first. The commit is checked with EXPECT_TRUE because ASSERT_TRUE returns without a value and
  // would not compile in a lambda that returns an id.
  auto group = [&](std::string name, std::optional<RecordId> parent, StartupSnippet start) {
    vault::records::Group g;
    g.id = RecordId::make();
    g.name = std::move(name);
    g.parent_id = parent;
    g.params.startup_snippet_id = start;
    EXPECT_TRUE(on_vault([&](vault::storage::Storage& s) {
      return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, g.id, g); });
    }));
    return g.id;
  };
  const auto top = group("top", std::nullopt, StartupSnippet::snippet(top_snippet));
  const auto mid = group("mid", top, StartupSnippet::snippet(mid_snippet));
  const auto quiet = group("quiet", top, StartupSnippet::none());
  const auto plain = group("plain", top, StartupSnippet::inherit());
  const auto stale = group("stale", std::nullopt, StartupSnippet::snippet(gone));
  struct Case {
    const char* name;
    std::optional<RecordId> group;
    StartupSnippet own;
    // nullopt means that nothing runs, whether by a none, by nothing being set or by a missing
    // snippet. For the second case the walk goes from the host (inherit) to plain (inherit) to
    // top, and ends with top_snippet.
    std::optional<RecordId> want;
  } cases[] = {
      {"nearest group", mid, StartupSnippet::inherit(), mid_snippet},
      {"through a group that sets nothing", plain, StartupSnippet::inherit(), top_snippet},
      {"a group's none", quiet, StartupSnippet::inherit(), std::nullopt},
      {"its own over the group's", mid, StartupSnippet::snippet(own_snippet), own_snippet},
      {"its own none over the group's", mid, StartupSnippet::none(), std::nullopt},
      {"no group, nothing set", std::nullopt, StartupSnippet::inherit(), std::nullopt},
      {"a deleted snippet", stale, StartupSnippet::inherit(), std::nullopt},
  };
  // Runs after the group "stale" was stored with this id, so that group now names a missing
  // snippet. The lookup has to answer with success and no snippet, not with an error.
  ASSERT_TRUE(on_vault([gone](vault::storage::Storage& s) { return vault::ops::snippets::remove(s, gone, 20); }));
  for (const auto& c : cases) {
    auto h = vault::records::hosts::new_host("10.0.0.1", 1);
    h.name = c.name;
    h.group_id = c.group;
    h.params.startup_snippet_id = c.own;
    ASSERT_TRUE(run(book->save_host(h, std::nullopt, {}, 1))) << c.name;
    auto got = on_vault([id = h.id](vault::storage::Storage& s) { return snippets::startup_snippet_of(s, id); });
    ASSERT_TRUE(got) << c.name << ": " << got.error().key;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// The page's calls over the book: the save and its start-up hosts land
// together or not at all, a stale delete keeps the snippet, and a locked
// vault refuses every call.
TEST_F(SnippetStore, ThePageCallsOverTheBook) {
  auto h = vault::records::hosts::new_host("10.0.0.1", 1);
  ASSERT_TRUE(run(book->save_host(h, std::nullopt, {}, 1)));

  // Refused by validation: the host is not pointed at anything.
  auto bad = run(snippets::save_snippet(*book, draft("", "ls"), {h.id}, 5));
  EXPECT_EQ(bad.error().key, "core.invalid_input");
  EXPECT_EQ(run(snippets::startup_snippet(*book, h.id)).value(), std::nullopt);

  auto id = run(snippets::save_snippet(*book, draft("up", "uptime"), {h.id}, 6));
  ASSERT_TRUE(id) << id.error().key;
  EXPECT_EQ(run(snippets::startup_snippet(*book, h.id)).value(), *id);
  auto rows = run(snippets::list_snippets(*book));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // A listed row is a variant, and get_if gives null for a row that does not hold a Snippet.
  const auto* listed = std::get_if<Snippet>(&rows->front());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->id, *id);
  EXPECT_EQ(listed->body, "uptime");

  // A copy of the row as listed. It stays at "uptime" while the stored body becomes "uptime -p",
  // and so provides the stale baseline.
  const auto shown = *listed;
  auto changed = *listed;
  changed.body = "uptime -p";
  put(changed);
  auto stale = run(snippets::remove_snippet(*book, *id, snippets::baseline_of(shown), 7));
  EXPECT_EQ(stale.error().key, "core.already_exists");
  EXPECT_EQ(stored(*id), changed);
  ASSERT_TRUE(run(snippets::remove_snippet(*book, *id, snippets::baseline_of(changed), 8)));
  EXPECT_EQ(stored(*id), std::nullopt);
  // The save above pointed the host at this snippet. After the delete the lookup must find
  // nothing, be it that the setting was cleared or that it names a missing record.
  EXPECT_EQ(run(snippets::startup_snippet(*book, h.id)).value(), std::nullopt);

  // Has to come last, since the calls after it are expected to fail.
  run(book->close_vault());
  EXPECT_EQ(run(snippets::list_snippets(*book)).error().code, ErrorCode::vault_locked);
  EXPECT_EQ(run(snippets::save_snippet(*book, draft("up", "uptime"), {}, 9)).error().code, ErrorCode::vault_locked);
  // The snippet is already gone, which on an open vault would give core.already_exists. Getting
  // vault_locked shows that the lock is what the caller hears about first.
  auto removed = run(snippets::remove_snippet(*book, *id, snippets::baseline_of(shown), 9));
  EXPECT_EQ(removed.error().code, ErrorCode::vault_locked);
  EXPECT_EQ(run(snippets::startup_snippet(*book, h.id)).error().code, ErrorCode::vault_locked);
}

}  // namespace
}  // namespace korvane::core::hostbook
