/*
 * Writes connection defaults and groups into a vault's document and reads them back. Changes go
 * through storage::journal::commit, whose step receives the document; the readers then work on the
 * session's document or on that of a reopened vault. Refused writes are checked through the error,
 * the sequence number and the document, since a refusal must leave the last two as they were.
 */
#include "vault/doc/settings.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;

using Settings = VaultFixture;

TEST_F(Settings, DefaultsOnlyInsideACommit) {
  records::ConnectionParams p;
  p.user = "alice";
  p.port = 2222;
  // Called directly on the document, outside a commit, the write is refused, and it leaves no
  // pending operations that a later commit could pick up.
  EXPECT_EQ(doc::put_settings_defaults(test_access::inside(*s).vdoc, p).error().kind, K::storage_failed);
  EXPECT_EQ(s->vdoc().doc.pending_ops(), 0u);
  auto step = [&](doc::VaultDoc& vd) { return doc::put_settings_defaults(vd, p); };
  ASSERT_TRUE(storage::journal::commit(*s, step));
  EXPECT_EQ(s->current_seq(), 1u);
  ASSERT_TRUE(storage::journal::commit(*s, step));  // equal: nothing written
  EXPECT_EQ(s->current_seq(), 1u);
  auto back = doc::read_settings_defaults(s->vdoc());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user, "alice");
  EXPECT_EQ(back->port, 2222);
  // The port must also come back from disk, not just from the document in memory.
  auto r = reopen();
  ASSERT_TRUE(r);
  EXPECT_EQ(doc::read_settings_defaults((*r)->vdoc())->port, 2222);
}

TEST_F(Settings, InvalidDefaultsAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* field;
    records::ConnectionParams params;
  };
  std::vector<Case> cases(3);
  // One bad field per case, so the error can be matched to its name: an empty user, a relative
  // tmux path, a theme id of 65 characters.
  cases[0] = {"user", {}};
  cases[0].params.user = "";
  cases[1] = {"tmux_path", {}};
  cases[1].params.tmux_path = "bin/tmux";
  cases[2] = {"theme_id", {}};
  cases[2].params.theme_id = std::string(65, 't');
  for (const auto& c : cases) {
    auto r = storage::journal::commit(*s, [&](doc::VaultDoc& vd) { return doc::put_settings_defaults(vd, c.params); });
    ASSERT_FALSE(r) << c.field;
    EXPECT_EQ(r.error(), VaultError::invalid(c.field));
  }
  EXPECT_EQ(s->current_seq(), 0u);
  EXPECT_TRUE(s->vdoc().doc.root("settings").get("defaults").absent());
}

TEST_F(Settings, EmptyDefaultsAndHostileShape) {
  EXPECT_EQ(*doc::read_settings_defaults(s->vdoc()), records::ConnectionParams{});
  (void)s->vdoc().doc.root("settings").set("defaults", "text");
  // Absent defaults read as an empty ConnectionParams, but a value of the wrong type is an error
  // and is not treated as absent.
  EXPECT_EQ(doc::read_settings_defaults(s->vdoc()).error().kind, K::document_invalid);
}

records::Group group(const RecordId& id, std::optional<RecordId> parent) {
  records::Group g;
  g.id = id;
  g.name = "g";
  g.parent_id = parent;
  return g;
}

TEST_F(Settings, GroupChains) {
  std::vector<RecordId> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(RecordId::make());
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // Each group names the next as its parent; ids[19] has none.
    for (int i = 0; i < 20; ++i)
      if (auto r = doc::put(vd, ids[i], group(ids[i], i + 1 < 20 ? std::optional(ids[i + 1]) : std::nullopt)); !r)
        return r;
    return {};
  }));
  auto chain = doc::group_ancestors(s->vdoc(), ids[0]);
  ASSERT_TRUE(chain);
  // The chain starts with the group itself and is cut at 16, although 20 are linked.
  EXPECT_EQ(chain->size(), 16u);
  EXPECT_EQ(chain->front().id, ids[0]);
  EXPECT_TRUE(doc::group_ancestors(s->vdoc(), RecordId::make())->empty());
  EXPECT_TRUE(doc::group_ancestors(s->vdoc(), std::nullopt)->empty());
  // A tombstoned group ends the walk as if absent, whatever is still stored.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    if (!vd.doc.root("tombstones").set(ids[3].to_string(), true)) return verr(K::document_invalid);
    return {};
  }));
  // With ids[3] tombstoned, only ids[0], ids[1] and ids[2] remain.
  EXPECT_EQ(doc::group_ancestors(s->vdoc(), ids[0])->size(), 3u);
  EXPECT_TRUE(doc::group_ancestors(s->vdoc(), ids[3])->empty());
  // A and B name each other: the chain ends with the smaller id.
  auto a = ids[0] < ids[1] ? ids[0] : ids[1];
  auto b = a == ids[0] ? ids[1] : ids[0];
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    TRY(doc::put(vd, a, group(a, b)));
    return doc::put(vd, b, group(b, a));
  }));
  auto from_a = *doc::group_ancestors(s->vdoc(), a);
  auto from_b = *doc::group_ancestors(s->vdoc(), b);
  ASSERT_EQ(from_a.size(), 1u);
  EXPECT_EQ(from_a.back().id, a);
  // From b the walk gives b, a and stops there; from a it stops at once.
  ASSERT_EQ(from_b.size(), 2u);
  EXPECT_EQ(from_b.back().id, a);
}

}  // namespace
}  // namespace korvane::vault
