// A software key's private half put in from a key file.
#include "core/keyring/key_actions.h"

#include "core/connect/key_file.h"
#include "vault/inventory/key_inventory.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::keyring {
using hostbook::to_coded;
namespace {
namespace sk = vault::software_keys;

// The stored software record of the key; "core.unsupported" for a key of
// another kind, "core.not_found" for none.
Result<vault::records::SoftwareKey> software_record(const vault::storage::Storage& s, const RecordId& id) {
  auto rows = sk::software_key_rows(s);
  if (!rows) return fail(to_coded(rows.error()));
  for (auto& r : *rows)
    if (r.id == id) return std::move(r);
  auto other = vault::inventory::read_key(s, id);
  if (other && *other) return fail_core(ErrorCode::unsupported);
  return fail_core(ErrorCode::not_found);
}

Result<void> store_private(vault::storage::Storage& s, const RecordId& id, const keys::PrivateKey& key,
                           std::int64_t now_ms) {
  auto record = TRY(software_record(s, id));
  // Only the key's own private half: the public key, its fingerprint and every
  // server that trusts it stay as they are.
  if (keys::is_security_key(key.type()) || keys::encode_public_key(key.public_key) != record.public_key)
    return fail_core(ErrorCode::invalid_input);
  auto container = keys::encode_private_key(key);
  if (!container) return fail_core(ErrorCode::invalid_input);
  record.updated_at = now_ms;
  if (auto stored = sk::store_software_key(s, record, container->span()); !stored)
    return fail(to_coded(stored.error()));
  return {};
}

// The name the passphrase question shows.
Result<std::string> key_name(const vault::storage::Storage& s, const RecordId& id) {
  auto record = TRY(software_record(s, id));
  return record.name;
}
}  // namespace

asio::awaitable<Result<void>> KeyActions::set_private_key(RecordId key_id, SecretString text,
                                                          std::shared_ptr<prompt::Prompt> prompt, std::int64_t now_ms,
                                                          std::chrono::steady_clock::duration wait) {
  if (text.size() > connect::kMaxKeyFileBytes) co_return fail_core(ErrorCode::invalid_input);
  // A key of another kind is refused before any passphrase is asked.
  auto naming = book_.with_vault([key_id](vault::storage::Storage& s) -> Result<std::string> {
    auto name = TRY(key_name(s, key_id));
    TRY(private_keys_stored(s));
    return name;
  });
  CO_TRY(name, co_await std::move(naming));
  auto decoding = decode_asking(std::move(text), name, std::move(prompt), wait);
  CO_TRY(key, co_await std::move(decoding));
  auto op = [key_id, key = std::make_shared<keys::PrivateKey>(std::move(key)), now_ms](vault::storage::Storage& s) {
    return store_private(s, key_id, *key, now_ms);
  };
  co_return co_await book_.with_vault(std::move(op));
}

}  // namespace korvane::core::keyring
