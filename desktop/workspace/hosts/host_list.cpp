/*
 * Turns hosts, groups and connection state into what the views draw: status levels, sections by
 * group, sidebar rows and short texts. Both section builders go through bucket, which hands out
 * positions in hosts and groups instead of copies. Sections and rows are therefore only valid with
 * the lists they were built from, and must be built again when those change. Status levels are
 * ordered numbers: they index the table in status_key, and the highest one wins when a host has
 * several tabs.
 */
#include "desktop/workspace/hosts/host_list.h"

#include <algorithm>
#include <array>

namespace korvane::desktop::workspace {

std::string_view status_key(std::uint8_t s) {
  static constexpr std::array<std::string_view, 7> keys = {
      "workspace.not_connected", "workspace.local_exited", "workspace.local_running", "workspace.connecting",
      "status.interrupted_reconnecting", "status.connected", "status.waiting"};
  // A level past the end gets the last key, so 9 is read as 6, "status.waiting". A new level needs
  // its key at the matching position.
  return keys[std::min<std::size_t>(s, keys.size() - 1)];
}

// The order of the checks is the rule: a failed attempt counts as not connected even if a prompt
// is still marked as waiting. An open prompt dialog counts only for the attempt that is shown.
std::uint8_t attempt_status(const AttemptState& a, bool shown, bool prompt_dialog_open) {
  if (a.failed) return kNotConnected;
  if (a.prompt_waiting || a.prompt_set_aside || a.choosing) return kWaiting;
  if (shown && prompt_dialog_open) return kWaiting;
  return kConnecting;
}

// An attempt hides the levels of the host's tabs, so a host with a connected tab shows the state
// of its new attempt. The first attempt listed for the host decides, and a null attempts or
// tab_levels is skipped.
std::uint8_t host_status(const RecordId& host, const StatusInputs& in) {
  if (in.attempts)
    for (const auto& a : *in.attempts)
      if (a.host == host) return attempt_status(a, in.shown_connection == host, in.prompt_dialog_open);
  if (in.tab_levels) {
    auto it = in.tab_levels->find(host);
    if (it != in.tab_levels->end()) return it->second;
  }
  return kNotConnected;
}

std::map<RecordId, std::uint8_t> host_session_levels(
    const std::vector<std::pair<std::optional<RecordId>, std::uint8_t>>& tabs) {
  std::map<RecordId, std::uint8_t> out;
  for (const auto& [host, status] : tabs) {
    if (!host) continue;
    // Tabs of one host at levels 1, 5 and 3 leave 5, whatever their order.
    auto [it, fresh] = out.emplace(*host, status);
    if (!fresh) it->second = std::max(it->second, status);
  }
  return out;
}

namespace {
std::vector<HostSection> bucket(const std::vector<HostEntry>& hosts, const std::vector<GroupRow>& groups,
                                auto&& listed, bool with_unsupported) {
  std::unordered_map<RecordId, std::size_t, RecordIdHash> index;
  index.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) index.emplace(groups[i].entry.id, i);
  // One bucket per group plus a last one for hosts without a group, hosts whose group id is not in
  // groups, and unreadable entries. With 3 groups there are 4 buckets, and b starts at 3. Sections
  // follow the order of groups, and entries keep their order in hosts.
  std::vector<std::vector<std::size_t>> buckets(groups.size() + 1);
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const auto* h = std::get_if<vault::records::Host>(&hosts[i]);
    if (!h && !with_unsupported) continue;
    if (!listed(hosts[i])) continue;
    std::size_t b = groups.size();
    if (h && h->group_id)
      if (auto it = index.find(*h->group_id); it != index.end()) b = it->second;
    buckets[b].push_back(i);
  }
  std::vector<HostSection> out;
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    if (buckets[b].empty()) continue;
    HostSection s;
    if (b < groups.size()) s.group = b;
    // The bucket number, which keeps its gaps: if bucket 1 of 0 to 2 is empty, the sections have
    // indexes 0 and 2. The last bucket leaves group unset.
    s.index = b;
    s.entries = std::move(buckets[b]);
    out.push_back(std::move(s));
  }
  return out;
}
}  // namespace

std::vector<HostSection> host_sections(const std::vector<HostEntry>& hosts, const std::vector<GroupRow>& groups,
                                       const HostFilter& filter, bool with_unsupported) {
  return bucket(hosts, groups, [&](const HostEntry& e) { return filter.matches(e); }, with_unsupported);
}

std::vector<HostSection> sections_of_ids(const std::vector<HostEntry>& hosts, const std::vector<GroupRow>& groups,
                                         const std::vector<RecordId>& ids) {
  // The result follows the order of hosts, not of ids. An id that matches no readable host is
  // ignored.
  return bucket(hosts, groups,
                [&](const HostEntry& e) { return std::find(ids.begin(), ids.end(), entry_id(e)) != ids.end(); },
                false);
}

std::string host_count_text(i18n::Language lang, std::size_t count) {
  return i18n::plural(lang, "sidebar.host_count", count);
}

std::string section_title(i18n::Language lang, const HostSection& s, const std::vector<GroupRow>& groups) {
  if (s.group && *s.group < groups.size()) return groups[*s.group].path;
  return i18n::tr(lang, "sidebar.other_hosts");
}

std::vector<SidebarRow> sidebar_rows(i18n::Language lang, const std::vector<HostEntry>& hosts,
                                     const std::vector<GroupRow>& groups, const HostFilter& filter) {
  return sidebar_rows_of(lang, hosts, groups, host_sections(hosts, groups, filter, false));
}

std::vector<SidebarRow> sidebar_rows_of(i18n::Language lang, const std::vector<HostEntry>& hosts,
                                        const std::vector<GroupRow>& groups, const std::vector<HostSection>& sections) {
  std::vector<SidebarRow> rows;
  for (const auto& s : sections) {
    std::size_t usable = 0;
    for (auto i : s.entries) usable += std::holds_alternative<vault::records::Host>(hosts[i]);
    // Sections may have been built with unreadable entries; one that holds nothing else gets no
    // heading, and the count in a heading leaves them out.
    if (!usable) continue;
    // The sidebar heads a group by its own name: each subgroup has a heading of its own.
    auto title = s.group && *s.group < groups.size() ? groups[*s.group].entry.name : section_title(lang, s, groups);
    rows.push_back({SidebarRow::heading, std::move(title), usable, 0});
    for (auto i : s.entries)
      if (std::holds_alternative<vault::records::Host>(hosts[i])) rows.push_back({SidebarRow::host, {}, 0, i});
  }
  return rows;
}

std::string tag_line(const vault::records::Host& host, const NameLookup& names) {
  std::vector<std::string_view> found;
  for (const auto& [id, member] : host.tag_ids) {  // the map walks ids in ascending order
    if (!member) continue;
    if (auto it = names.tags.find(id); it != names.tags.end()) found.push_back(it->second);
  }
  // Sorted by bytes, so the line does not depend on ids, and "Zeta" comes before "alpha".
  std::sort(found.begin(), found.end());
  std::string out;
  for (auto n : found) {
    if (!out.empty()) out += " · ";
    out += n;
  }
  return out;
}

std::string endpoint_text(i18n::Language lang, const vault::records::Host& host, const Endpoints& endpoints) {
  if (auto it = endpoints.find(host.id); it != endpoints.end()) return it->second;
  auto t = i18n::tr(lang, "hosts.endpoint_unavailable");
  i18n::replace_all(t, "{address}", host.address);
  return t;
}

std::string_view empty_state_key(const std::vector<HostEntry>& hosts, const std::vector<HostSection>& sections) {
  // Tested first, because without hosts there are no sections either, and an empty book would be
  // reported as a search without results. An empty key means there is something to list.
  if (hosts.empty()) return "hosts.empty";
  if (sections.empty()) return "hosts.no_results";
  return {};
}

}  // namespace korvane::desktop::workspace
