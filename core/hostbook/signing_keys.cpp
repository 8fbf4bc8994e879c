/*
 * Gathers record ids from three vault sources into one list: security keys, software keys, then
 * the hardware keys that pass a chain of checks against this device. The storage is only read, and
 * the first read that fails ends the call with its error, so a caller gets the whole list or none
 * of it.
 */
#include "core/hostbook/signing_keys.h"

#include "vault/doc/list.h"
#include "vault/doc/records_access.h"
#include "vault/inventory/key_inventory.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::hostbook {

Result<std::vector<RecordId>> signing_key_ids(const vault::storage::Storage& s) {
  auto from = [](const vault::VaultError& e) { return fail(CodedError::from_vault(e)); };
  std::vector<RecordId> out;
  auto security = vault::security_keys::list_security_keys(s);
  if (!security) return from(security.error());
  for (const auto& k : *security) out.push_back(k.id);
  auto software = vault::software_keys::list_software(s);
  if (!software) return from(software.error());
  out.insert(out.end(), software->begin(), software->end());
  // The hardware key held here with a reference of this device, still usable.
  auto listed = vault::doc::list<vault::records::Metadata>(s.vdoc());
  if (!listed) return from(listed.error());
  for (const auto& e : *listed) {
    const auto* m = std::get_if<vault::records::Metadata>(&e);
    if (!m || m->kind != "hardware" || m->device_id != s.header().device_id) continue;
    // A hardware key's metadata and its key record share one id, so the entry leads straight to
    // the record whose state is checked.
    auto key = vault::doc::get<vault::records::HardwareKey>(s.vdoc(), m->id);
    if (!key) return from(key.error());
    if (!*key || (*key)->state != vault::records::KeyState::active) continue;
    auto refs = vault::inventory::hardware_key_refs(s, m->id);
    if (!refs) return from(refs.error());
    if (*refs && !(*refs)->empty()) out.push_back(m->id);
  }
  return out;
}

}  // namespace korvane::core::hostbook
