/*
 * Passes a before and an after map to commit_settings and checks that only their difference
 * reaches the document and the journal. The fixture counts document operations and the tests watch
 * the sequence number, so a needless write shows up even when the stored values look right.
 */
#include "vault/crdt/json.h"
#include "vault/doc/write_value.h"
#include "vault/records/settings.h"
#include "vault/storage/journal_settings.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
using Json = nlohmann::ordered_json;

struct CommitSettings : VaultFixture {
  // Operations this vault's document has made so far.
  std::int64_t ops() {
    // Adds up where each peer's operations end, so the difference between two calls is the number
    // of operations made in between: 10 before and 12 after means two.
    std::int64_t n = 0;
    const auto vv = s->vdoc().doc.version_vector();
    for (const auto& [peer, end] : vv.entries()) n += end;
    return n;
  }
  Json stored() { return crdt::deep_json(s->vdoc().doc.root("settings")); }
};

TEST_F(CommitSettings, WritesOnlyTheChangedKeys) {
  Json before = records::Settings{}.to_value();
  records::Settings changed;
  changed.terminal_scrollback_lines = 5000;
  changed.files_show_hidden = !changed.files_show_hidden;
  auto seq = s->current_seq();
  auto n = ops();
  ASSERT_TRUE(storage::journal::commit_settings(*s, before, changed.to_value()));
  EXPECT_EQ(ops() - n, 2);  // two keys, two operations
  EXPECT_EQ(s->current_seq(), seq + 1);
  EXPECT_TRUE(doc::json_equal(
      stored(), Json{{"terminal.scrollback_lines", 5000}, {"files.show_hidden", changed.files_show_hidden}}))
      << stored();

  // The same maps again: no operation, no entry.
  n = ops();
  // With equal maps the commit succeeds without taking a sequence number.
  ASSERT_TRUE(storage::journal::commit_settings(*s, changed.to_value(), changed.to_value()));
  EXPECT_EQ(ops(), n);
  EXPECT_EQ(s->current_seq(), seq + 1);

  // Reopened from the journal, the change is there.
  auto again = reopen();
  ASSERT_TRUE(again) << again.error().display();
  s = std::move(*again);
  EXPECT_EQ(stored()["terminal.scrollback_lines"], 5000);
}

TEST_F(CommitSettings, NullRemovesAndAFailureRollsBack) {
  ASSERT_TRUE(storage::journal::commit_settings(*s, Json::object(), Json{{"a", 1}, {"b", "x"}}));
  // Key a is equal in both maps and is left alone; the null for b deletes the key instead of
  // storing a null.
  ASSERT_TRUE(storage::journal::commit_settings(*s, Json{{"a", 1}, {"b", "x"}}, Json{{"a", 1}, {"b", nullptr}}));
  EXPECT_EQ(stored(), (Json{{"a", 1}}));

  // The first key is written, the second cannot be: the whole change goes.
  Json deep = Json::array();
  // Wraps the array 200 times, deeper than the document accepts.
  for (int i = 0; i < 200; ++i) deep = Json::array({deep});
  auto doc_before = test_access::deep(*s);
  auto seq = s->current_seq();
  auto r = storage::journal::commit_settings(*s, Json{{"a", 1}}, Json{{"a", 2}, {"c", deep}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, K::document_invalid);
  EXPECT_EQ(test_access::deep(*s), doc_before);
  EXPECT_EQ(s->current_seq(), seq);
  EXPECT_FALSE(s->closed());
  // The vault stays usable after the rollback, and a still holds 1, the value this before map
  // names.
  ASSERT_TRUE(storage::journal::commit_settings(*s, Json{{"a", 1}}, Json{{"a", 3}}));
  EXPECT_EQ(stored(), (Json{{"a", 3}}));

  s->set_closed(true);
  EXPECT_EQ(storage::journal::commit_settings(*s, Json{{"a", 3}}, Json{{"a", 4}}).error().kind, K::storage_failed);
}

}  // namespace
}  // namespace korvane::vault
