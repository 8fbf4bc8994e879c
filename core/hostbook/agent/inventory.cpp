/*
 * Builds the agent's view of the vault: which keys there are, and which certificates can go with
 * them at a given time. key_inventory appends software, hardware and security keys to one list
 * and, when asked for agent keys only, cuts and reorders that list by the device-local choice.
 * certificates_for_key takes such a list and returns the certificates that pass its checks. The
 * tasks at the end run both through with_vault on the host book's cell, and the entries of the
 * first can be passed to the second.
 */
#include "core/hostbook/agent/inventory.h"

#include <algorithm>
#include <chrono>

#include "vault/certificates/certificate_rows.h"
#include "vault/doc/list.h"
#include "vault/ops/settings_ops.h"

namespace korvane::core::hostbook {
namespace {
using K = vault::VaultError::Kind;
namespace kl = ::korvane::keys;
}  // namespace

vault::VaultResult<std::vector<InventoryEntry>> key_inventory(vault::storage::Storage& s, bool agent_keys_only,
                                                              bool security_keys) {
  auto local = TRY(vault::ops::settings::load_local(s));
  if (s.closed()) return vault::verr(K::storage_failed);
  std::vector<InventoryEntry> out;

  auto software = TRY(vault::doc::list<vault::records::SoftwareKey>(s.vdoc()));
  for (auto& e : software) {
    auto* k = std::get_if<vault::records::SoftwareKey>(&e);
    // A record that is not a software key or whose public key does not decode is skipped, so it
    // does not fail the whole list.
    if (!k || !kl::decode_public_key(k->public_key)) continue;
    out.push_back({k->id, vault::inventory::KeyClass::software, k->kind == vault::records::SoftwareKeyKind::software_public,
                   std::move(k->name), std::move(k->public_key)});
  }
  auto hardware = TRY(vault::inventory::list_hardware_keys(s));
  for (auto& k : hardware) {
    // The agent can only use a key this computer's hardware holds and that is still in use.
    if (agent_keys_only && (k.device_id != s.header().device_id || k.state != vault::records::KeyState::active)) continue;
    out.push_back({k.id, vault::inventory::KeyClass::hardware, false, std::move(k.name), std::move(k.public_key)});
  }
  // decltype only borrows the type and does not run the call, so without security_keys this stays
  // empty and the loop below adds nothing.
  decltype(vault::doc::list<vault::records::FidoRecord>(s.vdoc()))::value_type security;
  if (security_keys) security = TRY(vault::doc::list<vault::records::FidoRecord>(s.vdoc()));
  for (auto& e : security) {
    auto* k = std::get_if<vault::records::FidoRecord>(&e);
    if (!k) continue;
    out.push_back({k->id, vault::inventory::KeyClass::security_key, k->kind == vault::records::SecurityKeyKind::security_key_public,
                   std::move(k->name), std::move(k->public_key)});
  }

  if (agent_keys_only) {
    // The agent offers the chosen keys in the user's order: servers try them in that order.
    const auto& chosen = local.agent_key_ids;
    // The index of the entry's id in the choice, or the choice's size when absent. With B, A
    // chosen, B gives 0, A gives 1 and C gives 2, so C is erased and B sorts before A. An empty
    // choice gives 0 for every entry, which equals its size, so nothing is left.
    auto position = [&](const InventoryEntry& e) { return std::find(chosen.begin(), chosen.end(), e.id) - chosen.begin(); };
    std::erase_if(out, [&](const InventoryEntry& e) { return position(e) == std::ssize(chosen); });
    std::ranges::stable_sort(out, {}, position);
  }
  return out;
}

// Larger stored certificates are not offered.
constexpr std::size_t kMaxAgentCertificate = 16384;

vault::VaultResult<std::vector<CertificateEntry>> certificates_for_key(const vault::storage::Storage& s,
                                                                       const std::vector<InventoryEntry>& entries,
                                                                       std::uint64_t now_s) {
  if (s.closed()) return vault::verr(K::storage_failed);
  std::vector<CertificateEntry> out;
  for (const auto& entry : entries) {
    auto certs = TRY(vault::doc::certificates_for_key(s.vdoc(), entry.id));
    if (certs.empty()) continue;
    auto pub = kl::decode_public_key(entry.public_key);
    if (!pub) continue;
    for (const auto& c : certs) {
      // Tested before decoding: 16384 bytes still pass, 16385 do not.
      if (c.certificate.size() > kMaxAgentCertificate) continue;
      std::string_view text(reinterpret_cast<const char*>(c.certificate.data()), c.certificate.size());
      auto cert = kl::decode_certificate_for(text, *pub);
      if (!cert || cert->type != kl::CertType::user || !cert->valid_at(now_s)) continue;
      // Encoded before the next line moves the certificate away.
      auto blob = kl::encode_certificate(*cert);
      out.push_back({entry.id, c.id, c.name, std::move(*cert), std::move(blob)});
    }
  }
  return out;
}

std::uint64_t now_seconds() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock set before the epoch gives a negative count; cast directly, -1 would become
  // 18446744073709551615 and certificates with an end date would look expired.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

namespace agent {
asio::awaitable<Result<std::vector<InventoryEntry>>> key_inventory_task(std::shared_ptr<StorageCell> cell,
                                                                        bool agent_keys_only, bool security_keys) {
  auto op = [agent_keys_only, security_keys](std::unique_ptr<vault::storage::Storage>& s) {
    return key_inventory(*s, agent_keys_only, security_keys);
  };
  co_return co_await with_vault(std::move(cell), std::move(op));
}

asio::awaitable<Result<std::vector<CertificateEntry>>> certificates_now_task(std::shared_ptr<StorageCell> cell,
                                                                             std::vector<InventoryEntry> entries,
                                                                             std::uint64_t now_s) {
  // The operation owns the entries, so they live as long as it does.
  auto op = [entries = std::move(entries), now_s](std::unique_ptr<vault::storage::Storage>& s) {
    return certificates_for_key(*s, entries, now_s);
  };
  co_return co_await with_vault(std::move(cell), std::move(op));
}
}  // namespace agent

}  // namespace korvane::core::hostbook
