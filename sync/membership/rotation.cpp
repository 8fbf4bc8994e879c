/*
 * Keeps a key rotation resumable through two stored pieces: the next generation's key in the
 * device keys, and a plan among the device-local values. begin_rotation creates both, the sealing
 * and wrapping functions use the next key while the old one is still current, promote_next_key
 * makes it current, and clear_rotation removes whatever is left. The device-local values form one
 * store that is loaded whole and, on a change, saved whole.
 */
#include "sync/membership/rotation.h"

#include <nlohmann/json.hpp>

#include "vault/storage/local_store_object.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
constexpr std::string_view kRotation = "rotation";

// Pairs the next vk with the present fk, since a rotation replaces the generation key and leaves
// the vault secret as it is.
std::optional<KeyMaterial> next_material(const Storage& s) {
  const auto& next = s.device_keys().next;
  if (!next) return std::nullopt;
  return KeyMaterial{next->generation, Key32(next->vk.span()), Key32(s.device_keys().fk.span())};
}
}  // namespace

VaultResult<std::optional<vault::Value>> get_local_value(const Storage& s, std::string_view name) {
  auto store = TRY(vault::storage::local_store::load(s));
  auto it = store.find(name);
  if (it == store.end()) return std::optional<vault::Value>{};
  return std::optional<vault::Value>(*it);
}

VaultResult<void> set_local_value(const Storage& s, std::string_view name, const std::optional<vault::Value>& value) {
  auto store = TRY(vault::storage::local_store::load(s));
  auto it = store.find(name);
  if (!value) {
    // Removing an absent name succeeds without a write, so clearing twice is harmless.
    if (it == store.end()) return {};
    store.erase(it);
  } else {
    // Compared as text: the tree's == holds 1 and 1.0 for equal.
    if (it != store.end() && it->dump() == value->dump()) return {};
    store[std::string(name)] = *value;
  }
  return vault::storage::local_store::save(s, store);
}

VaultResult<std::optional<vault::Value>> get_sync_entry(const Storage& s) {
  // get_local_value has no closed check of its own, so it is made here.
  if (s.closed()) return verr(K::storage_failed);
  return get_local_value(s, "sync");
}

VaultResult<void> put_sync_entry(const Storage& s, const std::optional<vault::Value>& value) {
  if (s.closed()) return verr(K::storage_failed);
  return set_local_value(s, "sync", value);
}

VaultResult<std::optional<RotationPlan>> RotationPlan::deserialize(const Storage& s) {
  auto v = TRY(get_local_value(s, kRotation));
  if (!v || !v->is_object()) return std::optional<RotationPlan>{};
  const auto& o = *v;
  auto g = o.find("generation");
  auto st = o.find("step");
  auto r = o.find("removed");
  // The ranges are checked before the narrowing casts below: generation 4294967296 or step 256
  // would otherwise turn into 0.
  if (g == o.end() || st == o.end() || r == o.end() || !g->is_number_unsigned() || !st->is_number_unsigned() ||
      !r->is_array() || g->get<std::uint64_t>() > 0xffffffffu || st->get<std::uint64_t>() > 0xff)
    return std::optional<RotationPlan>{};
  RotationPlan p;
  p.generation = static_cast<std::uint32_t>(g->get<std::uint64_t>());
  p.step = static_cast<std::uint8_t>(st->get<std::uint64_t>());
  for (const auto& x : *r) {
    auto id = x.is_string() ? RecordId::parse(x.get<std::string>()) : std::nullopt;
    // One unreadable id discards the whole plan, because a shortened list would pass for the
    // complete one.
    if (!id) return std::optional<RotationPlan>{};
    p.removed.push_back(*id);
  }
  return std::optional(std::move(p));
}

VaultResult<void> RotationPlan::serialize(const Storage& s) const {
  vault::Value o = vault::Value::object();
  vault::Value ids = vault::Value::array();
  for (const auto& id : removed) ids.push_back(id.to_string());
  o["removed"] = std::move(ids);
  // Both fields have unsigned types, which the JSON library stores as unsigned numbers;
  // deserialize accepts no other kind.
  o["generation"] = generation;
  o["step"] = step;
  return set_local_value(s, kRotation, o);
}

VaultResult<RotationPlan> begin_rotation(Storage& s, const std::vector<RecordId>& removed) {
  if (s.closed()) return verr(K::storage_failed);
  auto stored = TRY(RotationPlan::deserialize(s));
  // A rotation is resumed only when the plan and the next key both exist, and the stored plan then
  // wins over the removed argument. If either is absent, a fresh key and plan are made.
  if (stored && s.device_keys().next) return std::move(*stored);
  const std::uint32_t generation = s.device_keys().generation;
  // Adding 1 to the highest generation would wrap to 0.
  if (generation == 0xffffffffu) return verr(K::input_too_large);
  auto vk = TRY(vault::key_tree::random32());
  // The key is stored before the plan. A stop between the two leaves a key without a plan, which
  // the next call replaces; with current generation 4 both attempts aim at generation 5.
  TRY(s.change_device_keys([&](vault::records::DeviceKeys& dk) {
    dk.next = vault::records::NextKey{generation + 1, SecretBytes(vk.view())};
  }));
  RotationPlan plan{generation + 1, 3, removed};
  TRY(plan.serialize(s));
  return plan;
}

VaultResult<crypto::Bytes> seal_object_next(const Storage& s, std::uint64_t sequence, ObjectContent content) {
  if (s.closed()) return verr(K::storage_failed);
  auto m = next_material(s);
  if (!m) return std::unexpected(VaultError::invalid("rotation"));
  // Overrides whatever version the caller put in; content is a by-value copy, so the caller's
  // object does not change.
  content.version = 1;
  return seal_object(sync_key_of(s.keys().vault_id, m->generation, m->vk), ObjectKind::snapshot, s.keys().device_id,
                     sequence, content);
}

VaultResult<WrapEntry> wrap_for_rotation(const Storage& s, const Recipient& member) {
  auto m = next_material(s);
  if (!m) return std::unexpected(VaultError::invalid("rotation"));
  return wrap_key(s.keys().vault_id, *m, {s.keys().device_id, s.device_keys().sign_private}, member);
}

VaultResult<vault::sync_meta::Meta> rewrap_access_for_next(const Storage& s, std::uint64_t revision,
                                                           std::optional<vault::sync_meta::Rotation> rotation) {
  auto m = next_material(s);
  if (!m) return std::unexpected(VaultError::invalid("rotation"));
  return wrap_for_access(s, *m, revision, std::move(rotation));
}

VaultResult<void> promote_next_key(Storage& s) {
  // Nothing to promote counts as success, so the call can be repeated after an interruption.
  if (!s.device_keys().next) return {};
  // A failed write puts the current key and the next one back as they were.
  return s.change_device_keys([](vault::records::DeviceKeys& dk) {
    // Generation and key change together in one write. The reset comes last because the lines
    // before it still read from next.
    dk.generation = dk.next->generation;
    dk.vk = std::move(dk.next->vk);
    dk.next.reset();
  });
}

VaultResult<void> clear_rotation(Storage& s) {
  // Called before promote_next_key, this abandons the rotation and drops the next key. The key
  // goes first: should removing the plan then fail, begin_rotation does not resume a plan that has
  // no key.
  if (s.device_keys().next) TRY(s.change_device_keys([](vault::records::DeviceKeys& dk) { dk.next.reset(); }));
  return set_local_value(s, kRotation, std::nullopt);
}

}  // namespace korvane::sync::membership
