#pragma once
// The snippets page's rules that need no window: the placeholders of a
// command as the editor lists them, whether the editor still shows the saved
// snippet, the notices of refused saves and runs, and the fill labels.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/coded_error.h"
#include "core/hostbook/snippet_store.h"
#include "desktop/i18n/text.h"
#include "vault/records/snippet.h"

namespace korvane::desktop::workspace::snippets {

// One placeholder row of the editor.
struct PlaceholderRow {
  std::string name;
  std::string question;
  std::string default_value;  // as typed; the command's own default shows here first
  bool secret = false;
  bool operator==(const PlaceholderRow&) const = default;
};

struct Placeholder {
  std::string name;
  std::optional<std::string> inline_default;  // "{{name=value}}"
};
// Each placeholder once, in order of first use, the host's own left out.
std::vector<Placeholder> command_placeholders(std::string_view command);

// The rows for a command: a row kept by name when the command still uses it,
// the saved variable's question and default for a new one.
std::vector<PlaceholderRow> placeholder_rows(std::string_view command, const std::vector<PlaceholderRow>& kept,
                                             const std::vector<vault::records::SnippetVariable>& saved);

struct EditorState {
  std::optional<RecordId> id;  // none: a new snippet
  std::string saved_name, saved_command;
  bool saved_newline = true;
  std::string name, command;
  bool send_newline = true;
  std::vector<RecordId> opened_hosts, hosts;  // start-up hosts, in host list order
  std::vector<PlaceholderRow> rows;
};

// The edited snippet's id while the editor matches the saved snippet exactly
// (byte for byte, no trimming); none for a new snippet or any difference,
// also when the saved snippet left the list.
std::optional<RecordId> unchanged_snippet_id(const EditorState& e, const std::vector<vault::records::Snippet>& saved);

// What the editor submits: the draft with its placeholder entries.
core::hostbook::snippets::Draft draft_of(const EditorState& e);

// A refused save, delete or reload: the snippet changed meanwhile, the editor's
// input, or the error's own text.
std::string validation_notice(i18n::Language l, const CodedError& e);
// A refused run from the fill dialog.
std::string run_notice(i18n::Language l, const CodedError& e);

// A start-up snippet skipped for values nobody gave: its name made safe, the names listed.
std::string skipped_notice(i18n::Language l, std::string_view snippet, const std::vector<std::string>& missing);

// A fill field's label: its question unless blank, else its name; controls escaped.
std::string fill_label(const std::optional<std::string>& question, std::string_view name);

// Several lines as the send question shows them: each line made safe, the
// line breaks kept.
std::string display_safe_lines(std::string_view text);

// The list's second line: the command's first line, controls escaped.
std::string command_preview(std::string_view command);

}  // namespace korvane::desktop::workspace::snippets
