#pragma once
// Settings: portable ones in the document's "settings", device-local ones in
// the sealed "local.bin" (never synchronised).
#include <optional>
#include <string>

#include "vault/records/settings.h"
#include "vault/storage/storage.h"

namespace korvane::vault::ops::settings {

VaultResult<records::LocalSettings> load_local(storage::Storage& s);
// Writes nothing when nothing changes; other keys of local.bin stay.
VaultResult<void> update_local(storage::Storage& s, const records::LocalSettings& next);
// The session key last attached for a record, kept in local.bin.
VaultResult<std::optional<std::string>> last_attached_key(storage::Storage& s, const RecordId& id);
// Writes nothing when the same key is stored already.
VaultResult<void> set_last_attached_key(storage::Storage& s, const RecordId& id, const std::string& session_key);
VaultResult<records::Settings> read_settings(const storage::Storage& s);
VaultResult<void> update_portable(storage::Storage& s, const records::Settings& next);
// The host's own scrollback, else the portable setting; none for no such host.
VaultResult<std::optional<std::uint32_t>> scrollback_for_host(const storage::Storage& s, const RecordId& host_id);

}  // namespace korvane::vault::ops::settings

namespace korvane::vault::doc {
// The portable settings under the document's name for the read.
inline VaultResult<records::Settings> read_settings(const storage::Storage& s) { return ops::settings::read_settings(s); }
}  // namespace korvane::vault::doc
