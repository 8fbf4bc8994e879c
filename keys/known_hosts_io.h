#pragma once
// Known-host records of the trust store and the known_hosts lines the SSH
// layer and the import/export speak: conversions, host matching and the
// export file text.
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "keys/known_hosts.h"

namespace korvane::keys::known_hosts_io {

// The inner entry of a trust-store record.
struct KnownEntry {
  std::vector<std::string> host_patterns;
  KnownHostMarker marker = KnownHostMarker::none;
  std::string key_type;  // the key's algorithm name
  Bytes public_key;      // SSH wire encoding
  bool operator==(const KnownEntry&) const = default;
};

// What the export reads of a record.
struct ExportRecord {
  KnownEntry entry;
  std::optional<std::string> comment;
};

// Errors are KeysErrc::host_store.
KeysResult<KnownEntry> entry_to_record(const KnownHostsLine& line);
KeysResult<KnownHostsLine> record_to_entry(const KnownEntry& entry);
// The known_hosts file text, lines sorted by their bytes. A record that does
// not convert gives "core"/"local_io"; a comment with a control character,
// or a host pattern with white space or a control character, gives
// "core"/"vault_corrupt".
Result<std::string> export_text(const std::vector<ExportRecord>& records);

}  // namespace korvane::keys::known_hosts_io

namespace korvane::keys::trust {

// Whether a record's patterns apply to `host` (the known_hosts name: bare
// host for port 22, else "[host]:port"). An empty list or a malformed hashed
// name is an error (invalid_encoding), not a false answer.
KeysResult<bool> record_matches_host(const std::vector<std::string>& patterns, std::string_view host);

}  // namespace korvane::keys::trust
