// Keys from the window resolved against the manager's state.
#include <gtest/gtest.h>

#include "core/mux/targets.h"

namespace korvane::core::multiplexer {
namespace {

constexpr const char* kHost = "01890a5d-ac96-774b-bcce-b302099a8057";
// The part after "@" is the socket path, which comes back after "-S" in the expected tmux prefix;
// "#" and a pane id added to the key make an agent's id.
const std::string kTmuxKey = "tmux:1700000000:$3@/tmp/tmux-1000/default";

// Each pair in panes is a pane id and whether that pane is the active one of its window.
mux::WindowInfo window(std::string id, bool active, std::vector<std::pair<std::string, bool>> panes) {
  mux::WindowInfo w;
  w.id = std::move(id);
  w.active = active;
  for (auto& [p, a] : panes) {
    mux::PaneInfo info;
    info.id = p;
    info.active = a;
    w.panes.push_back(info);
  }
  return w;
}

struct Fixture {
  ManagerState state{[] { return std::int64_t{1000}; }, [] { return std::string("req-1"); }};
  HostEntry host{"box", {}};
  mux::RemoteSession& add(std::string key, mux::MuxBackend backend) {
    // The lookup has to come before the move below: it still needs the key's text to find or
    // create the entry.
    auto& s = host.sessions[key];
    s.key = std::move(key);
    s.host_id = kHost;
    s.backend = backend;
    return s;
  }
  // The fixture keeps its own host entry, so a test can edit it and commit again; resolve_key and
  // find_request read the state, not this entry.
  void commit() { state.set_host(kHost, host); }
};

TEST(TargetsTest, AKeyResolvesToItsSessionPaneAndTmuxPrefix) {
  Fixture f;
  auto& s = f.add(kTmuxKey, mux::MuxBackend::tmux);
  // Both windows have an active pane, so taking the first active one would give "%1"; the window's
  // own flag has to lead to "%5".
  s.windows = {window("@1", false, {{"%1", true}}), window("@2", true, {{"%4", false}, {"%5", true}})};
  f.add("plain:7", mux::MuxBackend::plain);
  f.host.discovery = mux::MuxDiscovery{};
  f.host.discovery->tmux = mux::TmuxFound{};
  f.host.discovery->tmux->path = "/usr/bin/tmux";
  f.commit();

  auto t = resolve_key(f.state, kTmuxKey);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->session.key, kTmuxKey);
  EXPECT_EQ(t->pane, "%5");  // the active pane of the active window
  EXPECT_EQ(t->tmux_prefix, "/usr/bin/tmux -u -S /tmp/tmux-1000/default");
  // "%4" is not active in its window, so the pane named in the key must win over the active one.
  t = resolve_key(f.state, kTmuxKey + "#%4");  // an agent's id names its pane
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pane, "%4");
  t = resolve_key(f.state, "plain:7");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pane, "0");
  EXPECT_FALSE(t->tmux_prefix);
  // The last key is the real one short of its final letter: a key has to match whole, not by its
  // beginning.
  for (const char* unknown : {"tmux:1:$9@/x", "plain:8", "", "tmux:1700000000:$3@/tmp/tmux-1000/defaul"})
    EXPECT_FALSE(resolve_key(f.state, unknown)) << unknown;

  // The host's own tmux path wins; one that is not safe gives no prefix.
  f.host.tmux_path = "/opt/tmux";
  f.commit();
  EXPECT_EQ(resolve_key(f.state, kTmuxKey)->tmux_prefix, "/opt/tmux -u -S /tmp/tmux-1000/default");
  // A shell would read "; id" as a second command. The key still resolves, but without a prefix,
  // and the discovered "/usr/bin/tmux" does not step in.
  f.host.tmux_path = "/opt/tmux; id";
  f.commit();
  EXPECT_FALSE(resolve_key(f.state, kTmuxKey)->tmux_prefix);
}

TEST(TargetsTest, ARequestIsFoundByKeyAndPaneAndAPlainShellsByKeyAlone) {
  Fixture f;
  auto& s = f.add(kTmuxKey, mux::MuxBackend::tmux);
  mux::AgentInfo a;
  a.agent_id = kTmuxKey + "#%1";
  a.pane = "%1";
  a.state = mux::AgentState::blocked;
  a.pending = mux::PendingRequest{};
  a.pending->kind = mux::RequestKind::question;
  s.agents.push_back(a);
  a.agent_id = kTmuxKey + "#%2";
  a.pane = "%2";
  a.state = mux::AgentState::working;
  // The same object is filled again for each agent, so the question copied for "%1" has to be
  // cleared or "%2" would carry it too.
  a.pending.reset();
  s.agents.push_back(a);
  auto& p = f.add("plain:7", mux::MuxBackend::plain);
  a.agent_id = "plain:7#0";
  a.pane = "0";
  a.state = mux::AgentState::blocked;
  a.pending = mux::PendingRequest{};
  a.pending->kind = mux::RequestKind::permission;
  p.agents.push_back(a);
  f.commit();

  struct Case {
    std::string key, pane;
    std::uint8_t code;
  };
  const Case cases[] = {
      {kTmuxKey, "%1", static_cast<std::uint8_t>(mux::RequestKind::question)},
      {kTmuxKey, "%2", kNoRequest},  // working: nothing pending
      {kTmuxKey, "%3", kNoRequest},
      {"plain:7", "anything", static_cast<std::uint8_t>(mux::RequestKind::permission)},
      {"plain:8", "0", kNoRequest},
      {"tmux:1:$1@/x", "%1", kNoRequest},
  };
  for (const auto& c : cases) EXPECT_EQ(find_request(f.state, c.key, c.pane), c.code) << c.key << " " << c.pane;

  // The tracked record itself: the pane's facts with its request, a copy.
  auto tracked = find_tracked(f.state, kTmuxKey, "%2");
  ASSERT_TRUE(tracked);
  EXPECT_EQ(tracked->agent_id, kTmuxKey + "#%2");
  EXPECT_EQ(tracked->state, mux::AgentState::working);
  tracked = find_tracked(f.state, kTmuxKey, "%1");
  ASSERT_TRUE(tracked && tracked->pending);
  // Clearing the request in the returned record must leave the manager's own in place, so the next
  // lookup still finds the question.
  tracked->pending.reset();
  EXPECT_EQ(find_request(f.state, kTmuxKey, "%1"), static_cast<std::uint8_t>(mux::RequestKind::question));
  // An empty pane is enough for a plain shell, while a tmux key with an unknown pane finds
  // nothing.
  tracked = find_tracked(f.state, "plain:7", "");
  ASSERT_TRUE(tracked);
  EXPECT_EQ(tracked->agent_id, "plain:7#0");
  EXPECT_FALSE(find_tracked(f.state, kTmuxKey, "%3"));
  EXPECT_FALSE(find_tracked(f.state, "plain:8", "0"));
}

TEST(TargetsTest, HerdrPaneIds) {
  for (const char* ok : {"w1:p2", "A_b-9", "p"}) EXPECT_TRUE(herdr_pane_ok(ok)) << ok;
  // 64 characters is the longest id accepted; 65 is refused below.
  EXPECT_TRUE(herdr_pane_ok(std::string(64, 'a')));
  for (const char* bad : {"", "a.b", "a b", "p;1", "p\n", "\xc3\xa9"}) EXPECT_FALSE(herdr_pane_ok(bad)) << bad;
  EXPECT_FALSE(herdr_pane_ok(std::string(65, 'a')));
}

}  // namespace
}  // namespace korvane::core::multiplexer
