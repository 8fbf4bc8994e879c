/*
 * Writes groups through put_checked, wrapped in a journalled change, and checks which ones are
 * refused and what is stored. The tests cover limits on the group's own fields, parents that would
 * close a loop, the depth limit, and the repair of a cycle that is already stored. That last state
 * cannot be reached through put_checked, so the test stores it directly.
 */
#include "vault/commits/group_write.h"

#include "vault/secrets/tests/host_vault.h"

namespace korvane::vault {
namespace {
using namespace test_access;

using GroupWrite = HostVault;

// Hides the VaultDoc version behind one that takes the storage, because put_checked must run
// inside a change.
VaultResult<void> put_checked(storage::Storage& s, const records::Group& g) {
  return storage::journal::commit(s, [&](doc::VaultDoc& vd) { return commits::groups::put_checked(vd, g); });
}

TEST_F(GroupWrite, OwnFieldsAreChecked) {
  struct Case {
    const char* field;
    std::function<void(records::Group&)> spoil;
  };
  const Case cases[] = {
      {"name", [](records::Group& g) { g.name = ""; }},
      {"name", [](records::Group& g) { g.name = std::string(129, 'n'); }},
      {"notes", [](records::Group& g) { g.notes = std::string(16385, 'n'); }},
      {"sort_key", [](records::Group& g) { g.sort_key = "\xc3\xa9"; }},
      {"port", [](records::Group& g) { g.params.port = 0; }},
  };
  for (const auto& c : cases) {
    // A fresh valid group for each case, so the spoiled field is the only reason for the refusal.
    records::Group g = group();
    c.spoil(g);
    EXPECT_EQ(put_checked(*s, g).error(), VaultError::invalid(c.field)) << c.field;
  }
  EXPECT_EQ(s->current_seq(), 1u);  // only the recovery confirmation
  records::Group ok = group();
  // The longest values still accepted, one below the refused lengths of 129 and 16385.
  ok.name = std::string(128, 'n');
  ok.notes = std::string(16384, 'n');
  EXPECT_TRUE(put_checked(*s, ok));
}

TEST_F(GroupWrite, CyclesAreRefused) {
  records::Group a = group(), b = group(a.id), c = group(b.id), other = group();
  for (const auto* g : {&a, &b, &c, &other}) ASSERT_TRUE(put_checked(*s, *g));
  auto before = deep(*s);
  records::Group self = a;
  self.parent_id = a.id;
  EXPECT_EQ(put_checked(*s, self).error(), VaultError::invalid("parent_id"));
  records::Group under_descendant = a;
  // The stored chain is c -> b -> a, so a under c would close a loop of three.
  under_descendant.parent_id = c.id;
  EXPECT_EQ(put_checked(*s, under_descendant).error(), VaultError::invalid("parent_id"));
  EXPECT_EQ(deep(*s), before);
  records::Group moved = a;
  moved.parent_id = other.id;
  EXPECT_TRUE(put_checked(*s, moved));
  // A parent that names no live group is stored as it is.
  records::Group dangling = group(RecordId::make());
  ASSERT_TRUE(put_checked(*s, dangling));
  EXPECT_EQ((*doc::get<records::Group>(s->vdoc(), dangling.id))->parent_id, dangling.parent_id);
}

TEST_F(GroupWrite, SixteenLevelsAndNotSeventeen) {
  std::vector<records::Group> chain{group()};
  for (int i = 1; i < 16; ++i) chain.push_back(group(chain.back().id));
  // Stored from the top down, so the depth grows by one with each write up to 16.
  for (const auto& g : chain) ASSERT_TRUE(put_checked(*s, g));
  records::Group seventeenth = group(chain.back().id);
  EXPECT_EQ(put_checked(*s, seventeenth).error(), VaultError::invalid("parent_id"));
  // Putting a parent above the top deepens every group below it too.
  records::Group above = group();
  ASSERT_TRUE(put_checked(*s, above));
  records::Group top = chain.front();
  // The lowest group would now count 17 levels, though the group being written has just one parent
  // above it.
  top.parent_id = above.id;
  EXPECT_EQ(put_checked(*s, top).error(), VaultError::invalid("parent_id"));
  EXPECT_FALSE((*doc::get<records::Group>(s->vdoc(), top.id))->parent_id);
}

TEST_F(GroupWrite, StoredCycleIsRepairedByTheGroupThatBreaksIt) {
  records::Group a = group(), b = group();
  // The repair cuts at the smallest id, so a must be the smaller one. The swap comes before the
  // parents are set, or they would be swapped along with it.
  if (b.id < a.id) std::swap(a, b);
  a.parent_id = b.id;
  b.parent_id = a.id;
  // As a merge of two devices would leave it: written straight through.
  store(a);
  store(b);
  records::Group other = group();
  // A group outside the cycle can still be written, and the cycle stays stored: the cut is made
  // for the check alone.
  EXPECT_TRUE(put_checked(*s, other));
  // For b the check treats a as having no parent, so b -> a ends there and b is stored unchanged.
  EXPECT_TRUE(put_checked(*s, b));  // unchanged B keeps its parent A
  EXPECT_EQ((*doc::get<records::Group>(s->vdoc(), b.id))->parent_id, a.id);
  EXPECT_EQ((*doc::get<records::Group>(s->vdoc(), a.id))->parent_id, b.id);
  // Here the written group is the one the cut falls on, so its parent is dropped in storage and b
  // -> a remains as a plain chain.
  EXPECT_TRUE(put_checked(*s, a));  // unchanged A, the smaller id, is stored without parent
  EXPECT_FALSE((*doc::get<records::Group>(s->vdoc(), a.id))->parent_id);
  EXPECT_EQ((*doc::get<records::Group>(s->vdoc(), b.id))->parent_id, a.id);
}

}  // namespace
}  // namespace korvane::vault
