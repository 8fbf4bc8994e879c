#pragma once
// What the agent may show: the vault's keys, and the certificates of those
// keys that hold right now.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/hostbook/vault_cell.h"
#include "keys/certificate.h"
#include "vault/inventory/key_inventory.h"

namespace korvane::core::hostbook {

// The host book's cell: the open vault behind the host book's lock.
using StorageCell = VaultCell<std::unique_ptr<vault::storage::Storage>>;

struct InventoryEntry {
  RecordId id;
  vault::inventory::KeyClass kind = vault::inventory::KeyClass::software;
  bool public_only = false;
  std::string name;
  vault::Bytes public_key;
  bool operator==(const InventoryEntry&) const = default;
};

struct CertificateEntry {
  RecordId key_id;
  RecordId id;
  std::string name;
  ::korvane::keys::Certificate certificate;
  vault::Bytes blob;  // the certificate as the agent offers it
};

// Software keys whose public key decodes, then hardware keys, then security
// keys, each in container order. With `agent_keys_only`, only the keys the
// device-local setting "agent.key_ids" names are listed, in its order, and
// hardware keys only when this device holds them and they are active.
// Security keys only with `security_keys`.
vault::VaultResult<std::vector<InventoryEntry>> key_inventory(vault::storage::Storage& s, bool agent_keys_only,
                                                              bool security_keys = true);

// For each entry, its live certificates that decode, verify, certify the
// key and are valid at `now_s` (valid after <= now < valid before).
// Certificates that fail any of these are left out.
vault::VaultResult<std::vector<CertificateEntry>> certificates_for_key(const vault::storage::Storage& s,
                                                                       const std::vector<InventoryEntry>& entries,
                                                                       std::uint64_t now_s);

// Whole seconds since the epoch, 0 before it.
std::uint64_t now_seconds();

namespace agent {
// The two tasks, each under the host book's lock on the blocking pool.
asio::awaitable<Result<std::vector<InventoryEntry>>> key_inventory_task(std::shared_ptr<StorageCell> cell,
                                                                        bool agent_keys_only, bool security_keys = true);
asio::awaitable<Result<std::vector<CertificateEntry>>> certificates_now_task(std::shared_ptr<StorageCell> cell,
                                                                             std::vector<InventoryEntry> entries,
                                                                             std::uint64_t now_s);
}  // namespace agent

}  // namespace korvane::core::hostbook
