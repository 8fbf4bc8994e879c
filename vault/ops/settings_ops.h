#pragma once
// Settings: portable ones in the document's "settings", device-local ones in
// the sealed "local.bin" (never synchronised).
#include <optional>
#include <string>

#include "vault/records/settings.h"
#include "vault/storage/storage.h"

namespace korvane::vault::settings {

VaultResult<LocalSettings> load_local(Storage& s);
// Writes nothing when nothing changes; other keys of local.bin stay.
VaultResult<void> update_local(Storage& s, const LocalSettings& next);
// The session key last attached for a record, kept in local.bin.
VaultResult<std::optional<std::string>> last_attached_key(Storage& s, const RecordId& id);
// Writes nothing when the same key is stored already.
VaultResult<void> set_last_attached_key(Storage& s, const RecordId& id, const std::string& session_key);
VaultResult<Settings> read_settings(const Storage& s);
VaultResult<void> update_portable(Storage& s, const Settings& next);
// The host's own scrollback, else the portable setting; none for no such host.
VaultResult<std::optional<std::uint32_t>> scrollback_for_host(const Storage& s, const RecordId& host_id);

}  // namespace korvane::vault::settings

namespace korvane::vault::doc {
// The portable settings under the document's name for the read.
inline VaultResult<Settings> read_settings(const Storage& s) { return settings::read_settings(s); }
}  // namespace korvane::vault::doc
