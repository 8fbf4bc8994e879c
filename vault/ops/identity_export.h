#pragma once
// The public files of an export's keys: one path per key under "keys/", its
// public key file and one file per certificate, names unique without regard
// to ASCII case. Private key material never passes through here.
#include <map>
#include <string>

#include "vault/ops/config_file.h"
#include "vault/storage/storage.h"

namespace korvane::vault::ops::config_export {

struct IdentityExport {
  std::map<RecordId, IdentityEntry> entries;
  std::map<std::string, std::string> files;  // relative path -> text
};

// Keys in id order, then certificates in id order; the first fault ends it.
VaultResult<IdentityExport> export_identity_files(const doc::VaultDoc& vd);
// The open vault's: refused ("vault storage operation failed") while it is
// closed or its document replacement did not finish.
VaultResult<IdentityExport> export_identity_files(const storage::Storage& s);

}  // namespace korvane::vault::ops::config_export
