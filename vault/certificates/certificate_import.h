#pragma once
// User certificates added for keys of the vault.
#include <optional>
#include <string_view>

#include "vault/records/certificate.h"
#include "vault/storage/storage.h"

namespace korvane::vault::certificates {

// Stores a complete certificate record as one journalled change: refused under
// a tombstoned id, over a stored entry this version cannot read (left as it
// is), and for a new id once the container holds its limit. An unchanged
// record writes nothing. The record's fields are the caller's to check.
VaultResult<void> put_certificate(storage::Storage& s, records::Certificate cert);

// A user certificate text for a key the vault holds, stored under a fresh id.
// "invalid certificate" for a text that does not parse, is no user
// certificate, or does not verify; "invalid key_id" when no live key is the
// certified one. `existing` is set, and nothing stored, when a certificate
// with the same text is already kept.
struct CertificateAdded {
  RecordId id;
  std::optional<RecordId> existing;
};
// With `for_key`, the certificate goes to that key, which must be a live key
// it certifies ("invalid key_id" otherwise).
VaultResult<CertificateAdded> add_certificate(storage::Storage& s, std::string_view name, std::string_view text,
                                              std::int64_t now, const std::optional<RecordId>& for_key = std::nullopt);

}  // namespace korvane::vault::certificates
