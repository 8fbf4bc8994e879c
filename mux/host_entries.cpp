/*
 * Turns the known hosts and their sessions into display rows, split into those whose state is
 * needs_input and the rest. host_entries walks the hosts once, stamps the rows of a host with the
 * same flags from LocalState, and sorts both groups after the walk. host_sort_name is independent
 * of that pass and gives a listing its ordering text.
 */
#include "mux/host_entries.h"

#include <algorithm>
#include <set>

#include "mux/text.h"

namespace korvane::mux::listing {

std::string_view backend_word(MuxBackend b) noexcept {
  switch (b) {
    case MuxBackend::tmux: return "tmux";
    case MuxBackend::herdr_tui: return "herdr";
    case MuxBackend::herdr_core: return "hc";
    case MuxBackend::plain: return "ssh";
  }
  return "tmux";
}

std::string host_sort_name(const std::map<std::string, std::string, std::less<>>& names, std::string_view host_id) {
  if (auto it = names.find(host_id); it != names.end()) return it->second;
  std::string id(host_id);
  for (auto& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return id;
}

HostEntryGroups host_entries(const std::vector<HostSessions>& hosts, const LocalState& local) {
  HostEntryGroups out;
  // Keys of hosts already shown. A removed host is skipped before its key goes in, so it does not
  // hide a later entry with the same key.
  std::set<std::string> seen;
  for (const auto& h : hosts) {
    // A host listed twice shows once: its first entry.
    if (h.removed || !seen.insert(h.host_key).second) continue;
    const auto l = local.hosts.find(h.host_key);
    const bool open_here = l != local.hosts.end() && !l->second.own_clients.empty();
    const bool notify = local.notify_on_done.contains(h.host_key);
    auto add = [&](HostEntryRow row) {
      row.host_key = h.host_key;
      row.open_here = open_here;
      row.notify_on_done = notify;
      (row.state == RemoteSessionState::needs_input ? out.attention : out.others).push_back(std::move(row));
    };
    // This row keeps the defaults, running and activity 0, so it lands in others, behind rows with
    // a positive activity.
    if (h.sessions.empty()) {
      HostEntryRow row;
      row.name = h.host_name;
      row.label = h.backend == MuxBackend::herdr_tui && !h.backend_detail.empty()
                      ? "herdr \xc2\xb7 " + h.backend_detail
                      : std::string(backend_word(h.backend));
      row.title = clean_text(h.host_name, 200);
      add(std::move(row));
      continue;
    }
    for (const auto& s : h.sessions) {
      HostEntryRow row;
      row.name = s.name;
      row.session_key = s.key;
      row.label = s.name + " \xc2\xb7 " + std::string(backend_word(s.backend));
      row.title = clean_text(s.name, 200);
      row.state = s.state;
      row.last_activity = s.last_seen;
      // An agent's state change counts as activity: last_seen 100 with an agent changed at 250
      // gives 250.
      for (const auto& a : s.agents) row.last_activity = std::max(row.last_activity, a.state_since);
      add(std::move(row));
    }
  }
  auto by_activity = [](const HostEntryRow& a, const HostEntryRow& b) {
    if (a.last_activity != b.last_activity) return a.last_activity > b.last_activity;
    return a.label < b.label;
  };
  std::stable_sort(out.attention.begin(), out.attention.end(), by_activity);
  std::stable_sort(out.others.begin(), out.others.end(), by_activity);
  return out;
}

}  // namespace korvane::mux::listing
