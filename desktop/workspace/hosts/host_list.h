#pragma once
// The host list's sections, the sidebar's rows, and the one status level that
// the host list, the sidebar and the tab strip show for a host.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/i18n/text.h"
#include "desktop/workspace/hosts/host_filter.h"

namespace korvane::desktop::workspace {

// Status levels, in precedence order (a host with several tabs shows the highest).
enum Status : std::uint8_t {
  kNotConnected = 0,
  kLocalExited = 1,
  kLocalRunning = 2,
  kConnecting = 3,
  kReconnecting = 4,
  kConnected = 5,
  kWaiting = 6,
};
std::string_view status_key(std::uint8_t status);

// A connection being set up, as far as its status goes.
struct AttemptState {
  RecordId host;
  std::string address;
  std::string host_name;
  bool failed = false;
  bool prompt_waiting = false;
  bool prompt_set_aside = false;
  bool refused = false;  // the user said no to its question: gone from the strip, its end awaited
  bool choosing = false;  // connected, the session chooser waits for the user's pick
};

// The status of a connection attempt: failure 0, a prompt waiting or set aside
// 6, the session chooser waiting for a pick 6, the shown attempt with an open
// prompt dialog 6, otherwise 3.
std::uint8_t attempt_status(const AttemptState& a, bool shown, bool prompt_dialog_open);

// The one status of a host, for every view: its first attempt's status, else
// the highest level of its tabs, else 0.
struct StatusInputs {
  const std::vector<AttemptState>* attempts = nullptr;
  std::optional<RecordId> shown_connection;
  bool prompt_dialog_open = false;
  const std::map<RecordId, std::uint8_t>* tab_levels = nullptr;
};
std::uint8_t host_status(const RecordId& host, const StatusInputs& in);

// One status per host from its tabs (host id, status), keeping the highest.
std::map<RecordId, std::uint8_t> host_session_levels(const std::vector<std::pair<std::optional<RecordId>, std::uint8_t>>& tabs);

struct HostSection {
  std::optional<std::size_t> group;  // position in the group list; none for other hosts
  std::size_t index = 0;              // group position, or the group count for other hosts
  std::vector<std::size_t> entries;   // positions in the host list
};

// Groups in list order, then other hosts (no group, an unknown group, and
// unsupported records when `with_unsupported`); empty buckets are left out.
std::vector<HostSection> host_sections(const std::vector<HostEntry>& hosts, const std::vector<GroupRow>& groups,
                                       const HostFilter& filter, bool with_unsupported);

// Only the given ids' usable hosts, in list order (the saved-hosts "show" state).
std::vector<HostSection> sections_of_ids(const std::vector<HostEntry>& hosts, const std::vector<GroupRow>& groups,
                                         const std::vector<RecordId>& ids);

struct SidebarRow {
  enum Kind : std::uint8_t { heading, host } kind = host;
  std::string title;  // heading: the group's label, or "Other hosts"
  std::size_t count = 0;
  std::size_t index = 0;  // host: position in the host list
};
std::vector<SidebarRow> sidebar_rows(i18n::Language lang, const std::vector<HostEntry>& hosts,
                                     const std::vector<GroupRow>& groups, const HostFilter& filter);
// The same from sections already made (unsupported records are left out here).
std::vector<SidebarRow> sidebar_rows_of(i18n::Language lang, const std::vector<HostEntry>& hosts,
                                        const std::vector<GroupRow>& groups, const std::vector<HostSection>& sections);

std::string host_count_text(i18n::Language lang, std::size_t count);
std::string section_title(i18n::Language lang, const HostSection& s, const std::vector<GroupRow>& groups);
// Tag names of the host, sorted by bytes and joined by " · "; empty when none is known.
std::string tag_line(const vault::records::Host& host, const NameLookup& names);
std::string endpoint_text(i18n::Language lang, const vault::records::Host& host, const Endpoints& endpoints);

// Empty-state key of the host list: "hosts.empty", "hosts.no_results" or empty.
std::string_view empty_state_key(const std::vector<HostEntry>& hosts, const std::vector<HostSection>& sections);

}  // namespace korvane::desktop::workspace
