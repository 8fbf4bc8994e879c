/*
 * Picks the kind and device id out of a raw "keys" entry, so it also works for kinds whose full
 * record would not decode. Tombstones are not consulted; a caller that wants live keys checks them
 * itself.
 */
#include "vault/doc/key_records.h"

#include "vault/doc/records_access.h"

namespace korvane::vault::doc {
namespace {
using K = VaultError::Kind;

// A shape this version cannot read counts as written by a newer one.
std::unexpected<VaultError> newer() { return verr(K::newer_writer_required); }

// The pointer refers into `j` and is valid only while `j` lives unchanged.
const std::string* text_member(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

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
