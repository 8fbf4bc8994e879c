#include "vault/doc/settings.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace testing;
using K = VaultError::Kind;

using Settings = VaultFixture;

TEST_F(Settings, DefaultsOnlyInsideACommit) {
  ConnectionParams p;
  p.user = "alice";
  p.port = 2222;
  EXPECT_EQ(doc::put_settings_defaults(s->vdoc, p).error().kind, K::storage_failed);
  EXPECT_EQ(s->vdoc.doc.pending_ops(), 0u);
  auto step = [&](VaultDoc& vd) { return doc::put_settings_defaults(vd, p); };
  ASSERT_TRUE(journal::commit(*s, step));
  EXPECT_EQ(s->current_seq, 1u);
  ASSERT_TRUE(journal::commit(*s, step));  // equal: nothing written
  EXPECT_EQ(s->current_seq, 1u);
  auto back = doc::read_settings_defaults(s->vdoc);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user, "alice");
  EXPECT_EQ(back->port, 2222);
  auto r = reopen();
  ASSERT_TRUE(r);
  EXPECT_EQ(doc::read_settings_defaults((*r)->vdoc)->port, 2222);
}

TEST_F(Settings, EmptyDefaultsAndHostileShape) {
  EXPECT_EQ(*doc::read_settings_defaults(s->vdoc), ConnectionParams{});
  (void)s->vdoc.doc.root("settings").set("defaults", "text");
  EXPECT_EQ(doc::read_settings_defaults(s->vdoc).error().kind, K::document_invalid);
}

Group group(const RecordId& id, std::optional<RecordId> parent) {
  Group g;
  g.id = id;
  g.name = "g";
  g.parent_id = parent;
  return g;
}

TEST_F(Settings, GroupChains) {
  std::vector<RecordId> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(RecordId::make());
  ASSERT_TRUE(journal::commit(*s, [&](VaultDoc& vd) -> VaultResult<void> {
    for (int i = 0; i < 20; ++i)
      if (auto r = doc::put(vd, ids[i], group(ids[i], i + 1 < 20 ? std::optional(ids[i + 1]) : std::nullopt)); !r)
        return r;
    return {};
  }));
  auto chain = groups::ancestors(s->vdoc, ids[0]);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->size(), 16u);
  EXPECT_EQ(chain->front().id, ids[0]);
  EXPECT_TRUE(groups::ancestors(s->vdoc, RecordId::make())->empty());
  // A and B name each other: the chain ends with the smaller id.
  auto a = ids[0] < ids[1] ? ids[0] : ids[1];
  auto b = a == ids[0] ? ids[1] : ids[0];
  ASSERT_TRUE(journal::commit(*s, [&](VaultDoc& vd) -> VaultResult<void> {
    if (auto r = doc::put(vd, a, group(a, b)); !r) return r;
    return doc::put(vd, b, group(b, a));
  }));
  auto from_a = *groups::ancestors(s->vdoc, a);
  auto from_b = *groups::ancestors(s->vdoc, b);
  ASSERT_EQ(from_a.size(), 1u);
  EXPECT_EQ(from_a.back().id, a);
  ASSERT_EQ(from_b.size(), 2u);
  EXPECT_EQ(from_b.back().id, a);
}

}  // namespace
}  // namespace korvane::vault
