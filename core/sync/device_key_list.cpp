/*
 * Joins three vault lists (devices, key inventory, host names) in one callback run by with_vault,
 * so the inner loops look keys and names up in maps instead of listing them again; a lookup that
 * fails ends the whole listing with its error.
 */
#include "core/sync/device_key_list.h"

#include <map>

#include "sync/membership/device_key_rows.h"
#include "vault/inventory/coverage.h"
#include "vault/inventory/deployments.h"
#include "vault/ops/record_ops.h"

namespace korvane::core::sync {

namespace mb = ::korvane::sync::membership;
namespace inv = ::korvane::vault::inventory;

asio::awaitable<Result<std::vector<DeviceKeyEntry>>> missing_device_keys(hostbook::HostBook& book) {
  auto read = [](vault::storage::Storage& s) -> vault::VaultResult<std::vector<DeviceKeyEntry>> {
    auto devices = TRY(mb::device_key_rows(s));
    std::map<RecordId, inv::KeyInventoryRow> keys;
    // The pair builds its first member first, so the id is copied before the row is moved from.
    for (auto& k : TRY(inv::list_deployments(s))) keys.emplace(k.id, std::move(k));
    std::map<RecordId, std::string> names;
    for (auto& row : TRY(vault::ops::hosts::list(s)))
      if (auto* h = std::get_if<vault::records::Host>(&row)) names.emplace(h->id, std::move(h->name));
    std::vector<DeviceKeyEntry> out;
    // The output follows this loop's order; the maps serve only for lookup.
    for (const auto& d : devices) {
      if (d.removed) continue;
      for (const auto& id : TRY(mb::device_hardware_keys(s, d.id))) {
        auto key = keys.find(id);
        // A key gone or no longer usable is nothing to install.
        if (key == keys.end() || key->second.state != vault::records::KeyState::active) continue;
        auto missing = TRY(inv::missing_hosts(s, id));
        if (missing.empty()) continue;
        DeviceKeyEntry e{id.to_string(), d.id.to_string(), d.name, key->second.fingerprint, {}};
        for (const auto& h : missing) {
          auto name = names.find(h);
          // A host without a Host row, or with an empty name, is shown by its id text.
          e.hosts.emplace_back(h.to_string(), name != names.end() && !name->second.empty() ? name->second : h.to_string());
        }
        out.push_back(std::move(e));
      }
    }
    return out;
  };
  // The callback captures nothing and its entries own their strings, so the result does not refer
  // into the storage.
  auto listed = co_await book.with_vault(std::move(read));
  co_return listed;
}

}  // namespace korvane::core::sync
