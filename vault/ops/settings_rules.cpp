/*
 * Checks settings field by field and returns the first broken rule as an invalid error with the
 * setting's dotted name. Bounds are inclusive, and an optional field that is not set passes.
 */
#include "vault/ops/settings_rules.h"

#include <set>

#include "vault/records/text_rules.h"

namespace korvane::vault::ops::settings {
namespace {
std::unexpected<VaultError> bad(const char* f) { return std::unexpected(VaultError::invalid(f)); }
}  // namespace

Expected<void, VaultError> validate_local(const records::LocalSettings& s) {
  if (s.terminal_font_size < 8 || s.terminal_font_size > 72) return bad("terminal.font_size");
  if (s.files_editor_command && !records::text::is_valid_text(*s.files_editor_command, 1, 4096))
    return bad("files.editor_command");
  // 1440 minutes is one day. Zero is refused; no value at all is the way to leave it unset.
  if (s.security_auto_lock_minutes &&
      (*s.security_auto_lock_minutes < 1 || *s.security_auto_lock_minutes > 1440))
    return bad("security.auto_lock_minutes");
  if (s.agent_key_ids.size() > 100) return bad("agent.key_ids");
  // The set drops repeats, so a smaller size reveals one: A, B, A gives 2 against 3.
  std::set<RecordId> seen(s.agent_key_ids.begin(), s.agent_key_ids.end());
  if (seen.size() != s.agent_key_ids.size()) return bad("agent.key_ids");
  return {};
}

Expected<void, VaultError> validate_portable(const records::Settings& s) {
  if (s.terminal_scrollback_lines < 1000 || s.terminal_scrollback_lines > 1000000)
    return bad("terminal.scrollback_lines");
  if (s.transfers_max_parallel < 1 || s.transfers_max_parallel > 4) return bad("transfers.max_parallel");
  if (!records::text::is_valid_path(s.image_upload_dir)) return bad("image.upload_dir");
  return {};
}

}  // namespace korvane::vault::ops::settings
