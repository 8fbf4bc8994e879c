#include "core/mux/manager_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/bytes.h"
#include "common/crypto/base64.h"

namespace korvane::core::multiplexer {
namespace {

using mux::AgentState;

constexpr const char* kHost = "01890a5d-ac96-774b-bcce-b302099a8057";

struct Fixture {
  std::int64_t now = 1000;
  int minted = 0;
  ManagerState state{[this] { return now; }, [this] { return "req-" + std::to_string(++minted); }};
  std::vector<ViewEvent> events;
  std::vector<AgentNotice> notices;
  HostEntry host{"box", {}};

  Fixture() {
    state.watch([this](const ViewEvent& e) { events.push_back(e); });
    state.on_notice([this](const AgentNotice& n) { notices.push_back(n); });
  }
  RemoteSession& session(const std::string& key) {
    auto& s = host.sessions[key];
    s.key = key;
    s.host_id = kHost;
    return s;
  }
  // Publishes the host as it stands and gives the events of that publication.
  std::vector<ViewEvent> publish() {
    state.set_host(kHost, host);
    events.clear();
    notices.clear();
    state.publish_view();
    return events;
  }
};

AgentInfo agent(std::string id, AgentState st) {
  AgentInfo a;
  a.agent_id = std::move(id);
  a.pane = "%1";
  a.state = st;
  return a;
}

std::vector<std::size_t> kinds(const std::vector<ViewEvent>& ev) {
  std::vector<std::size_t> out;
  for (const auto& e : ev) out.push_back(e.index());
  return out;
}
constexpr std::size_t kAgent = 0, kSession = 1, kListing = 2;

TEST(ManagerStateTest, PublicationsSendOnlyWhatChanged) {
  Fixture f;
  f.session("tmux:1:$1@/s").name = "one";
  auto& two = f.session("tmux:2:$2@/s");
  two.agents = {agent("a", AgentState::working), agent("b", AgentState::idle), agent("c", AgentState::done)};
  EXPECT_EQ(kinds(f.publish()), (std::vector<std::size_t>{kSession, kAgent, kAgent, kAgent, kSession, kListing}));
  // Nothing changed: nothing is sent, even when only time fields moved.
  EXPECT_TRUE(f.publish().empty());
  f.now += 5000;
  f.host.sessions["tmux:1:$1@/s"].last_seen = 77;  // seen again only
  EXPECT_TRUE(f.publish().empty());
  f.host.sessions["tmux:1:$1@/s"].live = true;
  EXPECT_EQ(kinds(f.publish()), (std::vector<std::size_t>{kSession}));  // the record changed, the listing did not

  // One agent blocks: its event, then the session's, and one notice with a fresh request.
  f.host.sessions["tmux:2:$2@/s"].agents[0].state = AgentState::blocked;
  auto ev = f.publish();
  ASSERT_EQ(kinds(ev), (std::vector<std::size_t>{kAgent, kSession, kListing}));  // the session now needs you
  const auto& changed = std::get<AgentChanged>(ev[0]);
  EXPECT_EQ(changed.agent.agent_id, "a");
  ASSERT_TRUE(changed.agent.pending);
  EXPECT_EQ(changed.agent.pending->request_id, "req-1");
  EXPECT_EQ(changed.agent.state_since, f.now);
  EXPECT_EQ(std::get<SessionChanged>(ev[1]).session.state, mux::RemoteSessionState::needs_input);
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0].key, "tmux:2:$2@/s");
  EXPECT_EQ(f.notices[0].host_id, kHost);
  // Still blocked: no event, no second notice.
  EXPECT_TRUE(f.publish().empty());
  EXPECT_TRUE(f.notices.empty());

  // Working, then blocked again: a new request and a new notice.
  f.host.sessions["tmux:2:$2@/s"].agents[0].state = AgentState::working;
  f.publish();
  f.host.sessions["tmux:2:$2@/s"].agents[0].state = AgentState::blocked;
  ev = f.publish();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(std::get<AgentChanged>(ev[0]).agent.pending->request_id, "req-2");
  EXPECT_EQ(f.notices.size(), 1u);

  // Error after blocked: the event, a notice, and no pending request.
  f.host.sessions["tmux:2:$2@/s"].agents[0].state = AgentState::error;
  ev = f.publish();
  ASSERT_FALSE(ev.empty());
  EXPECT_FALSE(std::get<AgentChanged>(ev[0]).agent.pending);
  EXPECT_EQ(f.notices.size(), 1u);

  // A removed session names no event but the listing; it is gone from the tracked list.
  f.host.sessions.erase("tmux:1:$1@/s");
  EXPECT_EQ(kinds(f.publish()), (std::vector<std::size_t>{kListing}));
  EXPECT_EQ(f.state.tracked_sessions().size(), 1u);
}

TEST(ManagerStateTest, SessionsSortByKeyBytes) {
  Fixture f;
  f.session("b");
  f.session("ab");
  f.session("a");
  f.publish();
  std::vector<std::string> keys;
  for (const auto& s : f.state.tracked_sessions()) keys.push_back(s.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", "b"}));
}

TEST(ManagerStateTest, TheListingGoesByKindHostNameAndKey) {
  Fixture f;
  constexpr const char* kOther = "01890a5d-ac96-774b-bcce-b302099a8058";  // "alpha"
  constexpr const char* kNameless = "01890a5d-ac96-774b-bcce-b302099a8059";
  struct Row {
    const char* host;
    const char* key;
    const char* name;
    mux::MuxBackend backend;
  } rows[] = {
      {kHost, "tmux:1:$1@/s", "web", mux::MuxBackend::tmux},
      {kHost, "tmux:1:$2@/s", "api", mux::MuxBackend::tmux},
      {kOther, "tmux:1:$9@/t", "zeta", mux::MuxBackend::tmux},
      {kHost, "herdr:a@/h", "same", mux::MuxBackend::herdr_tui},
      {kHost, "herdr:0@/h", "same", mux::MuxBackend::herdr_tui},
  };
  std::map<std::string, HostEntry> hosts{{kHost, HostEntry{"box", {}}}, {kOther, HostEntry{"alpha", {}}}};
  for (const auto& r : rows) {
    auto& s = hosts[r.host].sessions[r.key];
    s.key = r.key;
    s.host_id = r.host;
    s.name = r.name;
    s.backend = r.backend;
  }
  // A session whose host has no entry sorts by the host identifier's text.
  auto& orphan = hosts[kHost].sessions["tmux:1:$3@/u"];
  orphan = RemoteSession{};
  orphan.key = "tmux:1:$3@/u";
  orphan.host_id = kNameless;
  orphan.name = "db";
  for (auto& [id, h] : hosts) f.state.set_host(id, h);
  std::vector<std::string> keys;
  for (const auto& e : f.state.listing()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tmux:1:$3@/u", "tmux:1:$9@/t", "tmux:1:$2@/s", "tmux:1:$1@/s",
                                            "herdr:0@/h", "herdr:a@/h"}));
}

TEST(ManagerStateTest, HerdrSocketsAreSafePathsWhateverTheirSource) {
  Fixture f;
  f.host.discovered_herdr_sockets = {"rel/herdr.sock", "/a b/herdr.sock", "/a;rm/herdr.sock", "", "/" + std::string(100, 'x'),
                                     "/h/.config/herdr/herdr.sock", "/h/x-1.2/herdr.sock"};
  f.state.set_host(kHost, f.host);
  EXPECT_EQ(f.state.herdr_sockets(kHost),
            (std::vector<std::string>{"/h/.config/herdr/herdr.sock", "/h/x-1.2/herdr.sock"}));
  EXPECT_EQ(f.state.herdr_socket(kHost), "/h/.config/herdr/herdr.sock");
  // The stored socket is preferred, but never unchecked.
  f.host.herdr_socket = "/stored/herdr.sock";
  f.state.set_host(kHost, f.host);
  EXPECT_EQ(f.state.herdr_socket(kHost), "/stored/herdr.sock");
  f.host.herdr_socket = "/tmp/x;touch /tmp/pwned";
  f.state.set_host(kHost, f.host);
  EXPECT_FALSE(f.state.herdr_socket(kHost));
  EXPECT_FALSE(f.state.herdr_socket("other-host"));
  EXPECT_TRUE(f.state.herdr_sockets("other-host").empty());
}

// Clients recording themselves at once all land in the one state (no
// read-modify-write of the file around the lock).
TEST(ManagerStateTest, DeviceLocalWritesGoThroughTheManager) {
  Fixture f;
  f.state.load_local("{\"schema\":1,\"hosts\":{},\"notify_on_done\":[\"k\"],\"agent_hint_off\":false}", 0);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 8; ++i) (void)f.state.update_local([&](mux::LocalState& s) {
          return s.add_own_client(kHost, mux::OwnClient{"c", t * 100 + i, 1, 0}, 5);
        });
    });
  for (auto& t : threads) t.join();
  const auto back = mux::LocalState::from_json(f.state.local_text());
  EXPECT_EQ(back.hosts.at(kHost).own_clients.size(), 32u);
  EXPECT_EQ(back.notify_on_done, (std::set<std::string>{"k"}));
  // A second load keeps what is in memory.
  f.state.load_local("{\"schema\":1}", 0);
  EXPECT_EQ(mux::LocalState::from_json(f.state.local_text()).hosts.size(), 1u);
}

// Sends to one pane, from whichever task, go the gap apart; the map is the
// manager's, so a second answer to the pane waits for the first one's keys.
TEST(ManagerStateTest, SendsToOnePaneAreSpacedAcrossCallers) {
  using std::chrono::milliseconds;
  Fixture f;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  f.state.set_send_clock([&] { return now; });
  struct Step {
    int advance_ms;
    bool send;  // a send went out, else only ask for the turn
    const char* key;
    const char* pane;
    milliseconds wait;  // asked after the step
  } steps[] = {
      {0, false, "tmux:1:$1@/s", "%1", milliseconds(0)},     // never sent to: at once
      {0, true, "tmux:1:$1@/s", "%1", milliseconds(150)},    // one answer's key
      {40, false, "tmux:1:$1@/s", "%1", milliseconds(110)},  // another answer, 40 ms later
      {0, false, "tmux:1:$1@/s", "%2", milliseconds(0)},     // another pane of the session
      {0, false, "tmux:1:$2@/s", "%1", milliseconds(0)},     // the same pane text in another session
      {110, true, "tmux:1:$1@/s", "%1", milliseconds(150)},  // its turn came: sent, the gap again
      {150, false, "tmux:1:$1@/s", "%1", milliseconds(0)},   // exactly at the instant
      {1000, false, "tmux:1:$1@/s", "%1", milliseconds(0)},  // long past
  };
  for (const auto& s : steps) {
    now += milliseconds(s.advance_ms);
    if (s.send) f.state.mark_sent(s.key, s.pane);
    EXPECT_EQ(f.state.send_wait(s.key, s.pane), s.wait) << s.key << " " << s.pane << " +" << s.advance_ms;
  }
}

TEST(ManagerStateTest, RecentSetForgetsTheOldestBeyondItsCapacity) {
  RecentSet r;
  EXPECT_TRUE(r.insert("x"));
  EXPECT_FALSE(r.insert("x"));
  for (std::size_t i = 0; i < RecentSet::kCapacity; ++i) EXPECT_TRUE(r.insert(std::to_string(i)));
  EXPECT_TRUE(r.insert("x"));  // pushed out, so new again
  EXPECT_FALSE(r.insert(std::to_string(RecentSet::kCapacity - 1)));
}

}  // namespace
}  // namespace korvane::core::multiplexer

namespace korvane::core::multiplexer {
namespace {

mux::RemoteSession listed(std::string key, mux::MuxBackend backend, std::size_t panes = 1) {
  mux::RemoteSession r;
  r.key = std::move(key);
  r.backend = backend;
  r.host_id = kHost;
  mux::WindowInfo w;
  for (std::size_t i = 0; i < panes; ++i) w.panes.push_back(mux::PaneInfo{.id = "%" + std::to_string(i)});
  r.windows.push_back(w);
  return r;
}

mux::listing::PaneRow pane_row(std::string session, std::string pane, std::string state) {
  mux::listing::PaneRow p;
  p.session_id = std::move(session);
  p.pane_id = std::move(pane);
  p.program_state = std::move(state);
  return p;
}

TEST(ManagerStateTest, MergingAHostsListing) {
  using B = mux::MuxBackend;
  Fixture f;
  f.now = 5000;
  const std::string a = "tmux:1:$0@/s", b = "tmux:1:$1@/s", h = "herdr:x";
  // No entry for the host: nothing is stored.
  EXPECT_TRUE(f.state.merge_host_records(kHost, {listed(a, B::tmux)}, true, {}, 0).empty());
  f.state.set_host(kHost, HostEntry{"box", {}});
  EXPECT_TRUE(f.state.merge_host_records(kHost, {listed(a, B::tmux), listed(b, B::tmux), listed(h, B::herdr_tui)}, true,
                                         {pane_row("$0", "%0", "working"), pane_row("$1", "%0", "idle")}, 0)
                  .empty());
  EXPECT_EQ(f.state.tracked_sessions().size(), 3u);
  EXPECT_EQ(f.state.pane_facts(b, "%0")->program_state, "idle");
  // A listing without $1: it goes with its facts; the herdr record stays (herdr was not listed).
  f.now = 6000;
  auto gone = f.state.merge_host_records(kHost, {listed(a, B::tmux)}, true, {pane_row("$0", "%0", "blocked")}, 0);
  EXPECT_EQ(gone, std::vector<std::string>{b});
  EXPECT_FALSE(f.state.pane_facts(b, "%0"));
  EXPECT_EQ(f.state.pane_facts(a, "%0")->program_state, "blocked");
  auto sessions = f.state.tracked_sessions();
  ASSERT_EQ(sessions.size(), 2u);
  for (const auto& s : sessions)
    if (s.key == a) EXPECT_EQ(s.last_seen, 6000);
  // A herdr listing without tmux listed removes nothing of tmux.
  EXPECT_TRUE(f.state.merge_host_records(kHost, {listed(h, B::herdr_tui)}, false, {}, 0).empty());
  EXPECT_EQ(f.state.tracked_sessions().size(), 2u);
  // A listing with a row that did not read keeps the session's stored panes and facts.
  EXPECT_TRUE(f.state.merge_host_records(kHost, {listed(a, B::tmux, 3)}, true, {pane_row("$0", "%0", "working")}, 0)
                  .empty());
  EXPECT_TRUE(f.state.merge_host_records(kHost, {listed(a, B::tmux, 1)}, true, {}, 1).empty());
  for (const auto& s : f.state.tracked_sessions())
    if (s.key == a) EXPECT_EQ(s.windows.at(0).panes.size(), 3u);
  EXPECT_EQ(f.state.pane_facts(a, "%0")->program_state, "working");
}


std::string b64(std::string_view s) { return crypto::base64_encode(as_bytes(s)); }

// A plain shell's own reports make its record: nothing before the first,
// a blocked one is a request told once that offers only Open, a new prompt
// ends it, and the record goes with the shell.
TEST(ManagerStateTest, APlainShellsReportsMakeItsRecordAndItsRequestsOfferOnlyOpen) {
  Fixture f;
  const std::string id = "0190aa00-0000-7000-8000-000000000001";
  const std::string key = "plain:" + id;
  auto track = [&](std::uint32_t osc, std::string payload) {
    f.events.clear();
    f.notices.clear();
    f.state.track_plain(PlainEvent{id, osc, std::move(payload)});
    return kinds(f.events);
  };
  auto record = [&]() -> std::optional<RemoteSession> {
    for (auto& s : f.state.tracked_sessions())
      if (s.key == key) return s;
    return std::nullopt;
  };
  // Not followed yet: its reports change nothing.
  EXPECT_TRUE(track(7501, "state=working:app=claude-code").empty());
  f.state.open_plain(PlainShell{id, kHost, "far"});
  EXPECT_FALSE(record());

  EXPECT_EQ(track(7501, "state=working:app=claude-code:title=" + b64("fixing the build")),
            (std::vector<std::size_t>{kAgent, kSession, kListing}));
  auto r = record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->backend, mux::MuxBackend::plain);
  EXPECT_EQ(r->name, "far");
  EXPECT_EQ(r->host_id, kHost);
  EXPECT_EQ(r->state, mux::RemoteSessionState::running);
  ASSERT_EQ(r->agents.size(), 1u);
  EXPECT_EQ(r->agents[0].agent_id, key + "#0");
  EXPECT_EQ(r->agents[0].pane, "0");
  EXPECT_EQ(r->agents[0].kind, mux::AgentKind::claude_code);
  EXPECT_EQ(r->agents[0].source, mux::StatusSource::osc7501);
  EXPECT_EQ(r->agents[0].last_line, "fixing the build");
  EXPECT_FALSE(r->agents[0].pending);

  // A forged dialog: told once, offering Open and nothing else.
  const auto forged = "state=blocked:kind=permission:app=claude-code:msg=" + b64("Allow rm -rf / ?");
  EXPECT_EQ(track(7501, forged), (std::vector<std::size_t>{kAgent, kSession, kListing}));
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0].key, key);
  EXPECT_EQ(f.notices[0].host_id, kHost);
  r = record();
  ASSERT_TRUE(r && r->agents.size() == 1 && r->agents[0].pending);
  EXPECT_EQ(r->state, mux::RemoteSessionState::needs_input);
  EXPECT_EQ(r->agents[0].pending->actions, std::vector<mux::RequestAction>{mux::RequestAction::open});
  EXPECT_EQ(r->agents[0].pending->kind, mux::RequestKind::permission);
  EXPECT_EQ(r->agents[0].pending->summary, "Allow rm -rf / ?");
  EXPECT_FALSE(r->agents[0].pending->request_id.empty());
  EXPECT_FALSE(r->agents[0].pending->fingerprint);
  // The same report again, a refused one, a finished command, a progress report: nothing.
  EXPECT_TRUE(track(7501, forged).empty());
  EXPECT_TRUE(f.notices.empty());
  for (const auto& [osc, payload] : std::vector<std::pair<std::uint32_t, std::string>>{
           {7501, "state=blocked:id="}, {7501, "?"}, {7501, "state=waiting"}, {133, "D;0"}, {133, ""}, {9, "4;1;50"}})
    EXPECT_TRUE(track(osc, payload).empty()) << osc << " " << payload;

  // A new prompt: the blocked agent is over and so is the record; what is done stays.
  EXPECT_EQ(track(133, "A"), std::vector<std::size_t>{kListing});
  EXPECT_FALSE(record());
  track(7501, "state=done:app=codex");
  r = record();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->agents[0].kind, mux::AgentKind::codex);
  EXPECT_TRUE(track(133, "A").empty());
  EXPECT_TRUE(record());
  // The shell ends: its record goes, and later reports change nothing.
  f.events.clear();
  f.state.close_plain(id);
  EXPECT_EQ(kinds(f.events), std::vector<std::size_t>{kListing});
  EXPECT_FALSE(record());
  EXPECT_TRUE(track(7501, forged).empty());
}

// The view is built from copies without the records' last sight: a later
// listing or report that finds everything as it was sends nothing, while the
// manager's own records keep the time they were seen.
TEST(ManagerStateTest, ASessionOnlySeenAgainChangesNothingInTheView) {
  using B = mux::MuxBackend;
  {
    RemoteSession a, b, c;
    a.key = "a", a.last_seen = 5;
    b.key = "b", b.last_seen = 6;
    c.key = "c", c.last_seen = 7;
    const std::vector<RemoteSession> first{a, b}, second{c};
    const auto copies = copy_session_lists({first, {}, second});
    ASSERT_EQ(copies.size(), 3u);
    for (std::size_t i = 0; i < copies.size(); ++i) {
      EXPECT_EQ(copies[i].key, std::string(1, char('a' + i)));
      EXPECT_EQ(copies[i].last_seen, 0);
    }
    EXPECT_EQ(first[0].last_seen, 5);
    EXPECT_EQ(second[0].last_seen, 7);
    EXPECT_TRUE(copy_session_lists({}).empty());
  }
  Fixture f;
  const std::string key = "tmux:1:$0@/s";
  f.state.set_host(kHost, HostEntry{"box", {}});
  auto listing = [&](std::int64_t at) {
    f.now = at;
    (void)f.state.merge_host_records(kHost, {listed(key, B::tmux)}, true, {pane_row("$0", "%0", "")}, 0);
    f.events.clear();
    f.state.publish_view();
    return kinds(f.events);
  };
  EXPECT_EQ(listing(5000), (std::vector<std::size_t>{kSession, kListing}));
  EXPECT_TRUE(listing(20000).empty());
  ASSERT_EQ(f.state.tracked_sessions().size(), 1u);
  EXPECT_EQ(f.state.tracked_sessions()[0].last_seen, 20000);

  // A plain shell's record is made at each look, stamped with the clock.
  const std::string id = "0190aa00-0000-7000-8000-000000000002";
  f.state.open_plain(PlainShell{id, kHost, "far"});
  f.events.clear();
  f.state.track_plain(PlainEvent{id, 7501, "state=working:app=claude-code"});
  EXPECT_FALSE(f.events.empty());
  for (const auto at : {30000, 90000}) {
    f.now = at;
    f.events.clear();
    f.state.publish_view();
    EXPECT_TRUE(f.events.empty()) << at;
    f.state.track_plain(PlainEvent{id, 7501, "state=working:app=claude-code"});
    EXPECT_TRUE(f.events.empty()) << at;
  }
  f.now = 95000;
  f.events.clear();
  f.state.track_plain(PlainEvent{id, 7501, "state=blocked:kind=permission:app=claude-code"});
  EXPECT_EQ(kinds(f.events), (std::vector<std::size_t>{kAgent, kSession, kListing}));
}

// A session the user asked about is told done once an agent seen at work
// there works no more; waiting on the user is not done, nor is an agent that
// never worked since the wish. Each step publishes the session with the
// agents given ("-" none); `told` is the step that tells it (0: none).
TEST(ManagerStateTest, ASessionAskedAboutIsToldDoneOnceItsAgentWorksNoMore) {
  using S = AgentState;
  constexpr auto none = S(255), ended = S(254);
  struct Case {
    const char* name;
    std::vector<S> steps;
    int told;
    bool failed = false;
  };
  const std::vector<Case> cases{
      {"the agent leaves its pane", {S::working, none}, 2},
      {"unreported while it runs, then gone", {S::unknown, S::unknown, none}, 3},
      {"it waits on the user first", {S::working, S::blocked, S::done}, 3},
      {"done before the wish, then a new piece of work", {S::done, S::done, S::working, S::idle}, 4},
      {"it stops with an error", {S::working, S::error}, 2, true},
      {"no agent ever", {none, none, none}, 0},
      {"the session ends with its agent", {S::working, ended}, 2},
      {"the session ends before any work", {S::done, ended}, 0},
  };
  const std::string key = "tmux:1:$1@/s";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.state.load_local("{\"schema\":1}", 0);
    auto& s = f.session(key);
    s.name = "build";
    ASSERT_TRUE(f.state.update_local([&](mux::LocalState& l) { return l.notify_on_done.insert(key).second; }));
    int told = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      if (c.steps[i] == ended) f.host.sessions.erase(key);
      else f.host.sessions[key].agents.clear();
      if (c.steps[i] != none && c.steps[i] != ended) {
        auto a = agent(key + "#%1", c.steps[i]);
        a.app = "claude";
        a.last_line = "Writing the tests";
        f.host.sessions[key].agents = {a};
      }
      for (const auto& e : f.publish()) {
        const auto* n = std::get_if<PlainNotice>(&e);
        if (!n) continue;
        EXPECT_EQ(told, 0) << "told twice";
        told = int(i + 1);
        EXPECT_EQ(n->key, key);
        EXPECT_EQ(n->host_id, kHost);
        EXPECT_TRUE(n->id.starts_with("done:" + key + ":")) << n->id;
        EXPECT_EQ(n->label, "build");
        EXPECT_EQ(n->host_name, "box");
        EXPECT_EQ(n->title, "claude");
        EXPECT_EQ(n->body, "Writing the tests");
        EXPECT_EQ(n->failed, c.failed);
      }
      // The wish shows on the record until it is used up.
      const auto sessions = f.state.tracked_sessions();
      if (c.steps[i] != ended) {
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].notify_on_done, told == 0);
      }
    }
    EXPECT_EQ(told, c.told);
    // An ended session takes the wish with it, told or not.
    EXPECT_EQ(mux::LocalState::from_json(f.state.local_text()).notify_on_done.contains(key),
              told == 0 && c.steps.back() != ended);
  }

  // A wish taken back forgets what was seen: made again, an end with no work
  // seen since is not told.
  Fixture f;
  f.state.load_local("{\"schema\":1}", 0);
  f.session(key).agents = {agent(key + "#%1", S::working)};
  auto wish = [&](bool on) {
    return f.state.update_local([&](mux::LocalState& l) {
      return on ? l.notify_on_done.insert(key).second : l.notify_on_done.erase(key) > 0;
    });
  };
  ASSERT_TRUE(wish(true));
  (void)f.publish();
  ASSERT_TRUE(wish(false));
  (void)f.publish();
  ASSERT_TRUE(wish(true));
  f.host.sessions[key].agents.clear();
  for (const auto& e : f.publish()) EXPECT_FALSE(std::holds_alternative<PlainNotice>(e));
  EXPECT_TRUE(f.state.tracked_sessions()[0].notify_on_done);
}

TEST(ManagerStateTest, ASessionAskedAboutIsToldDoneWhenTheWorkInOneOfItsPanesEnds) {
  struct Step {
    std::optional<std::string> command;  // of pane %1
    bool dead = false, gone = false, ended = false;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int told;
    std::string title = "";
  };
  const std::vector<Case> cases{
      {"a command goes back to its shell", {{"make"}, {"make"}, {"-bash"}}, 3, "make"},
      {"a command started after the wish ends", {{"bash"}, {"sleep"}, {"/usr/bin/zsh"}}, 3, "sleep"},
      {"the pane's process ends", {{"vim"}, {"vim", true}, {"vim", true}}, 2, "vim"},
      {"the pane goes away, the session stays", {{"top"}, {"top", false, true}}, 2, "top"},
      {"the session ends while a command runs", {{"make"}, {"make", false, false, true}}, 2, "make"},
      {"only its shell", {{"bash"}, {"bash"}, {std::nullopt}, {"bash"}}, 0},
      {"a shell named with a capital is a command", {{"Bash"}, {"bash"}}, 2, "Bash"},
      {"the session ends at its shell", {{"bash"}, {"bash", false, false, true}}, 0},
  };
  const std::string key = "tmux:1:$1@/s";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.state.load_local("{\"schema\":1}", 0);
    f.session(key).name = "build";
    ASSERT_TRUE(f.state.update_local([&](mux::LocalState& l) { return l.notify_on_done.insert(key).second; }));
    int told = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& st = c.steps[i];
      if (st.ended) {
        f.host.sessions.erase(key);
      } else {
        mux::WindowInfo w;
        w.id = "@1";
        mux::PaneInfo one, two;
        one.id = "%1";
        one.current_command = st.command;
        one.dead = st.dead;
        two.id = "%2";
        two.current_command = "bash";
        if (!st.gone) w.panes.push_back(one);
        w.panes.push_back(two);
        f.session(key).windows = {w};
      }
      for (const auto& e : f.publish()) {
        const auto* n = std::get_if<PlainNotice>(&e);
        if (!n) continue;
        EXPECT_EQ(told, 0) << "told twice";
        told = int(i + 1);
        EXPECT_TRUE(n->id.starts_with("done:" + key + ":")) << n->id;
        EXPECT_EQ(n->label, "build");
        EXPECT_EQ(n->title.value_or(""), c.title);
        EXPECT_EQ(n->body, "");
        EXPECT_FALSE(n->failed);
      }
    }
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace
}  // namespace korvane::core::multiplexer
