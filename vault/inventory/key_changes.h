#pragma once
// Changes of any key entry, whatever its kind, and user certificates added
// for keys of the vault.
#include <optional>
#include <string_view>

#include "vault/storage/storage.h"

namespace korvane::vault::inventory {

// The name is checked first (even on a failed vault); a key that is gone is
// "host import preview is stale"; the same name again writes nothing. Only
// "name" and "updated_at" are written.
VaultResult<void> rename_key(storage::Storage& s, const RecordId& key_id, std::string_view name, std::int64_t now);

// A user certificate text for a key the vault holds, stored under a fresh id.
// "invalid certificate" for a text that does not parse, is no user
// certificate, or does not verify; "invalid key_id" when no live key is the
// certified one. `existing` is set, and nothing stored, when a certificate
// with the same text is already kept.
struct CertificateAdded {
  RecordId id;
  std::optional<RecordId> existing;
};
VaultResult<CertificateAdded> add_certificate(storage::Storage& s, std::string_view name, std::string_view text,
                                              std::int64_t now);

}  // namespace korvane::vault::inventory
