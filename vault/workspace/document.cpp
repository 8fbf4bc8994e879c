/*
 * Thin adapter between Workspace and the record library: checking, writing and reading are all
 * delegated to records::workspace, and from_json wraps the windows it gets back.
 */
#include "vault/workspace/document.h"

#include "vault/records/text_records.h"

namespace korvane::vault::workspace {

bool is_valid(const std::vector<records::WorkspaceWindow>& windows) { return records::workspace::validate(windows); }

Expected<std::string, VaultError> to_json(const Workspace& w) { return records::workspace::to_json(w.windows); }

Expected<Workspace, VaultError> from_json(std::string_view text) {
  auto windows = TRY(records::workspace::read_workspace_text(text));
  return Workspace{std::move(windows)};
}

}  // namespace korvane::vault::workspace
