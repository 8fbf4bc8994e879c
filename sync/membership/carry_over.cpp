/*
 * Merges one vault document into another without overwriting what the target holds. Each missing
 * record is first copied as it is, with secrets still sealed under the source's key, and the known
 * secret fields of the copy are then opened and sealed again under the target's key. Settings
 * follow the same pattern but may also be plain values. The source is only read, and the target is
 * committed once, after the last copy.
 */
#include "sync/membership/carry_over.h"

#include "vault/doc/records_access.h"
#include "vault/doc/roots.h"

namespace korvane::sync::membership {
namespace {
using vault::VaultError;
using vault::VaultResult;
using vault::verr;
using K = VaultError::Kind;
namespace crdt = vault::crdt;
namespace roots = vault::doc::roots;

// Containers whose entries are maps keyed by a record id. Settings are handled apart, since their
// keys are names and their entries can be plain values.
constexpr std::string_view kContainers[] = {"hosts",       "groups", "tags",         "tunnels",        "snippets",
                                            "known_hosts", "keys",   "certificates", "key_deployments"};

// Copies key by key and descends into nested maps. A text container is rebuilt from its current
// string, so the content comes along but not its editing history.
VaultResult<void> copy_map(const crdt::Map& from, crdt::Map& to) {
  for (const auto& key : from.keys()) {
    auto e = from.get(key);
    if (e.is_value()) {
      if (!to.set(key, e.value)) return verr(K::document_invalid);
    } else if (e.is_container() && e.container_kind == crdt::ContainerKind::Map) {
      auto child = to.child_map(key);
      if (!child) return verr(K::document_invalid);
      TRY(copy_map(*from.get_map(key), *child));
    } else if (e.is_container() && e.container_kind == crdt::ContainerKind::Text) {
      auto child = to.child_text(key);
      if (!child || !child->update(from.get_text(key)->to_string())) return verr(K::document_invalid);
    }
  }
  return {};
}

// Seals `map[member]` again for the new vault; a record without it is fine.
VaultResult<void> reseal(crdt::Map& map, std::string_view member, std::string_view container, const RecordId& record,
                         std::string_view field, const vault::key_tree::FieldKey& from_key,
                         const vault::key_tree::FieldKey& to_key) {
  auto e = map.get(member);
  const auto* sealed = e.value.get_if<crypto::Bytes>();
  if (!sealed) return {};
  // Container, record and field go unchanged into both opening and sealing, so the secret keeps
  // its place and only the key differs.
  auto plain = TRY(vault::key_tree::open_field(from_key, container, record, field, *sealed));
  auto fresh = TRY(vault::key_tree::seal_field(to_key, container, record, field, plain));
  if (!map.set_bytes(member, fresh)) return verr(K::document_invalid);
  return {};
}

// Knows where sealed members live in each container. The password of a host or group sits inside
// the nested params map, yet its field name is the full "params.password"; that name has to match
// the one used when it was sealed.
VaultResult<void> reseal_record(std::string_view container, const RecordId& id, crdt::Map& rec,
                                const vault::key_tree::FieldKey& fk0, const vault::key_tree::FieldKey& fk1) {
  if (container == roots::hosts || container == roots::groups) {
    if (auto params = rec.get_map("params")) TRY(reseal(*params, "password", container, id, "params.password", fk0, fk1));
  } else if (container == roots::keys) {
    TRY(reseal(rec, "private_key", container, id, "private_key", fk0, fk1));
    TRY(reseal(rec, "key_handle", container, id, "key_handle", fk0, fk1));
  }
  return {};
}
}  // namespace

// Here fk0 opens what the source sealed and fk1 seals for the target; swapping them would make
// opening fail.
VaultResult<void> carry_over_records(const vault::doc::VaultDoc& from, const vault::key_tree::FieldKey& fk0,
                                     vault::doc::VaultDoc& to, const vault::key_tree::FieldKey& fk1) {
  for (auto container : kContainers) {
    auto src = from.doc.root(container);
    auto dst = to.doc.root(container);
    for (const auto& key : src.keys()) {
      // A deletion on either side wins over the copy, and an entry already in the target stays
      // untouched. Running this again therefore adds nothing for records carried over before.
      if (vault::doc::is_tombstoned(from, key) || vault::doc::is_tombstoned(to, key) || !dst.get(key).absent()) continue;
      auto rec = src.get_map(key);
      auto id = RecordId::parse(key);
      if (!rec || !id) continue;
      auto copy = dst.child_map(key);
      if (!copy) return verr(K::document_invalid);
      TRY(copy_map(*rec, *copy));
      // Has to follow copy_map: until this point the copy holds bytes sealed under the source's
      // key.
      TRY(reseal_record(container, *id, *copy, fk0, fk1));
    }
  }
  auto src = from.doc.root(roots::settings);
  auto dst = to.doc.root(roots::settings);
  for (const auto& key : src.keys()) {
    if (!dst.get(key).absent()) continue;
    auto e = src.get(key);
    if (e.is_value()) {
      if (!dst.set(key, e.value)) return verr(K::document_invalid);
      continue;
    }
    auto rec = src.get_map(key);
    if (!rec) continue;
    auto copy = dst.child_map(key);
    if (!copy) return verr(K::document_invalid);
    TRY(copy_map(*rec, *copy));
    // The defaults entry has no record id of its own, so an empty RecordId stands in its place for
    // both opening and sealing.
    if (key == "defaults") TRY(reseal(*copy, "password", roots::settings, RecordId{}, "defaults.password", fk0, fk1));
  }
  // An error above returns before this line, so the copies made until then are not committed here.
  to.doc.commit();
  return {};
}

}  // namespace korvane::sync::membership
