#pragma once
// Reads of the "keys" container that do not care which kind of key an entry
// holds, the hardware keys of every device and this device's references to
// the ones it holds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/public_key.h"
#include "vault/records/key_metadata.h"
#include "vault/records/key_records.h"
#include "vault/storage/storage.h"

namespace korvane::vault {
namespace inventory {

enum class KeyClass : std::uint8_t { hardware, security_key, software };

// The class of a stored "kind" text, with whether it is the public-only
// variant; none for a kind this version does not know.
struct KindInfo {
  KeyClass key_class;
  bool public_only;
};
std::optional<KindInfo> classify_kind(std::string_view kind) noexcept;

// Any key of "keys" by id: none when absent or tombstoned; a record of a
// kind this version does not know, or one that does not read, is
// "the vault requires a newer writer".
VaultResult<std::optional<records::Metadata>> get_key_metadata(const doc::VaultDoc& vd, const RecordId& id);

// get_key_metadata on the open vault; refused once the vault is marked failed.
VaultResult<std::optional<records::Metadata>> read_key(const storage::Storage& s, const RecordId& id);

// The live hardware keys of every device, in container order. Entries of
// other kinds are left out.
VaultResult<std::vector<records::HardwareKey>> list_hardware_keys(const storage::Storage& s);

// The bytes of one stored hardware key reference: a text (its UTF-8 bytes)
// or a list of byte numbers, 1 to 64 bytes; anything else is "the stored
// vault document is invalid".
VaultResult<Bytes> key_ref_bytes(const Value& stored);

// This device's references to the key's private part (from local.bin's
// "hardware_key_refs"), in stored order, each as key_ref_bytes reads it;
// none when it has none.
VaultResult<std::optional<std::vector<std::string>>> hardware_key_refs(const storage::Storage& s, const RecordId& id);

// The SSH algorithm name of a decoded key ("ssh-ed25519", "ssh-rsa",
// "sk-ssh-ed25519@openssh.com", ...).
std::string_view algorithm_name(const ::korvane::keys::PublicKey& key) noexcept;

}  // namespace inventory
}  // namespace korvane::vault
