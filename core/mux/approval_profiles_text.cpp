// The built-in approval profiles (TOML), compiled into the program.
#include "core/mux/approval_profiles.h"

namespace korvane::core::multiplexer::approval {

// The source that profile_set hands to ProfileSet::build. One faulty rule fails the whole build
// and leaves no profile at all, so an edit here has to satisfy every check in compile_rule. For
// example, block_from = 0 in claude-code's request selects the first of its three `require`
// patterns, and 3 would be refused.
std::string_view embedded_profiles_text() noexcept {
  // The raw literal passes backslashes to the TOML parser untouched. TOML's single-quoted strings
  // keep them as well, so '\s' reaches compile_pattern as written; in a double-quoted string TOML
  // resolves escapes first, which is why the pattern with quotes inside it ends in \\? to give \?.
  // The text must not contain the closing delimiter, a parenthesis followed by TOML and a quote.
  static constexpr std::string_view kText = R"TOML(
# The approval profiles: how an AI coding agent's waiting dialog is recognised
# in its pane and which keys answer it. Part of the program; never loaded at
# run time. Patterns are multi-line regular expressions without back
# references. A rule whose texts or keys were not confirmed ("unverified")
# must stand switched off, on itself or on its profile. A rule that approves
# with "enter" confirms the marked option, so it must check the mark
# ("selected"). "block_above" counts the rows above the anchor that still
# belong to the dialog, so the fingerprint covers what it asks about.
schema = 1

[[profile]]
id = "claude-code"
kind = "claude_code"
enabled = true
osc7501_app = ["claude-code"]
herdr_agent = ["claude"]
process_names = ["claude"]
scan_rows = 40

[[profile.request]]
id = "permission"
kind = "permission"
require = ['Do you want to proceed\?', '^\s*\S?\s*1\. Yes', 'Esc to cancel']
forbid = []
selected = '^\s*[›>❯]\s*1\. Yes'
block_from = 0
block_above = 40
approve = { keys = ["enter"] }
deny = { keys = ["esc"], then_reply = true }
verified = "doc"

[[profile]]
id = "codex"
kind = "codex"
enabled = true
osc7501_app = ["codex"]
herdr_agent = ["codex"]
process_names = ["codex"]
scan_rows = 40

[[profile.request]]
id = "exec"
kind = "permission"
require = ['Would you like to run the following command\?', '^\s*[›>]?\s*1\. Yes, proceed \(y\)', '\(esc\)\s*$']
forbid = []
summary = '^\s*\$ (?P<summary>.+)$'
block_from = 0
approve = { keys = ["y"] }
deny = { keys = ["esc"], then_reply = true }
verified = "source"

[[profile.request]]
id = "patch"
kind = "permission"
enabled = false
require = ['^\s*[›>]?\s*1\. Yes, proceed \(y\)', 'No, and tell Codex what to do differently \(esc\)']
forbid = ['Would you like to run the following command\?']
block_from = 0
block_above = 40
approve = { keys = ["y"] }
deny = { keys = ["esc"], then_reply = true }
verified = "unverified"

# Texts and keys from Gemini CLI 0.1.18, not compared with a current version.
[[profile]]
id = "gemini"
kind = "gemini_cli"
enabled = false
osc7501_app = []
herdr_agent = ["gemini"]
process_names = ["gemini"]
scan_rows = 40

[[profile.request]]
id = "exec"
kind = "permission"
require = ["Allow execution of: '.*'\\?", '● 1\. Yes, allow once', '3\. No, suggest changes \(esc\)']
forbid = []
selected = '● 1\. Yes, allow once'
block_from = 0
approve = { keys = ["enter"] }
deny = { keys = ["esc"] }
verified = "unverified"

# Keys and the selection marker known only from outside descriptions; no key
# safely rejects its dialog, so it has approve keys only.
[[profile]]
id = "opencode"
kind = "open_code"
enabled = false
osc7501_app = ["opencode"]
herdr_agent = ["opencode"]
process_names = ["opencode"]
scan_rows = 40

[[profile.request]]
id = "permission"
kind = "permission"
require = ['Permission required', 'Allow once', 'Reject', 'enter confirm']
forbid = []
selected = '[›>●▶]\s*Allow once'
block_from = 0
block_above = 40
approve = { keys = ["enter"] }
verified = "unverified"
)TOML";
  // The view points at static storage, so it stays valid for the whole run and nothing is copied.
  return kText;
}

}  // namespace korvane::core::multiplexer::approval
