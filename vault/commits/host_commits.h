#pragma once
// The host editor's and group editor's saves: each one journal entry or
// nothing, refused as stale when the record changed since it was loaded, and
// refused when a saved password would stay bound to a host whose address,
// user, port or route changed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vault/params/destination.h"
#include "vault/storage/storage.h"

namespace korvane::vault::commits {

namespace hosts {
// Validates and stores the host under its own id.
VaultResult<void> update(storage::Storage& s, const records::Host& host);
// Reads only: the stored host must still be exactly `expected` (both absent
// counts as unchanged).
VaultResult<void> check_unchanged(const storage::Storage& s, const RecordId& host_id, const std::optional<records::Host>& expected);
// The host editor's save: refused as stale unless the stored host is still
// `expected` (none: a new host); a changed route must resolve and offer
// readable keys. `forget_password`: the host's own saved password goes with
// the change (the user agreed).
VaultResult<void> save_edited(storage::Storage& s, const records::Host& host, const std::optional<records::Host>& expected,
                              const std::vector<std::string>& tag_names, std::int64_t now_ms, bool forget_password = false);
VaultResult<void> commit_edit(storage::Storage& s, const records::Host& host, const std::vector<std::string>& tag_names,
                              std::int64_t now_ms, bool forget_password = false);
}  // namespace hosts

namespace groups {

// A host that a change of a group can reach, as it was before the change.
struct AffectedHost {
  RecordId host_id;
  params::hosts::Destination destination;  // carries the password source
};
// Every live host whose group chain holds the group.
VaultResult<std::vector<AffectedHost>> affected_hosts(const doc::VaultDoc& vd, const RecordId& group_id);

struct ExpectedGroup {
  RecordId id;
  records::Group group;  // as the editor loaded it
};
// No `expected`: a new group with a fresh id.
VaultResult<void> save(storage::Storage& s, const std::optional<ExpectedGroup>& expected, records::Group values, std::int64_t now_ms);

}  // namespace groups

}  // namespace korvane::vault::commits
