/*
 * Answers read-only questions by scanning the open document: whether user data is left, how each
 * device should be shown, and which hardware keys belong to a device. One scan of the live
 * hardware keys serves both the device list and the lookup for a single device. Removal state
 * combines the document's row with this device's local removed set.
 */
#include "sync/membership/device_key_rows.h"

#include <set>

#include "vault/devices/devices.h"
#include "vault/doc/key_records.h"
#include "vault/doc/records_access.h"
#include "vault/doc/roots.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace roots = vault::doc::roots;

// What counts as user data. Settings and device rows are not listed, so a vault holding just those
// is still empty.
constexpr std::string_view kDataContainers[] = {"hosts", "groups",       "tags",        "tunnels",
                                                "snippets", "known_hosts", "keys", "certificates",
                                                "key_deployments"};

// The live hardware keys: (key text, owner device text).
std::vector<std::pair<std::string, std::string>> hardware_keys(const Storage& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& key : s.vdoc().doc.root(roots::keys).keys()) {
    if (vault::doc::is_tombstoned(s.vdoc(), key)) continue;
    auto row = vault::doc::read_key_row(s.vdoc(), key);
    // The read can fail or find no row, hence the two tests. A hardware key without an owner is
    // left out, as it could not be matched to a device.
    if (!row || !*row || (*row)->kind != "hardware" || !(*row)->device_id) continue;
    out.emplace_back(key, *(*row)->device_id);
  }
  return out;
}
}  // namespace

// An entry with a tombstone does not count, so a vault whose records were all deleted reads as
// empty. The first live key ends the search.
VaultResult<bool> is_vault_empty(const Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  for (auto name : kDataContainers)
    for (const auto& key : s.vdoc().doc.root(name).keys())
      if (!vault::doc::is_tombstoned(s.vdoc(), key)) return false;
  return true;
}

// Rows come from read_device_rows, so an entry that does not decode there is missing here too.
// Name and platform are read separately because the decoded row does not carry them.
VaultResult<std::vector<DeviceKeyRow>> device_key_rows(const Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  std::set<std::string> owners;
  for (auto& [key, owner] : hardware_keys(s)) owners.insert(owner);
  const auto removed = TRY(load_removed_devices(s));
  auto devices = s.vdoc().doc.root(roots::devices);
  std::vector<DeviceKeyRow> out;
  for (const auto& [id, row] : read_device_rows(s.vdoc())) {
    DeviceKeyRow r;
    r.id = id;
    const std::string text = id.to_string();
    if (auto entry = devices.get_map(text)) {
      auto name = entry->get("name");
      if (const auto* t = name.value.get_if<std::string>()) r.name = *t;
      auto platform = entry->get("platform");
      // An unknown platform text leaves the default 255 in place.
      if (const auto* t = platform.value.get_if<std::string>())
        if (auto code = vault::devices::platform_from_text(*t)) r.platform = static_cast<std::uint8_t>(*code);
    }
    r.enrolled_via = row.enrolled_via.value_or("founder");
    r.created_at = row.created_at;
    // Only a device enrolled by "qr" can be unconfirmed, and only until confirmed_at is set. The
    // test uses the row's own value, not the "founder" filled in above for display.
    r.confirmed = !(row.enrolled_via == std::optional<std::string>("qr") && !row.confirmed_at);
    // The local set can know of a removal that the document's row does not show, so either one is
    // enough.
    r.removed = row.marked_removed() || removed.contains(id);
    r.has_hardware_keys = owners.contains(text);
    r.is_this_device = id == s.keys().device_id;
    out.push_back(std::move(r));
  }
  return out;
}

// Owners are compared as text, the form the key rows store. An unknown device gives an empty list,
// not an error.
VaultResult<std::vector<RecordId>> device_hardware_keys(const Storage& s, const RecordId& device_id) {
  if (s.closed()) return verr(K::storage_failed);
  const std::string owner = device_id.to_string();
  std::vector<RecordId> out;
  for (auto& [key, device] : hardware_keys(s)) {
    if (device != owner) continue;
    if (auto id = RecordId::parse(key)) out.push_back(*id);
  }
  return out;
}

}  // namespace korvane::sync::membership
