/*
 * Does the text work behind snippets: bodies made ready to send, editor entries turned into stored
 * variable declarations, and remembered values read from and written to JSON. The functions work
 * on their arguments alone and touch no storage. from_text, remember and to_text form one round
 * trip in that order, with remember changing the map in place and limiting its size.
 */
#include "core/hostbook/snippet_text.h"

#include <nlohmann/json.hpp>

#include "vault/ops/snippets.h"
#include "vault/records/text_rules.h"

namespace korvane::core::hostbook::snippets {
namespace {

Result<void> check(const vault::records::Snippet& s) {
  if (auto r = vault::ops::snippets::validate_snippet(s); !r) return fail(CodedError::from_vault(r.error()));
  return {};
}

bool is_name_text(std::string_view inner) {
  // The "|q" ending goes first, then everything from the first '='. For "port=22|q" that leaves
  // "port=22" and then "port"; without '=' find gives npos and substr keeps it all.
  if (inner.ends_with("|q")) inner.remove_suffix(2);
  return vault::ops::snippets::is_placeholder_name(inner.substr(0, inner.find('=')));
}

}  // namespace

SecretString normalize_newlines(std::string_view text) {
  SecretString out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the second half of a CRLF pair, so "a\r\nb\rc" becomes "a\nb\nc" without an extra
      // empty line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Result<SecretString> body_text(const vault::records::Snippet& s) {
  TRY(check(s));
  return normalize_newlines(s.body);
}

Result<SecretString> literal_text(const vault::records::Snippet& s) {
  TRY(check(s));
  if (!s.variables.empty()) return fail_core(ErrorCode::unsupported);
  const std::string& b = s.body;
  SecretString out;
  std::optional<std::size_t> open;  // where the text after an opening "{{" starts in `out`
  for (std::size_t i = 0; i < b.size();) {
    if (b[i] == '\r') {
      out.push_back('\n');
      i += (i + 1 < b.size() && b[i + 1] == '\n') ? 2 : 1;
    } else if (b.compare(i, 3, "\\{{") == 0) {
      // The escaped form is tested before the plain one and leaves open alone, so it never starts
      // a placeholder.
      out.append("{{");
      i += 3;
    } else if (b.compare(i, 2, "{{") == 0) {
      out.append("{{");
      // A second opening replaces the first: in "{{a {{b}}" only "b" is tested as a name.
      open = out.size();
      i += 2;
    } else if (b.compare(i, 2, "}}") == 0 && open) {
      if (is_name_text(out.view().substr(*open))) {
        out.clear();
        return fail_core(ErrorCode::unsupported);
      }
      out.append("}}");
      open.reset();
      i += 2;
    } else {
      out.push_back(b[i]);
      ++i;
    }
  }
  return out;
}

std::vector<vault::records::SnippetVariable> declared_variables(const vault::records::Snippet& s,
                                                        const std::vector<vault::records::SnippetVariable>& previous,
                                                        std::vector<EditorEntry> entries) {
  std::vector<vault::records::SnippetVariable> out;
  for (const auto& field : vault::ops::snippets::used_variables(s)) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const EditorEntry& e) { return e.name == field.name; });
    if (it == entries.end()) continue;
    EditorEntry entry = std::move(*it);
    // Each entry serves one field; what is left at the end matched no variable of the body and is
    // only wiped.
    entries.erase(it);
    vault::records::SnippetVariable v;
    v.name = field.name;
    if (entry.secret) {
      v.kind.type = vault::records::VariableKind::Type::secret;
    } else {
      auto prev = std::find_if(previous.begin(), previous.end(), [&](const auto& p) { return p.name == field.name; });
      // The entry is read only for secret or not, so without the old kind a choice would be lost
      // on each save. Marking the variable secret does drop the choice.
      if (prev != previous.end() && prev->kind.type == vault::records::VariableKind::Type::choice) v.kind = prev->kind;
    }
    if (entry.label && !vault::records::text::trim(*entry.label).empty()) v.label = entry.label;
    if (!entry.default_value.empty()) v.default_value = std::string(entry.default_value.view());
    entry.default_value.clear();
    // A plain text variable with no label and no default says nothing the body does not, so no
    // declaration is stored.
    if (v.kind.type == vault::records::VariableKind::Type::text && !v.label && !v.default_value) continue;
    out.push_back(std::move(v));
  }
  for (auto& e : entries) e.default_value.clear();
  return out;
}

}  // namespace korvane::core::hostbook::snippets

namespace korvane::core::hostbook::snippet_values {

SnippetValues from_text(const std::optional<std::string_view>& text) {
  if (!text) return {};
  // Plain JSON: a key given twice keeps its last value.
  auto j = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  SnippetValues out;
  for (const auto& [id, inner] : j.items()) {
    if (!inner.is_object()) return {};
    auto& slot = out[id];
    for (const auto& [name, value] : inner.items()) {
      // One value of the wrong type discards the whole text, not just its entry: {"a":{"x":1}}
      // gives an empty map, even beside good entries.
      if (!value.is_string()) return {};
      slot[name] = value.get<std::string>();
    }
  }
  return out;
}

std::string to_text(const SnippetValues& values) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [id, inner] : values) {
    auto& o = j[id] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : inner) o[name] = value;
  }
  // Strict dumping throws on invalid UTF-8; with replace such bytes become U+FFFD and the call
  // goes on.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void remember(SnippetValues& values, const vault::records::Snippet& s, const std::map<std::string, std::string>& entered) {
  // Creates the entry even if nothing gets remembered, so the find below always succeeds.
  auto& kept = values[s.id.to_string()];
  // Only what the body asks for; names remembered before stay.
  for (const auto& field : vault::ops::snippets::used_variables(s)) {
    if (field.kind.type == vault::records::VariableKind::Type::secret) continue;
    if (auto e = entered.find(field.name); e != entered.end()) kept[field.name] = e->second;
  }
  // Ids are time-ordered: the smallest is the oldest snippet. The snippet
  // that just ran stays, whatever its age.
  const auto mine = values.find(s.id.to_string());
  while (values.size() > kMaxSnippets) {
    auto victim = values.begin();
    // With one entry too many and the current snippet first in order, the second entry is erased.
    if (victim == mine) ++victim;
    values.erase(victim);
  }
}

}  // namespace korvane::core::hostbook::snippet_values
