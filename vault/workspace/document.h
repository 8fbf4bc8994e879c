#pragma once
// The saved workspace of this device as one document: the windows and tabs
// that "workspace.json" holds. The text form and its reader live with the
// record types (vault/records/workspace.h, text_records.h); this is the
// checked whole that the host book serialises.
#include <string>
#include <vector>

#include "common/component_errors/vault_error.h"
#include "vault/records/workspace.h"

namespace korvane::vault::workspace {

struct Workspace {
  std::vector<records::WorkspaceWindow> windows;
  bool operator==(const Workspace&) const = default;
};


inline constexpr std::uint32_t kSchema = 1;

// Unique window and tab ids, active tabs of their own window, and the path
// rules of files tabs.
bool is_valid(const std::vector<records::WorkspaceWindow>& windows);

// The compact "workspace.json" text; `VaultError::Invalid` naming
// "workspace" when the windows break a rule or hold text that is not UTF-8.
Expected<std::string, VaultError> to_json(const Workspace& w);

// The reverse, with the loader's errors: a newer schema is SchemaTooNew,
// anything else unreadable InvalidDocument.
Expected<Workspace, VaultError> from_json(std::string_view text);

}  // namespace korvane::vault::workspace
