/*
 * Applies a user's selections to a prepared import plan by setting flags on its rows. The kind of
 * a selection decides which table is searched and which error an unknown row gives. Lists are
 * searched by id and text, maps by key. Nothing is imported here; the flags only record the
 * choice, and choosing a row again changes nothing.
 */
#include "vault/import/import_plan.h"

#include <algorithm>

namespace korvane::vault::import {
namespace {
using K = VaultError::Kind;

// Both id and text must match, and only the first such row is marked.
VaultResult<bool> mark_in(std::vector<PlanRow>& rows, const Selection& s, const char* error) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const PlanRow& r) { return r.id == s.id && r.text == s.text; });
  if (it == rows.end()) return std::unexpected(VaultError::invalid(error));
  it->chosen = true;
  return true;
}

// The same for field changes, where the selection's text is the field path and the flag is
// `accepted`.
VaultResult<bool> mark_in(std::vector<doc::FieldChange>& rows, const Selection& s, const char* error) {
  auto it = std::find_if(rows.begin(), rows.end(),
                         [&](const doc::FieldChange& r) { return r.record_id == s.id && r.path == s.text; });
  if (it == rows.end()) return std::unexpected(VaultError::invalid(error));
  it->accepted = true;
  return true;
}

template <class Key>
VaultResult<bool> mark_at(std::map<Key, PlanRow>& rows, const Key& key, const char* error) {
  auto it = rows.find(key);
  if (it == rows.end()) return std::unexpected(VaultError::invalid(error));
  it->second.chosen = true;
  return true;
}
}  // namespace

VaultResult<bool> ImportPlan::mark_selected(const Selection& s) {
  switch (s.kind) {
    case SelectionKind::record: return mark_in(records, s, "import_selection");
    case SelectionKind::host_field: return mark_in(host_fields, s, "json_import");
    case SelectionKind::group_field: return mark_in(group_fields, s, "json_import");
    case SelectionKind::tag_field: return mark_in(tag_fields, s, "json_import");
    case SelectionKind::known_host: return mark_in(known_host_fields, s, "known_hosts");
    case SelectionKind::tunnel_field: return mark_in(tunnel_fields, s, "json_import");
    case SelectionKind::setting:
      // An index past the end answers false and is no error, unlike an unknown row in the other
      // tables.
      if (s.index >= settings.size()) return false;
      settings[s.index].chosen = true;
      return true;
    case SelectionKind::key: return mark_at(keys, s.id, "json_import");
    case SelectionKind::startup: {
      auto it = startup_snippets.find(s.id);
      // Likewise false when the row is missing or has no value to take over.
      if (it == startup_snippets.end() || !it->second.value) return false;
      it->second.chosen = true;
      return true;
    }
    case SelectionKind::snippet: return mark_at(snippets, s.id, "snippet_copy");
    case SelectionKind::certificate: return mark_at(certificates, s.id, "certificate_id");
    case SelectionKind::deployment:
      // A deployment is keyed by two ids, so a selection with only the first cannot name one.
      if (!s.second) return std::unexpected(VaultError::invalid("deployment_id"));
      return mark_at(deployments, std::pair(s.id, *s.second), "deployment_id");
  }
  // Reached only by a kind outside the cases above.
  return std::unexpected(VaultError::invalid("import_selection"));
}

VaultResult<void> ImportPlan::remove_key_row(const KeyRowRequest& request) {
  // The plan id is compared first, so a request made for another plan erases nothing. A key row
  // that is already gone gives the same stale error.
  if (request.plan_id != id || keys.erase(request.key_id) == 0) return verr(K::import_preview_stale);
  return {};
}

}  // namespace korvane::vault::import
