// The manager's listing of a real tmux 3.3a server outside control mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "mux/tmux/host_records.h"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"

namespace korvane::mux::listing {
namespace {

using testsupport::TmuxServer;

// Both listings of one server, as tmux_records takes them.
struct Listed {
  std::vector<tmux::SessionRow> sessions;
  PaneListing panes;
};

// Runs both commands through /bin/sh, so their quoting is exercised as well as their parsing. The
// two run one after the other, so the server must not change in between.
Listed list(const TmuxServer& server) {
  const auto sock = server.socket_path().string();
  auto s = testsupport::run({"/bin/sh", "-c", *tmux::listing::list_sessions_command("/usr/bin/tmux", sock)});
  auto p = testsupport::run({"/bin/sh", "-c", *list_panes_command("/usr/bin/tmux", sock)});
  Listed out;
  auto sessions = parse_lines(true, s.status, s.output, "");
  // ASSERT macros need a function that returns void, so a failed parse is recorded here and leaves
  // its part empty.
  EXPECT_TRUE(sessions) << s.output;
  if (sessions) out.sessions = std::move(*sessions);
  auto panes = parse_pane_listing(true, p.status, p.output, "");
  EXPECT_TRUE(panes) << p.output;
  if (panes) out.panes = std::move(*panes);
  return out;
}

TEST(HostRecordsTest, RecordsOfARealServerWithSplitsAndWindows) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  TmuxServer server;
  // The split must come before the new window: -t main means the session's current window, and
  // new-window makes the new one current. So window 0 ends with two panes and the second window
  // with one.
  ASSERT_EQ(server.tmux({"split-window", "-t", "main"}).status, 0);
  ASSERT_EQ(server.tmux({"new-window", "-t", "main", "-n", "second"}).status, 0);
  ASSERT_EQ(server.tmux({"new-session", "-d", "-s", "other"}).status, 0);
  const auto l = list(server);
  EXPECT_EQ(l.panes.bad_rows, 0u);
  const auto records = tmux_records(l.sessions, l.panes.rows, "host-1", 1234, "device-1");
  ASSERT_EQ(records.size(), 2u);
  // The order of the two records is not relied on.
  const auto& main = records[0].name == "main" ? records[0] : records[1];
  EXPECT_EQ(main.backend, MuxBackend::tmux);
  EXPECT_EQ(main.scope, server.socket_path().string());
  EXPECT_EQ(main.key.rfind("tmux:", 0), 0u);
  EXPECT_EQ(main.host_id, "host-1");
  EXPECT_EQ(main.last_seen, 1234);
  EXPECT_EQ(main.last_seen_device, "device-1");
  EXPECT_TRUE(main.live);
  // tmux gives the creation time in whole seconds and the record holds milliseconds, hence a
  // multiple of 1000.
  EXPECT_TRUE(main.created && *main.created % 1000 == 0);
  ASSERT_EQ(main.windows.size(), 2u);
  EXPECT_EQ(main.windows[0].index, 0u);
  EXPECT_EQ(main.windows[1].name, "second");
  EXPECT_TRUE(main.windows[1].active);
  ASSERT_EQ(main.windows[0].panes.size(), 2u);
  EXPECT_LT(main.windows[0].panes[0].index, main.windows[0].panes[1].index);
  EXPECT_EQ(main.windows[1].panes.size(), 1u);
}

// A directory with a line feed in its name splits its pane's row on tmux
// 3.3a: the first part still reads (the path, the last field, cut at the line
// feed), the rest is skipped and counted, and no other row is lost.
TEST(HostRecordsTest, ALineFeedInAPathNeverCostsTheOtherRows) {
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");
  testsupport::TempDir dir("korvane-mux-lf");
  const auto odd = dir.path() / "two\nlines";
  std::filesystem::create_directories(odd);
  TmuxServer server;
  ASSERT_EQ(server.tmux({"split-window", "-t", "main", "-c", odd.string()}).status, 0);
  const auto l = list(server);
  // Two panes give two rows although tmux printed three lines; the leftover line is the one
  // counted as bad.
  ASSERT_EQ(l.panes.rows.size(), 2u);
  EXPECT_EQ(l.panes.bad_rows, 1u);
  EXPECT_EQ(l.panes.rows[1].current_path, (dir.path() / "two").string());

  const auto sock = server.socket_path().string();
  auto p = testsupport::run({"/bin/sh", "-c", *list_panes_command("/usr/bin/tmux", sock)});
  std::string split = p.output;
  // Half the offset of the first line feed lies inside the first row, so neither half has the
  // fields of a full row.
  split.insert(split.find('\n') / 2, "\n");  // the first row cut in two
  auto cut = parse_pane_listing(true, 0, split, "");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->rows.size(), l.panes.rows.size() - 1);
  // Both halves count as bad, so one lost row adds two, unlike a cut inside the last field, where
  // the first part still reads.
  EXPECT_EQ(cut->bad_rows, l.panes.bad_rows + 2);
}

TEST(HostRecordsTest, PaneListingEndings) {
  // A server that is not running, or whose socket does not exist, has no panes: that is an empty
  // listing, not an error, despite exit status 1.
  EXPECT_TRUE(parse_pane_listing(true, 1, "", "no server running on /tmp/tmux-0/default")->rows.empty());
  EXPECT_TRUE(parse_pane_listing(true, 1, "", "error connecting to /tmp/x (No such file or directory)")->rows.empty());
  EXPECT_TRUE(parse_pane_listing(true, 0, "", "")->rows.empty());
  EXPECT_EQ(parse_pane_listing(true, 1, "", "something else").error().kind, MuxError::Kind::listing_failed);
  // With false as the first argument the listing fails even though the status is 0 and nothing was
  // printed.
  EXPECT_EQ(parse_pane_listing(false, 0, "", "").error().kind, MuxError::Kind::listing_failed);
  // The last line must end in a line feed; without it the output may have been cut short, so it is
  // refused as a whole.
  EXPECT_EQ(parse_pane_listing(true, 0, "no line end", "").error().kind, MuxError::Kind::unexpected_output);
  EXPECT_FALSE(list_panes_command("/usr/bin/tmux", "/tmp/a b"));
  // rfind with position 0 tests for a prefix. Without a socket there is no -S option.
  EXPECT_EQ(list_panes_command("/usr/bin/tmux", std::nullopt)->rfind("/usr/bin/tmux -u list-panes -a -F '", 0), 0u);
}

}  // namespace
}  // namespace korvane::mux::listing
