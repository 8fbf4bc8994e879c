/*
 * Converts between the saved host record and the flat draft the editor works on. draft_from reads
 * a host into text fields and choices, has_changes compares the draft with a fresh reading of the
 * saved host, and build_host writes the draft back over that host or names the field to mark. A
 * value added to one direction needs its counterpart in the other, or an untouched host would look
 * edited or lose the value on save.
 */
#include "desktop/workspace/host_editor/host_draft.h"

#include <cstdlib>
#include <filesystem>

#include "core/hostbook/entry_fields.h"

namespace korvane::desktop::workspace::host_editor {
// No saved host gives the default draft, which is also what a new host is compared with.
Draft draft_from(const std::optional<vault::records::Host>& saved) {
  Draft d;
  if (!saved) return d;
  const auto& h = *saved;
  d.name = h.name;
  d.address = h.address;
  d.user = h.params.user.value_or("");
  d.port = h.params.port ? std::to_string(*h.params.port) : "";
  d.auth = choice_from_order(h.params.auth_order);
  d.keys = h.params.key_ids;
  // Three states: no value is unset (inherited), true is on, false is off.
  d.forward = !h.params.forward_agent ? Forward::unset : *h.params.forward_agent ? Forward::on : Forward::off;
  d.route = route_from_jump(h.params.jump);
  d.group = h.group_id;
  // The map holds a flag for each tag id; only those flagged true count as chosen.
  for (const auto& [id, member] : h.tag_ids)
    if (member) d.tags.chosen.push_back(id);
  d.start_mode = h.params.session_attach;
  // The key file is the host's IdentityFile line: an unchanged host compares equal.
  for (const auto& [k, v] : h.ssh_config_extra)
    if (k == "IdentityFile") d.key_file = v;
  return d;
}

// Compares values, not edits made, so typing a letter and deleting it again counts as no change. A
// pending tag does count, since draft_from leaves that list empty.
bool has_changes(const Draft& d, const std::optional<vault::records::Host>& saved) { return !(d == draft_from(saved)); }

Expected<Built, FieldError> build_host(const Draft& d, const std::optional<vault::records::Host>& saved, const char* home) {
  const std::optional<std::string_view> user =
      d.user.empty() ? std::nullopt : std::optional<std::string_view>(d.user);
  // An empty user means none is set, but one made of blanks alone is refused.
  if (user && trim_blanks(*user).empty()) return std::unexpected(FieldError::user);
  // Tries the port alone with placeholder name and address, so a refusal here can be pinned on the
  // port. An empty port skips the trial.
  if (!d.port.empty() && !core::hostbook::hosts::from_entry_fields(std::nullopt, "x", "x", d.port, std::nullopt,
                                                                     core::hostbook::hosts::AuthInherit{}, 0))
    return std::unexpected(FieldError::port);
  core::hostbook::hosts::AuthChoice auth = core::hostbook::hosts::AuthInherit{};
  if (auto order = order_from_choice(d.auth)) auth = *order;
  auto h = core::hostbook::hosts::from_entry_fields(saved, d.name, d.address, d.port, user, auth);
  // User and port have passed by now, so what is still refused is marked at the address.
  if (!h) return std::unexpected(FieldError::address);
  h->params.key_ids = d.keys;
  h->params.forward_agent =
      d.forward == Forward::unset ? std::nullopt : std::optional<bool>(d.forward == Forward::on);
  h->params.jump = jump_from_route(d.route, saved ? saved->params.jump : std::nullopt);
  h->params.session_attach = d.start_mode;
  h->group_id = d.group;
  h->tag_ids.clear();
  for (const auto& id : d.tags.chosen) h->tag_ids[id] = true;
  // A key file path is kept as the host's IdentityFile line, "~/" expanded.
  std::string key_file = d.key_file;
  if (!home) home = std::getenv("HOME");
  // With home "/home/u", "~/.ssh/k" becomes "/home/u/.ssh/k". A path like "~other/k", or one with
  // no home known, is kept as typed.
  if (key_file.size() >= 2 && key_file.starts_with("~/") && home)
    key_file = (std::filesystem::path(home) / key_file.substr(2)).string();
  // Old lines go first, so the host ends with one IdentityFile line at most, and none when the
  // field is blank.
  std::erase_if(h->ssh_config_extra, [](const auto& kv) { return kv.first == "IdentityFile"; });
  if (!trim_blanks(key_file).empty()) h->ssh_config_extra.emplace_back("IdentityFile", key_file);
  // Pending tags have no ids yet, so their names travel beside the host.
  return Built{std::move(*h), d.tags.pending};
}

}  // namespace korvane::desktop::workspace::host_editor
