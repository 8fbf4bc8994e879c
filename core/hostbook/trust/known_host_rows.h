#pragma once
// The known-hosts page: rows with fingerprints, removal of one row's records,
// and known_hosts lines out of and into the vault.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/hostbook/trust/trust_store.h"

namespace korvane::core::hostbook::known_hosts {

struct KnownHostRow {
  std::string host;  // patterns joined with ","
  std::string key_type;
  std::string fingerprint;
  vault::records::KnownHostMarker marker = vault::records::KnownHostMarker::none;
  bool operator==(const KnownHostRow&) const = default;
};

struct KnownHostLine {
  trust::KnownHostEntry entry;
  std::optional<std::string> comment;
};

struct RowListing {
  std::vector<KnownHostRow> rows;
  std::uint32_t unreadable = 0;
};

// "SHA256:" and the unpadded standard Base64 of the blob's digest.
std::string fingerprint(const vault::Bytes& blob);

trust::VResult<RowListing> list_rows(const vault::storage::Storage& s);
trust::VResult<std::uint64_t> remove_rows(vault::storage::Storage& s, const KnownHostRow& row, std::int64_t now_ms);
trust::VResult<std::vector<KnownHostLine>> export_entries(const vault::storage::Storage& s);
// The lines the store lacks, as new records marked imported by this device;
// how many. Refused whole, before anything is written, for a line the store
// would refuse or when the store would hold more than its limit. A large add
// is committed in parts of at most kAddPart records, as many as their journal
// entries need (smaller where one would not fit after all); a failing part
// leaves the parts before it.
inline constexpr std::size_t kAddPart = 20000;
trust::VResult<std::uint64_t> add_entries(vault::storage::Storage& s, const std::vector<KnownHostLine>& lines,
                                          std::int64_t now_ms);

}  // namespace korvane::core::hostbook::known_hosts
