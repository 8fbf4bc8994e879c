#pragma once
// Security keys of a JSON export read against the open vault: the entry is
// checked, met with the security keys here of the same public key, and its
// key handle (a secret: with the authenticator it signs) sealed for this
// vault where the vault has none. Reads only.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vault/records/key_records.h"
#include "vault/doc/write_value.h"
#include "vault/storage/storage.h"

namespace korvane::vault::import {

// The security keys here with one public key, in listing order; shared by
// the index and every entry's result.
using SecurityKeyGroup = std::shared_ptr<const std::vector<records::FidoRecord>>;
using SecurityKeyIndex = std::map<Bytes, SecurityKeyGroup>;

struct SecurityKeyImport {
  records::FidoRecord record;
  std::optional<records::FidoRecord> stored;  // the record of the entry's id here
  SecurityKeyGroup group;                     // others of its public key, when none of its id
  std::optional<records::FidoRecord> previous;  // the one of the group the caller named
  RecordId handle_owner;
  std::optional<Bytes> sealed_handle;
  bool handle_differs = false;
};

// At most 32 ASCII letters, digits, "-", "." or "_"; the empty text passes.
bool is_valid_application_label(std::string_view text) noexcept;
// 24 characters of Base64 holding 16 bytes: "invalid aaguid", or "invalid
// security_key" for a text that is no Base64.
VaultResult<std::array<std::uint8_t, 16>> decode_aaguid(std::string_view text);

VaultResult<SecurityKeyIndex> security_key_index(const doc::VaultDoc& vd);

// One "security_key" entry (its JSON object). `id_map` names, for an entry
// whose public key is here under another id, the key it is to become. Checks
// fail with "invalid security_key", "invalid aaguid", "invalid public_key" or
// "invalid key_handle"; a key handle is allowed only when the file carries
// its secrets.
VaultResult<SecurityKeyImport> import_security_key(const SecurityKeyIndex& index, const storage::Storage& s,
                                                   const doc::Json& entry, bool secrets_included,
                                                   const std::map<RecordId, RecordId>& id_map);

}  // namespace korvane::vault::import
