#pragma once
// Read-only answers about how a host is reached: its route of jump hosts,
// its ssh_config block with the aliases the ssh_config export gives, and what
// a new host in a group inherits. Each runs under the host book's lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vault/crdt/version.h"
#include "vault/ops/config_export.h"
#include "vault/params/effective.h"
#include "vault/storage/storage.h"

namespace korvane::vault::ops::hosts {

// Every readable host of one document version in the ssh_config export's
// order, and the hosts that version could not read cleanly.
struct HostIndex {
  struct Entry {
    config_export::AliasInput alias;
    std::int64_t created_at = 0;
  };
  crdt::VersionVector version;
  std::vector<Entry> hosts;
  std::set<RecordId> damaged;
};

// Kept by the open vault and built again once the document has moved on, so
// a host repaired by a later change is no longer refused.
VaultResult<std::shared_ptr<const HostIndex>> alias_index(const storage::Storage& s);

// The resolved jump hosts of `host` in dialling order; "the vault requires a
// newer writer" when the host or one of them could not be read cleanly.
VaultResult<std::vector<params::EffectiveParams>> resolve_route(const storage::Storage& s,
                                                               const params::EffectiveParams& host);

// The alias of every host, with `host` in place of its stored entry.
VaultResult<config_export::AliasTable> aliases_with(const storage::Storage& s, const records::Host& host);

// `host` as the desktop holds it (saved or being edited) with parameters and
// aliases the caller worked out: its block and destinations. A proxy command
// at the host or at a jump host is "invalid proxy_command".
VaultResult<config_export::HostConfigEntry> describe_connection(const storage::Storage& s, const records::Host& host,
                                                               const params::EffectiveParams& e,
                                                               const config_export::AliasTable& aliases);
// The same after validating the host and resolving its parameters.
VaultResult<config_export::HostConfigEntry> connection_description(const storage::Storage& s,
                                                                  const records::Host& host);

// A value a new host would inherit and the group that gives it (none: the
// settings defaults, or a group no longer there).
template <class T>
struct Inherited {
  T value{};
  std::optional<std::string> group;
  bool operator==(const Inherited&) const = default;
};
struct InheritedDefaults {
  Inherited<std::optional<std::string>> user;
  Inherited<std::string> port;  // decimal; empty for port 0
  Inherited<std::vector<records::AuthMethod>> auth_order;
  Inherited<records::KeySelection> key_ids;
  Inherited<records::JumpSpec> jump;
  Inherited<bool> forward_agent;
  bool operator==(const InheritedDefaults&) const = default;
};
VaultResult<InheritedDefaults> inherited_defaults(const storage::Storage& s, const std::optional<RecordId>& group);

}  // namespace korvane::vault::ops::hosts
