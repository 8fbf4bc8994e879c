// Records as the operations' former writer stored them: every nested object
// a child map, notes and public keys as plain values. Vaults written that way
// exist, so the one reader must read them and the one writer rewrite them.
#include <gtest/gtest.h>

#include "vault/crdt/json.h"
#include "vault/doc/records_access.h"
#include "vault/doc/vault_doc.h"

namespace korvane::vault::doc {
namespace {
using K = VaultError::Kind;
const RecordId kVault = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a5b");

// Recurses on objects only: each becomes a child map, while arrays and scalars are set whole as
// plain values. A jump {"type": ..., "value": [...]} thus becomes a map whose "value" is one plain
// list. A failure at any depth ends the write and is passed up.
VaultResult<void> write_old_shape(crdt::Map& m, const Json& v) {
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->is_object()) {
      auto child = m.child_map(it.key());
      if (!child) return verr(K::document_invalid);
      TRY(write_old_shape(*child, *it));
      continue;
    }
    auto p = crdt::from_json(*it);
    if (!p || !m.set(it.key(), std::move(*p))) return verr(K::document_invalid);
  }
  return {};
}

template <class T>
void store_old_shape(doc::VaultDoc& vd, const T& record) {
  // The root comes from the record type and the key from the record's own id, so the two always
  // agree here.
  auto m = vd.doc.root(RootOf<T>::name).child_map(record.id.to_string());
  ASSERT_TRUE(m);
  ASSERT_TRUE(write_old_shape(*m, record.to_value()));
}

// Fills the nested parts, such as tags, jump and env, because those are what the two writers store
// differently.
records::Host rich_host() {
  records::Host h;
  h.id = RecordId::make();
  h.created_at = h.updated_at = 3;
  h.name = "a";
  h.address = "a.example";
  h.notes = "first";
  h.tag_ids = {{RecordId::make(), true}};
  h.params.user = "u";
  h.params.jump = records::JumpChain{{RecordId::make()}};
  h.params.env = {{"LANG", "C"}, {"GONE", std::nullopt}};
  h.ssh_config_extra = {{"Compression", "yes"}};
  return h;
}

TEST(StoredShapes, HostReadAndRewritten) {
  auto vd = *init_meta(kVault, 1);
  records::Host h = rich_host();
  store_old_shape(vd, h);
  auto params = vd.doc.root("hosts").get_map(h.id.to_string())->get_map("params");
  ASSERT_TRUE(params);
  ASSERT_TRUE(params->get_map("jump"));  // the old shape indeed
  // Written beside the parameters but not part of the Host record, so the comparison below still
  // holds.
  ASSERT_TRUE(params->set_bytes("password", std::vector<std::uint8_t>{7}));
  // The outer dereference opens the result and the inner one the optional, which is empty for an
  // absent record.
  EXPECT_EQ(**get<records::Host>(vd, h.id), h);

  // Each step changes what the old writer held in another shape.
  records::Host next = h;
  next.notes = "second";
  // The jump changes from a chain to a proxy command, so nothing of the old child map may show
  // through.
  next.params.jump = records::ProxyCommand{"nc %h %p"};
  next.params.env = {{"LANG", "C.UTF-8"}};
  next.tag_ids = {};
  ASSERT_TRUE(put(vd, next.id, next));
  EXPECT_EQ(**get<records::Host>(vd, next.id), next);
  // The second rewrite goes from set to unset; a member left behind would come back on the next
  // read.
  next.notes.clear();
  next.params.jump.reset();
  next.params.env.clear();
  ASSERT_TRUE(put(vd, next.id, next));
  EXPECT_EQ(**get<records::Host>(vd, next.id), next);
  // The sealed password beside the parameters is no record field: kept.
  auto kept = vd.doc.root("hosts").get_map(h.id.to_string())->get_map("params")->get("password");
  // Two puts have rewritten the parameters by now, and the password must outlast both.
  EXPECT_TRUE(kept.is_value());
}

TEST(StoredShapes, KnownHostKeyAsAListOfNumbers) {
  auto vd = *init_meta(kVault, 1);
  records::KnownRecord k;
  k.id = RecordId::make();
  k.host_patterns = {"a.example"};
  k.key_type = "ssh-ed25519";
  // Includes 0 and 255, the ends of the byte range, which must survive being stored as numbers.
  k.public_key = {0, 1, 254, 255};
  k.source = "tofu";
  store_old_shape(vd, k);
  // Confirms the starting point: the key is a plain value, not a container.
  ASSERT_FALSE(vd.doc.root("known_hosts").get_map(k.id.to_string())->get("public_key").is_container());
  EXPECT_EQ(**get<records::KnownRecord>(vd, k.id), k);
  k.public_key = {9, 9};
  k.comment = "moved";
  ASSERT_TRUE(put(vd, k.id, k));
  EXPECT_EQ(**get<records::KnownRecord>(vd, k.id), k);
}

TEST(StoredShapes, TombstoneRemovesTheRecord) {
  auto vd = *init_meta(kVault, 1);
  records::Host h = rich_host();
  store_old_shape(vd, h);
  const RecordId device = RecordId::make();
  ASSERT_TRUE(put_tombstone(vd, "hosts", "host", h.id, 42, device));
  EXPECT_TRUE(is_tombstoned(vd, h.id.to_string()));
  // The record's data is removed from its root, not merely hidden by the tombstone.
  EXPECT_TRUE(vd.doc.root("hosts").get(h.id.to_string()).absent());
  // Reading a deleted record succeeds with an empty optional.
  EXPECT_EQ(*get<records::Host>(vd, h.id), std::nullopt);
  EXPECT_EQ(crdt::deep_json(*vd.doc.root("tombstones").get_map(h.id.to_string())),
            (nlohmann::ordered_json{{"deleted_at", 42}, {"device_id", device.to_string()}, {"kind", "host"}}));
  // A tombstoned id cannot be used again: put refuses it and names "id" as the invalid field.
  EXPECT_EQ(put(vd, h.id, h).error(), VaultError::invalid("id"));
}

}  // namespace
}  // namespace korvane::vault::doc
