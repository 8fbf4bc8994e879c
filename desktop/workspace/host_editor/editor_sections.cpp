/*
 * Turns the sections' state into what the view shows: rows for the choosers, chips for the tags,
 * and the status line's text. GroupSection answers what a host inherits through one lookup,
 * source, which treats "no group" as the vault defaults and an unlisted group as nothing. The
 * draft's part comes in as an argument on each call, so the sections keep no copy of the user's
 * choice. TagSection::add is the one method here that changes the draft's part handed to it.
 */
#include "desktop/workspace/host_editor/editor_sections.h"

#include <algorithm>
#include <cctype>

#include "common/display_safe.h"
#include "core/core_texts.h"
#include "core/localized.h"
#include "desktop/workspace/host_editor/key_chooser.h"
#include "desktop/workspace/host_editor/view_rows.h"

namespace korvane::desktop::workspace::host_editor {
namespace {

// Lowers byte by byte for the search below. The lambda takes unsigned char because std::tolower is
// undefined for negative values, which a plain char of a UTF-8 name can hold.
std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

// The pointer leads into ungrouped_ or groups_, so it holds only until the next set(). Callers
// read it at once and do not keep it.
const GroupChoice* GroupSection::source(const std::optional<RecordId>& group) const {
  if (!group) return ungrouped_ ? &*ungrouped_ : nullptr;
  for (const auto& g : groups_)
    if (g.id == *group) return &g;
  return nullptr;
}

// Empty both when the group passes nothing down and when it is not listed; the three lookups below
// work the same way.
std::optional<Inherited> GroupSection::inherited_auth(const std::optional<RecordId>& group) const {
  const auto* g = source(group);
  return g ? g->auth : std::nullopt;
}

std::optional<std::string> GroupSection::inherited_route(const std::optional<RecordId>& group) const {
  const auto* g = source(group);
  return g ? g->route : std::nullopt;
}

std::optional<std::string> GroupSection::inherited_user(const std::optional<RecordId>& group) const {
  const auto* g = source(group);
  return g ? g->user : std::nullopt;
}

std::optional<std::string> GroupSection::inherited_port(const std::optional<RecordId>& group) const {
  const auto* g = source(group);
  return g ? g->port : std::nullopt;
}

QString GroupSection::text(i18n::Language l, const std::optional<RecordId>& group) const {
  if (!group) return q(i18n::tr(l, "host_edit.group_none"));
  if (const auto* g = source(group)) return q(display_safe(g->name));
  // A group that is not in the list has no name to show, so its id stands in.
  return q(group->to_string());
}

QVariantList GroupSection::option_rows(i18n::Language l, const std::optional<RecordId>& group,
                                       std::string_view search) const {
  QVariantList out;
  // Added before the filter runs, so leaving the group stays possible whatever the search holds.
  // Its empty value is what pick_group reads as no group.
  out.push_back(row({{"id", QString("host-group-None")}, {"value", QString()},
                     {"label", q(i18n::tr(l, "host_edit.group_none"))}, {"selected", !group}}));
  const std::string query = lowered(trim_blanks(search));
  for (const auto& g : groups_) {
    // Matches anywhere in the name without regard to ASCII case: "PROD" finds "eu-prod". An empty
    // query keeps every group.
    if (!query.empty() && lowered(g.name).find(query) == std::string::npos) continue;
    out.push_back(row({{"id", q("host-group-" + g.id.to_string())}, {"value", q(g.id.to_string())},
                       {"label", q(display_safe(g.name))}, {"selected", group == g.id}}));
  }
  return out;
}

TagOutcome TagSection::add(TagState& tags) {
  const auto outcome = add_tag(tags, vault_tags_, input_);
  // A refused tag stays in the input so the user can correct it; with any other outcome the text
  // is done with.
  if (outcome != TagOutcome::invalid && outcome != TagOutcome::limit) input_.clear();
  return outcome;
}

QStringList TagSection::pending_rows(const TagState& tags) const {
  QStringList out;
  for (const auto& p : tags.pending) out << q(display_safe(p));
  return out;
}

QVariantList TagSection::chip_rows(const TagState& tags) const {
  QVariantList out;
  for (const auto& t : vault_tags_) {
    // A chip is on when the draft has chosen its id; names typed but not yet saved are in
    // pending_rows instead.
    bool on = std::find(tags.chosen.begin(), tags.chosen.end(), t.id) != tags.chosen.end();
    out.push_back(row({{"id", q(t.id.to_string())}, {"label", q(display_safe(t.name))}, {"selected", on}}));
  }
  return out;
}

QVariantList KeySection::option_rows(i18n::Language l, const std::optional<vault::records::KeySelection>& selection,
                                     std::string_view search) const {
  return key_option_rows(l, selection, keys_, search);
}

void EditorStatus::show_failure(i18n::Language l, const CodedError& e) {
  // The error's message, else its title.
  auto d = localized::describe(l == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish, e);
  // The key has to go, since message() prefers it and would hide the error's words.
  message_key.reset();
  message_text = d.message.empty() ? d.title : d.message;
}

QString EditorStatus::message(i18n::Language l) const {
  if (message_key) return q(i18n::tr(l, *message_key));
  return message_text ? q(*message_text) : QString();
}

QString EditorStatus::error_field_id() const {
  switch (error_field) {
    case FieldError::none: return {};
    case FieldError::address: return "host-address";
    case FieldError::user: return "host-user";
    case FieldError::port: return "host-port";
  }
  // Reached only by a value outside the enum; the switch covers each named one.
  return {};
}

}  // namespace korvane::desktop::workspace::host_editor
