#include "vault/workspace/document.h"

#include "vault/records/text_records.h"

namespace korvane::vault::workspace {

bool is_valid(const std::vector<WorkspaceWindow>& windows) { return validate(windows); }

Expected<std::string, VaultError> to_json(const Workspace& w) { return to_json(w.windows); }

Expected<Workspace, VaultError> from_json(std::string_view text) {
  auto windows = read_workspace_text(text);
  if (!windows) return std::unexpected(windows.error());
  return Workspace{std::move(*windows)};
}

}  // namespace korvane::vault::workspace
