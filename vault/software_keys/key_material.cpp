// Full software keys from private keys the user creates or imports.
#include "vault/records/text_rules.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::vault::software_keys {
namespace {
namespace lib = ::korvane::keys;
std::unexpected<VaultError> invalid(std::string field) { return std::unexpected(VaultError::invalid(std::move(field))); }
}  // namespace

VaultResult<void> check_name_and_policy(std::string_view name, const records::ConfirmPolicy& policy) {
  if (!records::text::is_valid_name(name)) return invalid("name");
  if (policy.kind == records::ConfirmPolicy::Kind::timed && (policy.seconds < 30 || policy.seconds > 3600))
    return invalid("confirm_policy");
  return {};
}

VaultResult<KeyAdded> add_private_key(storage::Storage& s, std::string_view name, const records::ConfirmPolicy& policy,
                                      const lib::PrivateKey& key, std::int64_t now) {
  TRY(check_name_and_policy(name, policy));
  // A security key's file holds a handle for the device, nothing to sign with.
  if (!accepted_key_type(key.public_key) || lib::is_security_key(key.type())) return invalid("private_key");
  auto blob = lib::encode_public_key(key.public_key);
  KeyAdded out;
  out.existing = TRY(keys_with_fingerprint(s, lib::fingerprint(blob)));
  if (!out.existing.empty()) return out;
  auto record = new_software_key(std::string(name), std::string(key.public_key.algorithm()), std::move(blob), now);
  record.confirm_policy = policy;
  if (records::text::is_valid_text(key.comment, 1, 256)) record.comment = key.comment;
  // Unencrypted inside: the vault's own seal protects it.
  auto container = lib::encode_private_key(key);
  if (!container) return invalid("private_key");
  TRY(store_software_key(s, record, container->span()));
  out.id = record.id;
  return out;
}

}  // namespace korvane::vault::software_keys
