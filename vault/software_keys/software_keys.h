#pragma once
// Software keys: SSH key pairs whose private half travels sealed inside the
// vault, and public-only keys imported from public key lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"
#include "keys/private_key.h"
#include "vault/records/key_records.h"
#include "vault/storage/storage.h"

namespace korvane::vault::software_keys {

// A new key of kind "software" with a fresh id, no comment and the
// device_unlock policy.
records::SoftwareKey new_software_key(std::string name, std::string algorithm, Bytes public_key, std::int64_t now);

// Field checks in a fixed order; the first failure names its field.
VaultResult<void> validate_software_key(const records::SoftwareKey& record);
// The raw unencrypted openssh-key-v1 container holding exactly this record's
// public key; anything else is "invalid private_key".
VaultResult<void> is_unencrypted_openssh(const records::SoftwareKey& record, crypto::ByteView private_key);
// A copy of kind "software_public" once the blob decodes canonically.
VaultResult<records::SoftwareKey> public_only_record(const records::SoftwareKey& record);
// "SHA256:" and the unpadded Base64 of the digest of the public key blob.
std::string sha256_fingerprint(const records::SoftwareKey& record);

// While a new recovery key awaits its confirmation, no new secret is stored.
bool recovery_pending(const storage::Storage& s);

// Creates or replaces a key with its private key in one change; the same
// record and key again writes nothing.
VaultResult<void> store_software_key(storage::Storage& s, const records::SoftwareKey& record, crypto::ByteView private_key);
// The plain private key bytes of a full software key.
VaultResult<SecretBytes> open_private_key(const storage::Storage& s, const RecordId& id);
// The live entries that read as software keys, in key order.
VaultResult<std::vector<records::SoftwareKey>> software_key_rows(const storage::Storage& s);
// Ids of the full software keys, oldest first, ties by id.
VaultResult<std::vector<RecordId>> list_software(const storage::Storage& s);

struct KeyMatch {
  RecordId id;
  std::string name;
  bool operator==(const KeyMatch&) const = default;
};
// Live keys of any kind whose public key has this fingerprint text.
VaultResult<std::vector<KeyMatch>> keys_with_fingerprint(const storage::Storage& s, std::string_view fingerprint);

struct PublicKeyImport {
  records::SoftwareKey record;  // not stored yet
  std::vector<KeyMatch> matches;
  RecordId vault_id;
  bool is_security_key = false;
};
// The record a public key line stands for (all of the preview but the
// matches); every refusal names "public_key" or "comment".
struct ImportedLine {
  records::SoftwareKey record;
  bool is_security_key = false;
};
VaultResult<ImportedLine> read_public_key_line(std::string_view name, std::string_view line, std::int64_t now);
VaultResult<PublicKeyImport> preview_public_key_import(const storage::Storage& s, std::string_view name,
                                                       std::string_view line, std::int64_t now);
// The id that now stands for the imported line: the chosen existing key, or
// the newly added public-only key.
VaultResult<RecordId> apply_public_key_import(storage::Storage& s, PublicKeyImport&& preview,
                                              std::optional<RecordId> choice);
// Adds a public-only key; the same public key under the same id again is a
// success that writes nothing.
VaultResult<void> add_public_key(storage::Storage& s, const records::SoftwareKey& record);

// Key types the vault keeps: Ed25519, ECDSA, security keys and RSA of at
// least 2048 bits.
bool accepted_key_type(const ::korvane::keys::PublicKey& key) noexcept;

// A new full software key from a decoded private key: the name and policy
// checked first ("name", "confirm_policy"), then the type ("private_key").
// A key whose fingerprint the vault already holds is not stored: `existing`
// names the keys that have it. The comment is kept when it is valid text.
struct KeyAdded {
  RecordId id;
  std::vector<KeyMatch> existing;
};
VaultResult<KeyAdded> add_private_key(storage::Storage& s, std::string_view name, const records::ConfirmPolicy& policy,
                                      const ::korvane::keys::PrivateKey& key, std::int64_t now);
// The name and policy rules alone, for callers that check before the lock.
VaultResult<void> check_name_and_policy(std::string_view name, const records::ConfirmPolicy& policy);


}  // namespace korvane::vault::software_keys
