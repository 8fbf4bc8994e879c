/*
 * Tests the deletion of a group in two steps: delete_preview makes a plan from the stored group
 * and the form the caller holds, and delete_confirmed carries that plan out. Direct children move
 * to the deleted group's parent, or to the top level if it has none. The tests change or damage
 * the vault around the two steps and read the document back to see what moved. A plan that no
 * longer fits the vault is refused as import_preview_stale.
 */
#include <gtest/gtest.h>

#include "vault/doc/records_access.h"
#include "vault/ops/group_delete.h"
#include "vault/records/host_rules.h"
#include "vault/ops/record_ops.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {

namespace fs = std::filesystem;
using K = VaultError::Kind;

struct GroupDelete : test_access::VaultFixture {
  records::Group group(const char* name, std::optional<RecordId> parent = std::nullopt) {
    records::Group g;
    g.id = RecordId::make();
    g.name = name;
    g.parent_id = parent;
    put(g);
    return g;
  }
  // Serves for new groups and for overwriting a stored one. A failed ASSERT leaves just this
  // helper, not the test that called it.
  void put(const records::Group& g) {
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) { return doc::put(vd, g.id, g); }));
  }
  records::Host host(const char* address, std::optional<RecordId> group) {
    records::Host h = records::hosts::new_host(address, 1);
    h.group_id = group;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(ops::hosts::save_with_tags(*s, h, {}, 1));
    return h;
  }
  void give_password(std::string_view container, const RecordId& id) {
    ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
      // Writes the field straight into the stored params map, past the record types. The entry
      // must already exist in the container, and one without a params map ends the commit with an
      // error.
      auto p = vd.doc.root(container).get_map(id.to_string())->child_map("params");
      if (!p || !p->set_bytes("password", std::vector<std::uint8_t>{9})) return verr(K::document_invalid);
      return {};
    }));
  }
  template <class T>
  T read(const RecordId& id) {
    return doc::get<T>(s->vdoc(), id).value().value();
  }
};

TEST_F(GroupDelete, MovesDirectChildrenOneLevelUp) {
  records::Group top = group("Servers");
  records::Group mid = group("Europe", top.id);
  records::Group leaf = group("Berlin", mid.id);
  records::Host in_mid = host("a.example", mid.id);
  records::Host in_leaf = host("b.example", leaf.id);

  auto plan = ops::groups::delete_preview(*s, mid.id, ops::groups::form_of(mid));
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->new_parent, top.id);
  EXPECT_EQ(plan->parent_name, "Servers");
  // Direct children alone are listed: the host in Berlin is not part of the plan, since its own
  // group stays.
  EXPECT_EQ(plan->host_ids, std::vector<RecordId>{in_mid.id});
  EXPECT_EQ(plan->child_group_ids, std::vector<RecordId>{leaf.id});
  EXPECT_EQ(plan->vault_id, test_access::kVaultId);

  ASSERT_TRUE(ops::groups::delete_confirmed(*s, *plan, 500));
  // The deleted group leaves a tombstone in the document.
  EXPECT_TRUE(doc::is_tombstoned(s->vdoc(), mid.id.to_string()));
  EXPECT_EQ(read<records::Host>(in_mid.id).group_id, top.id);
  // The time passed to delete_confirmed is stamped on the moved host.
  EXPECT_EQ(read<records::Host>(in_mid.id).updated_at, 500);
  EXPECT_EQ(read<records::Group>(leaf.id).parent_id, top.id);
  EXPECT_EQ(read<records::Host>(in_leaf.id).group_id, leaf.id);  // grandchildren stay
  // The same plan again: the group is gone.
  EXPECT_EQ(ops::groups::delete_confirmed(*s, *plan, 501).error(), VaultError::of(K::import_preview_stale));
}

// A damaged entry among the hosts is not passed over: the plan would leave
// that host out of the move, so the delete is refused with the document's words.
TEST_F(GroupDelete, ADamagedHostEntryStopsThePlan) {
  records::Group g = group("Servers");
  host("a.example", g.id);
  // Shows that the plan can be made before the damage, so the later refusal is due to the bad
  // entry alone.
  ASSERT_TRUE(ops::groups::delete_preview(*s, g.id, ops::groups::form_of(g)));
  // Stores a bare number where a host's map belongs, so nothing can tell which group that entry is
  // in.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    (void)vd.doc.root("hosts").set(RecordId::make().to_string(), 1);
    return {};
  }));
  auto plan = ops::groups::delete_preview(*s, g.id, ops::groups::form_of(g));
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().kind, K::document_invalid);
}

TEST_F(GroupDelete, TopLevelGroupAndStalePlans) {
  records::Group top = group("Lab");
  records::Group child = group("Child", top.id);
  records::Host h = host("a.example", top.id);
  auto plan = ops::groups::delete_preview(*s, top.id, ops::groups::form_of(top)).value();
  EXPECT_FALSE(plan.new_parent);
  EXPECT_FALSE(plan.parent_name);

  // The form no longer equals the stored group, so the refusal comes at the preview, before any
  // plan exists.
  auto edited = ops::groups::form_of(top);
  edited.name = "Other";
  EXPECT_EQ(ops::groups::delete_preview(*s, top.id, edited).error(), VaultError::of(K::import_preview_stale));

  // The plan lists one host and the group now has two. Carrying it out would leave the new host
  // pointing at a deleted group.
  records::Host added = host("b.example", top.id);
  EXPECT_EQ(ops::groups::delete_confirmed(*s, plan, 9).error(), VaultError::of(K::import_preview_stale));
  auto fresh = ops::groups::delete_preview(*s, top.id, ops::groups::form_of(top)).value();
  ASSERT_TRUE(ops::groups::delete_confirmed(*s, fresh, 9));
  EXPECT_FALSE(read<records::Host>(h.id).group_id);
  EXPECT_FALSE(read<records::Host>(added.id).group_id);
  EXPECT_FALSE(read<records::Group>(child.id).parent_id);
}

TEST_F(GroupDelete, RefusedWhenAHostsOwnPasswordWouldGoElsewhere) {
  records::Group parent = group("Parent");
  records::Group g;
  g.id = RecordId::make();
  g.name = "Users";
  g.parent_id = parent.id;
  // The host takes its user from this group but holds a password of its own. Moved to Parent,
  // which gives no user yet, that password would be used for a different sign-in.
  g.params.user = "alice";
  put(g);
  records::Host h = host("a.example", g.id);
  give_password("hosts", h.id);
  // The comparison with this snapshot shows that the refusal left the vault's content unchanged,
  // with no host half moved.
  std::string before = test_access::deep(*s);
  auto plan = ops::groups::delete_preview(*s, g.id, ops::groups::form_of(g)).value();
  EXPECT_EQ(ops::groups::delete_confirmed(*s, plan, 3).error(), VaultError::of(K::password_target_changed));
  EXPECT_EQ(test_access::deep(*s), before);

  // The parent supplies the same user: allowed.
  parent.params.user = "alice";
  put(parent);
  plan = ops::groups::delete_preview(*s, g.id, ops::groups::form_of(g)).value();
  EXPECT_TRUE(ops::groups::delete_confirmed(*s, plan, 4));
}

TEST_F(GroupDelete, PasswordFromTheDeletedGroupDoesNotRefuse) {
  records::Group g;
  g.id = RecordId::make();
  g.name = "G";
  g.params.port = 2222;
  put(g);
  // The password belongs to the group and goes away with it, so it cannot end up at another
  // target, even though the host also loses port 2222.
  give_password("groups", g.id);
  host("a.example", g.id);
  auto plan = ops::groups::delete_preview(*s, g.id, ops::groups::form_of(g)).value();
  EXPECT_TRUE(ops::groups::delete_confirmed(*s, plan, 3));
}

}  // namespace
}  // namespace korvane::vault
