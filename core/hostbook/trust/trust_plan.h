#pragma once
// The decisions of the trust store as pure functions over the listed
// known-host records: what recording a trusted host key changes, and which
// host name the vault knows for a key.
#include <cstdint>
#include "common/result.h"
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/component_errors/vault_error.h"
#include "vault/known_hosts/known_hosts_rules.h"
#include "vault/records/known_record.h"

namespace korvane::core::hostbook::trust {

using vault::VaultError;
using vault::known_hosts::KnownHostEntry;

// Whether host patterns apply to a host (the OpenSSH pattern rules).
using Matcher = std::function<Expected<bool, VaultError>(const std::vector<std::string>&, std::string_view)>;
// The matcher of the keys library (comma lists, "!" negation, globs, hashed
// names, "[host]:port"); a pattern list it cannot read is a damaged record.
Matcher known_hosts_matcher();

// A record this version cannot read: its id and what reading only its
// patterns gave (no value: absent).
struct DamagedRecord {
  RecordId id;
  Expected<std::optional<std::vector<std::string>>, VaultError> patterns;
};
using Listed = std::variant<vault::records::KnownRecord, DamagedRecord>;

struct HostKeyChange {
  KnownHostEntry entry;
  std::string host;
  std::vector<KnownHostEntry> seen;  // the entries that matched when the user was asked, marked ones too
  bool manual = false;
  std::int64_t now = 0;
  RecordId device_id;
};

struct TrustPlan {
  bool unchanged = false;                 // already trusted on first use: nothing to write
  std::vector<RecordId> tombstones;       // in listing order
  std::vector<vault::records::KnownRecord> rewrites;
  std::optional<vault::records::KnownRecord> added;
};

// The change `record_host_key` makes. Every matching record, marked or not,
// is compared with `seen`: one that came or went meanwhile is a change.
Expected<TrustPlan, VaultError> plan_host_key(const std::vector<Listed>& listing, const HostKeyChange& change,
                                                   const Matcher& matches,
                                                   const std::function<RecordId()>& make_id);

// The distinct entries of readable records, sorted.
std::vector<KnownHostEntry> distinct_entries(const std::vector<Listed>& listing);

// The first plain host name under which an unmarked entry holds exactly this
// key. Hashed, negated and wildcard patterns are never a host name.
std::optional<std::string> host_name_for_key(const std::vector<KnownHostEntry>& sorted_entries,
                                             const vault::Bytes& public_key);

}  // namespace korvane::core::hostbook::trust
