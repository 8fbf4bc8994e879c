/*
 * Collects the root entries touched by changes newer than a given version. For each peer it finds
 * the first change not fully covered, then climbs from each operation's container towards the
 * root. The state's lock is held throughout.
 */
#include "vault/crdt/written.h"

#include <algorithm>
#include <mutex>

#include "vault/crdt/access.h"

namespace korvane::vault::crdt {

std::optional<Written> written_since(const Doc& d, const VersionVector& since) {
  detail::DocState& s = DocAccess::state(d);
  std::lock_guard l(s.mu);
  detail::commit_txn(s);
  Written out;
  for (auto& [peer, end] : s.vv.entries()) {
    const Counter have = since.get(peer);
    if (have >= end) continue;
    const auto& pos = s.by_peer[peer];
    // Needs the peer's positions ordered by change end. The first change found may be partly
    // covered.
    auto it = std::partition_point(pos.begin(), pos.end(), [&](std::uint32_t p) { return s.log[p].end <= have; });
    for (; it != pos.end(); ++it) {
      const detail::Change& c = s.log[*it];
      if (c.compacted) return std::nullopt;
      for (auto& op : c.ops) {
        // With have = 5, an operation at 3 of length 2 is skipped, while one at 4 of length 3
        // counts.
        if (op.counter + op.len() <= have) continue;
        // Up to the child right under the root: its key names the root's entry.
        std::uint32_t at = op.container, below = detail::kNoParent;
        while (s.containers[at].parent != detail::kNoParent) below = at, at = s.containers[at].parent;
        std::uint32_t key;
        // When below is unset, the operation is on the root itself, and only a map write names an
        // entry.
        if (below != detail::kNoParent) key = s.containers[below].key;
        else if (auto* ms = std::get_if<detail::MapSetOp>(&op.body)) key = ms->key;
        else continue;  // a root that is a text has no entries
        out[s.key_names[s.containers[at].key]].insert(s.key_names[key]);
      }
    }
  }
  return out;
}

}  // namespace korvane::vault::crdt
