#pragma once
// The sessions view's entries of the hosts the manager knows: one per
// session, or one for a host without any, in two groups (the sessions that
// ask for the user first).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mux/local_state.h"
#include "mux/records.h"

namespace korvane::mux::listing {

struct HostSessions {
  std::string host_key, host_name;
  bool removed = false;  // the host was deleted: nothing of it is shown
  MuxBackend backend = MuxBackend::tmux;  // what the host runs, for its own entry
  std::string backend_detail;             // herdr: the text after "herdr · " of the host's own entry
  std::vector<RemoteSession> sessions;
};

struct HostEntryRow {
  std::string name, host_key, label, title;
  std::string session_key;  // empty for a host's own entry
  RemoteSessionState state = RemoteSessionState::running;
  std::int64_t last_activity = 0;
  bool open_here = false;       // this device started a client on the host
  bool notify_on_done = false;  // the user asked to hear when the host's work is done
  bool operator==(const HostEntryRow&) const = default;
};

struct HostEntryGroups {
  std::vector<HostEntryRow> attention, others;  // each by last activity, newest first, then label
  bool operator==(const HostEntryGroups&) const = default;
};

// "tmux", "herdr", "hc", "ssh".
std::string_view backend_word(MuxBackend b) noexcept;

HostEntryGroups host_entries(const std::vector<HostSessions>& hosts, const LocalState& local);

// The text a host is ordered by in the sessions listing: its name, or its
// identifier's canonical (lowercase) text when it has none on record.
std::string host_sort_name(const std::map<std::string, std::string, std::less<>>& names, std::string_view host_id);

}  // namespace korvane::mux::listing
