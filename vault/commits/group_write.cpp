/*
 * Checks a group's own fields and its place in the tree of groups, then puts it into the document.
 * The tree check works on a map from group id to parent id built from the stored groups. Stored
 * cycles are first cut in that map, the new parent is then entered, and finally the chains are
 * walked again to catch a loop or too much depth. It has to run inside a change, since it writes
 * to the document it is given.
 */
#include "vault/commits/group_write.h"

#include <algorithm>
#include <map>
#include <set>

#include "vault/doc/list.h"
#include "vault/doc/settings.h"
#include "vault/records/host_rules.h"
#include "vault/records/text_rules.h"

namespace korvane::vault::commits {

VaultResult<void> validate_named(const records::Group& g) {
  if (!records::text::is_valid_text(g.name, 1, 128)) return std::unexpected(VaultError::invalid("name"));
  if (g.notes.size() > 16384) return std::unexpected(VaultError::invalid("notes"));
  TRY(records::validate_sort_key(g.sort_key));
  return records::hosts::validate_params(g.params, false, g.id);
}

namespace groups {

VaultResult<void> put_checked(doc::VaultDoc& vd, const records::Group& group) {
  TRY(commits::validate_named(group));
  auto listed = TRY(doc::list<records::Group>(vd));
  // Ordered by id, as the cycle repair needs. A group this version cannot
  // read takes part without a parent.
  std::map<RecordId, std::optional<RecordId>> parents;
  for (const auto& entry : listed) {
    if (const auto* g = std::get_if<records::Group>(&entry)) parents[g->id] = g->parent_id;
    else parents[std::get<doc::Unreadable>(entry).id] = std::nullopt;
  }

  // A cycle is cut at its smallest id. With stored A -> B -> A and A < B, A loses its parent in
  // the map; the record itself is altered only if it is A and still carries the stored parent.
  records::Group record = group;
  std::set<RecordId> visited;
  for (const auto& [start, unused] : parents) {
    std::vector<RecordId> walk;
    std::optional<RecordId> at = start;
    while (at && parents.contains(*at) && !visited.contains(*at)) {
      auto pos = std::find(walk.begin(), walk.end(), *at);
      if (pos != walk.end()) {
        RecordId top = *std::min_element(pos, walk.end());
        if (top == record.id && record.parent_id == parents[top]) record.parent_id.reset();
        parents[top].reset();
        break;
      }
      walk.push_back(*at);
      at = parents[*at];
    }
    visited.insert(walk.begin(), walk.end());
  }

  // Entered after the repair, so a loop found below was closed by this write.
  parents[record.id] = record.parent_id;
  // All chains are walked, not just this group's, because a new parent also deepens the groups
  // below it.
  for (const auto& [start, unused] : parents) {
    std::set<RecordId> seen;
    RecordId at = start;
    while (true) {
      if (!seen.insert(at).second || seen.size() > doc::kMaxGroupChain)
        return std::unexpected(VaultError::invalid("parent_id"));
      const auto& p = parents[at];
      if (!p || !parents.contains(*p)) break;
      at = *p;
    }
  }
  return doc::put(vd, record.id, record);
}

}  // namespace groups
}  // namespace korvane::vault::commits
