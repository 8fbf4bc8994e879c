// The sessions view's entries of the known hosts.
#include <gtest/gtest.h>

#include "mux/host_entries.h"

namespace korvane::mux::listing {
namespace {

// Sets only the fields these tests compare; the others keep their defaults.
RemoteSession session(std::string key, std::string name, MuxBackend b, RemoteSessionState st, std::int64_t seen) {
  RemoteSession s;
  s.key = std::move(key);
  s.name = std::move(name);
  s.backend = b;
  s.state = st;
  s.last_seen = seen;
  return s;
}

TEST(HostEntriesTest, SessionsOfTheHostsInTwoGroupsNewestFirst) {
  std::vector<HostSessions> hosts(4);
  hosts[0].host_key = "h1";
  hosts[0].host_name = "one";
  // The list is deliberately not in time order: last_seen runs 10, 5, 30, so the result has to be
  // sorted and not merely copied.
  hosts[0].sessions = {session("tmux:1:$1@/s", "build", MuxBackend::tmux, RemoteSessionState::running, 10),
                       session("herdr:w@/h.sock", "agents", MuxBackend::herdr_tui, RemoteSessionState::needs_input, 5),
                       session("plain:9", "shell\x07", MuxBackend::plain, RemoteSessionState::running, 30)};
  hosts[1].host_key = "h2";
  hosts[1].host_name = "two";
  // This host has a backend but no sessions, which leads to an entry for the host itself.
  hosts[1].backend = MuxBackend::herdr_tui;
  hosts[1].backend_detail = "default";
  hosts[2].host_key = "h3";
  hosts[2].removed = true;  // deleted: nothing shows
  hosts[2].sessions = {session("tmux:2:$1@/s", "gone", MuxBackend::tmux, RemoteSessionState::needs_input, 99)};
  hosts[3] = hosts[0];  // listed twice: once
  LocalState local;
  // One own client on h1 is what makes its entry open_here; notify_on_done is likewise looked up
  // by host key.
  local.hosts["h1"].own_clients.push_back(OwnClient{"c", 1, 2, 3});
  local.notify_on_done.insert("h2");

  const auto g = host_entries(hosts, local);
  // Only the session that needs input belongs here. The one of the removed host needs input too
  // and is newer, at 99, but must not show.
  ASSERT_EQ(g.attention.size(), 1u);
  EXPECT_EQ(g.attention[0].label, "agents \xc2\xb7 herdr");
  EXPECT_EQ(g.attention[0].host_key, "h1");
  EXPECT_TRUE(g.attention[0].open_here);
  // Three entries: shell at 30, then build at 10, then the host without sessions.
  ASSERT_EQ(g.others.size(), 3u);
  // The label keeps the raw name with its control character while the title is cleaned, so the two
  // cannot be swapped. The bytes C2 B7 are the middle dot.
  EXPECT_EQ(g.others[0].label, "shell\x07 \xc2\xb7 ssh");
  EXPECT_EQ(g.others[0].title, "shell");  // cleaned for showing
  EXPECT_EQ(g.others[1].label, "build \xc2\xb7 tmux");
  EXPECT_EQ(g.others[1].session_key, "tmux:1:$1@/s");
  // A host without sessions has an entry of its own, last (never active).
  EXPECT_EQ(g.others[2].label, "herdr \xc2\xb7 default");
  EXPECT_EQ(g.others[2].name, "two");
  EXPECT_TRUE(g.others[2].session_key.empty());
  EXPECT_TRUE(g.others[2].notify_on_done);
  EXPECT_FALSE(g.others[2].open_here);

  EXPECT_EQ(host_entries({}, local), HostEntryGroups{});
  std::vector<HostSessions> bare(1);
  bare[0].host_key = "h9";
  bare[0].backend = MuxBackend::herdr_core;
  // Without sessions, name or backend detail, the label falls back to the backend's short word.
  EXPECT_EQ(host_entries(bare, {}).others.at(0).label, "hc");
}

TEST(HostEntriesTest, HostSortNameIsTheNameOrTheIdentifiersLowercaseText) {
  // The transparent comparator std::less<> allows lookups by string_view without building a
  // string.
  const std::map<std::string, std::string, std::less<>> names{
      {"01890a5d-ac96-774b-bcce-b302099a8057", "box"}, {"01890a5d-ac96-774b-bcce-b302099a8058", ""}};
  struct Case {
    std::string_view id, expected;
  } cases[] = {
      {"01890a5d-ac96-774b-bcce-b302099a8057", "box"},
      {"01890a5d-ac96-774b-bcce-b302099a8058", ""},  // an empty name is still the host's name
      {"01890a5d-ac96-774b-bcce-b302099a8059", "01890a5d-ac96-774b-bcce-b302099a8059"},
      {"01890A5D-AC96-774B-BCCE-B302099A805A", "01890a5d-ac96-774b-bcce-b302099a805a"},
  };
  // A known id gives its name even if that is empty; an unknown id gives itself, with capital
  // letters lowered, so the spelling of an id does not change where its host sorts.
  for (const auto& c : cases) EXPECT_EQ(host_sort_name(names, c.id), c.expected) << c.id;
}

}  // namespace
}  // namespace korvane::mux::listing
