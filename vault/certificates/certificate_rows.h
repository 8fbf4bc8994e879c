#pragma once
// The user certificates of the vault, each checked against the key it is
// stored for.
#include <string>
#include <vector>

#include "keys/certificate.h"
#include "vault/doc/queries.h"
#include "vault/inventory/key_inventory.h"
#include "vault/records/certificate.h"

namespace korvane::vault {
namespace certificates {
// Stores the record under its id, writing only what changed; runs inside a
// change. The certificate bytes are not looked into here.
VaultResult<void> put_certificate(doc::VaultDoc& vd, const records::Certificate& cert);
}  // namespace certificates

namespace certificates {

struct CertificateRow {
  std::string name;
  RecordId id;
  RecordId key_id;
  records::Metadata key;
  ::korvane::keys::Certificate certificate;
  std::string key_fingerprint;
  std::string signing_key_fingerprint;
  // Signature and key checked; validity is the caller's to judge at its time.
  ::korvane::keys::KeysStatus check;
};

// A certificate whose key is gone or unreadable is left out; one that does
// not decode, is no user certificate, does not verify or certifies another
// key makes the whole listing "the stored vault document is invalid".
// Sorted by lower-cased name, then id.
VaultResult<std::vector<CertificateRow>> certificate_rows(const storage::Storage& s);

}  // namespace certificates
}  // namespace korvane::vault
