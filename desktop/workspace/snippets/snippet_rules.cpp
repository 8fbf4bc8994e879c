#include "desktop/workspace/snippets/snippet_rules.h"

#include <algorithm>
#include <set>

#include "common/display_safe.h"
#include "core/hostbook/snippet_calls.h"
#include "desktop/workspace/frame/error_text.h"

namespace korvane::desktop::workspace::snippets {
namespace {

namespace vs = core::hostbook::snippets;

const vault::records::SnippetVariable* find_var(const std::vector<vault::records::SnippetVariable>& vars,
                                                std::string_view name) {
  auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.name == name; });
  return it == vars.end() ? nullptr : &*it;
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

std::vector<Placeholder> command_placeholders(std::string_view command) {
  std::vector<Placeholder> out;
  std::set<std::string> seen;
  for (auto& t : vs::parse_placeholders(command)) {
    if (t.kind != vs::Token::Kind::placeholder || vs::is_host_placeholder(t.name)) continue;
    if (!seen.insert(t.name).second) continue;
    out.push_back({std::move(t.name), std::move(t.inline_default)});
  }
  return out;
}

std::vector<PlaceholderRow> placeholder_rows(std::string_view command, const std::vector<PlaceholderRow>& kept,
                                             const std::vector<vault::records::SnippetVariable>& saved) {
  std::vector<PlaceholderRow> out;
  for (const auto& p : command_placeholders(command)) {
    auto it = std::find_if(kept.begin(), kept.end(), [&](const PlaceholderRow& r) { return r.name == p.name; });
    if (it != kept.end()) {
      out.push_back(*it);
      continue;
    }
    PlaceholderRow row{p.name, {}, p.inline_default.value_or(""), false};
    if (const auto* v = find_var(saved, p.name)) {
      row.question = v->label.value_or("");
      if (v->default_value) row.default_value = *v->default_value;
      row.secret = v->kind.type == vault::records::VariableKind::Type::secret;
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<RecordId> unchanged_snippet_id(const EditorState& e, const std::vector<vault::records::Snippet>& saved) {
  if (!e.id) return std::nullopt;
  if (e.hosts != e.opened_hosts || e.send_newline != e.saved_newline) return std::nullopt;
  if (e.name != e.saved_name || e.command != e.saved_command) return std::nullopt;
  if (e.rows.empty()) return e.id;
  auto s = std::find_if(saved.begin(), saved.end(), [&](const auto& x) { return x.id == *e.id; });
  if (s == saved.end()) return std::nullopt;
  const auto placeholders = command_placeholders(e.saved_command);
  if (placeholders.size() != e.rows.size()) return std::nullopt;
  for (std::size_t i = 0; i < placeholders.size(); ++i) {
    const auto& p = placeholders[i];
    const auto& row = e.rows[i];
    const auto* v = find_var(s->variables, p.name);
    if (row.name != p.name) return std::nullopt;
    if (row.secret != (v && v->kind.type == vault::records::VariableKind::Type::secret)) return std::nullopt;
    if (row.question != (v && v->label ? *v->label : std::string())) return std::nullopt;
    // The command's own default shows in the row until another is stored.
    std::string def = v && v->default_value ? *v->default_value : std::string();
    if (def.empty() || (p.inline_default && def == *p.inline_default)) def.clear();
    const std::string& typed =
        p.inline_default && row.default_value == *p.inline_default ? std::string() : row.default_value;
    if (typed != def) return std::nullopt;
  }
  return e.id;
}

core::hostbook::snippets::Draft draft_of(const EditorState& e) {
  core::hostbook::snippets::Draft d;
  d.name = e.name;
  d.body = SecretString(e.command);
  d.send_newline = e.send_newline;
  const auto placeholders = command_placeholders(e.command);
  for (const auto& row : e.rows) {
    core::hostbook::snippets::EditorEntry entry;
    entry.name = row.name;
    if (!row.question.empty()) entry.label = row.question;
    // The command's own default is already in the command: stored once.
    auto p = std::find_if(placeholders.begin(), placeholders.end(), [&](auto& x) { return x.name == row.name; });
    const bool own = p != placeholders.end() && p->inline_default && *p->inline_default == row.default_value;
    if (!own) entry.default_value = SecretString(row.default_value);
    entry.secret = row.secret;
    d.entries.push_back(std::move(entry));
  }
  if (e.id) {
    d.id = *e.id;
    d.baseline = core::hostbook::snippets::Baseline{e.saved_name, SecretString(e.saved_command), e.saved_newline};
  }
  return d;
}

std::string validation_notice(i18n::Language l, const CodedError& e) {
  if (e.code == ErrorCode::already_exists) return i18n::tr(l, "snippets.changed");
  if (e.code == ErrorCode::invalid_input) return i18n::tr(l, "snippets.invalid");
  return error_text(l, e);
}

std::string run_notice(i18n::Language l, const CodedError& e) {
  if (e.code == ErrorCode::already_exists) return i18n::tr(l, "snippets.fill.changed");
  return validation_notice(l, e);
}

std::string skipped_notice(i18n::Language l, std::string_view snippet, const std::vector<std::string>& missing) {
  std::string names;
  for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
  auto text = i18n::tr(l, "snippets.startup.skipped");
  i18n::replace_all(text, "{snippet}", display_safe(snippet));
  i18n::replace_all(text, "{names}", names);
  return text;
}

std::string fill_label(const std::optional<std::string>& question, std::string_view name) {
  if (question && !blank(*question)) return display_safe(*question);
  return std::string(name);
}

std::string command_preview(std::string_view command) {
  const auto end = command.find_first_of("\r\n");
  return display_safe(command.substr(0, end));
}

std::string display_safe_lines(std::string_view text) {
  std::string out;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    out += display_safe(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace korvane::desktop::workspace::snippets
