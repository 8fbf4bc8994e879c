#pragma once
// Vault operations that change the document, each one committed change.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vault/params/destination.h"
#include "vault/records/host.h"
#include "vault/records/snippet.h"
#include "vault/storage/storage.h"

namespace korvane::vault::ops {

// A listed entry this version cannot read: its id and stored name.
struct Unreadable {
  RecordId id;
  std::string name;
};
template <class T>
using Row = std::variant<T, Unreadable>;

namespace hosts {
// Removes the host, its tunnels and its key deployments in one change.
VaultResult<void> remove(storage::Storage& s, const RecordId& host_id, std::int64_t now_ms);
// Host save with tags typed by name (duplicates merged into the first listed).
// A saved password stays with the destination it was saved for: a change of
// address, user, port or route is refused while one applies, unless
// `forget_password` drops the host's own saved password in the same change
// (one of a group or the defaults is never dropped here).
VaultResult<void> save_with_tags(storage::Storage& s, records::Host host, const std::vector<std::string>& tag_names,
                                 std::int64_t now_ms, bool forget_password = false);
VaultResult<std::vector<Row<records::Host>>> list(const storage::Storage& s);
}  // namespace hosts

namespace tunnels {
VaultResult<void> save(storage::Storage& s, const records::Tunnel& t);
VaultResult<void> remove(storage::Storage& s, const RecordId& id, std::int64_t deleted_at);
VaultResult<std::vector<Row<records::Tunnel>>> list(const storage::Storage& s);
}  // namespace tunnels

namespace snippets {
VaultResult<void> create(storage::Storage& s, const records::Snippet& snippet);
VaultResult<void> remove(storage::Storage& s, const RecordId& id, std::int64_t deleted_at);
VaultResult<std::vector<Row<records::Snippet>>> list(const storage::Storage& s);
}  // namespace snippets

}  // namespace korvane::vault::ops
