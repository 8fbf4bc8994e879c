#include "vault/doc/key_records.h"

#include "vault/doc/records_access.h"

namespace korvane::vault::doc {
namespace {
using K = VaultError::Kind;

// A shape this version cannot read counts as written by a newer one.
std::unexpected<VaultError> newer() { return verr(K::newer_writer_required); }

const std::string* text_member(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

VaultResult<std::optional<Json>> entry(const VaultDoc& vd, const RecordId& id) { return get_in(vd, roots::keys, id); }
}  // namespace

VaultResult<std::optional<InventoryKey>> get_inventory_key(const VaultDoc& vd, const RecordId& id) {
  auto j = TRY(entry(vd, id));
  if (!j) return std::optional<InventoryKey>{};
  const auto* kind = text_member(*j, "kind");
  if (!kind) return newer();
  if (*kind == "software" || *kind == "software_public") return InventoryKey{InventoryKey::Software{}};
  if (*kind == "security_key" || *kind == "security_key_public") return InventoryKey{InventoryKey::SecurityKey{}};
  if (*kind != "hardware") return newer();
  const auto* state = text_member(*j, "state");
  const auto* device = text_member(*j, "device_id");
  if (!state || (*state != "active" && *state != "invalidated") || !device) return newer();
  auto device_id = RecordId::parse(*device);
  if (!device_id || device_id->to_string() != *device) return newer();
  return InventoryKey{InventoryKey::Hardware{*state == "active" ? records::KeyState::active : records::KeyState::invalidated, *device_id}};
}

VaultResult<std::optional<std::string>> read_key_kind(const VaultDoc& vd, const RecordId& id) {
  auto j = TRY(entry(vd, id));
  if (!j) return std::optional<std::string>{};
  const auto* kind = text_member(*j, "kind");
  if (!kind) return newer();
  return std::optional<std::string>(*kind);
}

VaultResult<std::optional<KeyRow>> read_key_row(const VaultDoc& vd, std::string_view key) {
  auto j = TRY(read_in(vd, roots::keys, key));
  if (!j) return std::optional<KeyRow>{};
  const auto* kind = text_member(*j, "kind");
  if (!kind) return newer();
  KeyRow row{*kind, std::nullopt};
  auto dev = j->find("device_id");
  if (dev != j->end() && !dev->is_null()) {
    if (!dev->is_string()) return newer();
    row.device_id = dev->get<std::string>();
  }
  return std::optional<KeyRow>(std::move(row));
}

}  // namespace korvane::vault::doc
