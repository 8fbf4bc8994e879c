#include "core/mux/hub.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace korvane::core::multiplexer {
namespace {

struct FakeSession : HubSession {
  std::string id;
  explicit FakeSession(std::string i) : id(std::move(i)) {}
  std::string id_text() const override { return id; }
};

TEST(MuxHubTest, TargetKeysAndWeakLinks) {
  MuxHub hub;
  struct Case {
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"herdr:x", "core.unsupported"}, {"herdr:", "core.invalid_input"}, {"abc", "core.invalid_input"},
      {"screen:1", "core.invalid_input"}, {"tmux:", "core.not_found"}, {"tmux:1:$1@/s", "core.not_found"},
  };
  for (const auto& c : cases) {
    auto r = hub.find_tmux_target(c.key);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().key, c.error) << c.key;
  }
  auto link = std::make_shared<TmuxLink>("tmux:1:$1@/s", "/s", 0);
  hub.add_link(link);
  auto found = hub.find_tmux_target("tmux:1:$1@/s");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), link.get());
  found->reset();
  // The hub holds no link alive: once its owner drops it, the key finds nothing.
  link.reset();
  auto gone = hub.find_tmux_target("tmux:1:$1@/s");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().key, "core.not_found");
}

TEST(MuxHubTest, ResolveTargetPrefersTheShowingSession) {
  MuxHub hub;
  auto shown = std::make_shared<FakeSession>("s-shown");
  auto own = std::make_shared<FakeSession>("s-own");
  auto lookup = [&](const std::string& id) -> std::shared_ptr<HubSession> { return id == "s-own" ? own : nullptr; };
  auto link = std::make_shared<TmuxLink>("tmux:k", "", 0);
  hub.add_link(link);
  // A live link without a session falls through to the caller's session.
  EXPECT_EQ(hub.resolve_target("tmux:k", "s-own", lookup).value()->id_text(), "s-own");
  link->show_in(shown);
  EXPECT_EQ(hub.resolve_target("tmux:k", "s-own", lookup).value()->id_text(), "s-shown");
  EXPECT_EQ(hub.resolve_target("tmux:k", std::nullopt, {}).value()->id_text(), "s-shown");
  // The link does not keep its session alive either.
  shown.reset();
  EXPECT_EQ(hub.resolve_target("tmux:k", "s-own", lookup).value()->id_text(), "s-own");
  EXPECT_EQ(hub.resolve_target("tmux:k", "s-missing", lookup).error().key, "core.not_found");
  EXPECT_EQ(hub.resolve_target("tmux:none", std::nullopt, lookup).error().key, "core.not_found");
  // A dead link with an unknown session: nothing.
  link.reset();
  EXPECT_EQ(hub.resolve_target("tmux:k", "s-missing", lookup).error().key, "core.not_found");
}

TEST(MuxHubTest, ABindingKnowsAHerdrKey) {
  MuxHub hub;
  hub.bind("s1", "tmux:a", "%1");
  hub.bind("s3", "herdr:b", "p1");
  hub.bind("s4", "herdr:", "p1");  // no more than the prefix
  EXPECT_EQ(hub.binding("s3"), (PaneBinding{"herdr:b", "p1", true}));
  EXPECT_FALSE(hub.binding("s1")->herdr);
  EXPECT_FALSE(hub.binding("s4")->herdr);
  hub.unbind("s3");
  EXPECT_FALSE(hub.binding("s3"));
  EXPECT_TRUE(hub.binding("s1"));
}

// A link whose panes %1 and %2 are shown by session "s1"; "s-gone" is not live.
struct BindingWorld {
  MuxHub hub;
  std::shared_ptr<TmuxLink> link = std::make_shared<TmuxLink>("tmux:1:$1@/s", "/s", 0);
  std::string shows = "s1";
  std::vector<std::pair<std::string, PaneBinding>> forwarded;
  MuxHub::SessionLookup live = [](const std::string& id) -> std::shared_ptr<HubSession> {
    return id == "s-gone" ? nullptr : std::make_shared<FakeSession>(id);
  };
  BindingWorld() {
    link->set_pane_session([this](const std::string& pane) -> std::optional<std::string> {
      if (pane == "%1" || pane == "%2") return shows;
      return std::nullopt;
    });
    hub.add_link(link);
    hub.set_forwarding([this](const std::string& id, const std::optional<PaneBinding>& b) {
      if (b) forwarded.emplace_back(id, *b);
    });
  }
};

TEST(MuxHubTest, APaneIsBoundToTheLiveSessionShowingItOnce) {
  struct Case {
    std::string name, key, pane, shows;
    std::optional<PaneBinding> want;
  };
  const Case cases[] = {
      {"shown pane", "tmux:1:$1@/s", "%1", "s1", PaneBinding{"tmux:1:$1@/s", "%1", false}},
      {"unknown key", "tmux:9:$9@/s", "%1", "s1", std::nullopt},
      {"pane no session shows", "tmux:1:$1@/s", "%7", "s1", std::nullopt},
      {"session no longer live", "tmux:1:$1@/s", "%1", "s-gone", std::nullopt},
  };
  for (const auto& c : cases) {
    BindingWorld w;
    w.shows = c.shows;
    w.hub.update_link(c.key, c.pane, w.live);
    EXPECT_EQ(w.hub.binding(c.shows), c.want) << c.name;
    EXPECT_EQ(w.forwarded.size(), c.want ? 1u : 0u) << c.name;
  }

  // A session bound already keeps its pane and starts no second forwarding;
  // once unbound (its pane's window went) the named panes bind it again.
  BindingWorld w;
  w.hub.update_link(w.link->key(), "%1", w.live);
  w.hub.update_link(w.link->key(), "%2", w.live);
  EXPECT_EQ(w.hub.binding("s1")->pane, "%1");
  ASSERT_EQ(w.forwarded.size(), 1u);
  w.hub.unbind("s1");
  w.hub.refresh_named_links(w.link->key(), {"%7", "%2", "%1"}, w.live);
  EXPECT_EQ(w.hub.binding("s1")->pane, "%2");
  ASSERT_EQ(w.forwarded.size(), 2u);
  EXPECT_EQ(w.forwarded.back(), (std::pair<std::string, PaneBinding>{"s1", {w.link->key(), "%2", false}}));

  // A link whose owner went binds nothing.
  BindingWorld dead;
  dead.link.reset();
  dead.hub.update_link("tmux:1:$1@/s", "%1", dead.live);
  EXPECT_FALSE(dead.hub.binding("s1"));
}

TEST(MuxHubTest, TheRecentPaneIsTheOneUsedLastWhenEveryPaneWasUsed) {
  struct Case {
    std::string name;
    std::vector<std::string> panes;
    std::vector<std::pair<std::string, std::uint64_t>> used;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"latest wins", {"%1", "%2", "%3"}, {{"%1", 10}, {"%2", 30}, {"%3", 20}}, "%2"},
      {"a tie goes to the first listed", {"%1", "%2"}, {{"%2", 5}, {"%1", 5}}, "%1"},
      {"a pane never used", {"%1", "%2"}, {{"%1", 10}}, std::nullopt},
      {"no panes listed", {}, {{"%1", 10}}, std::nullopt},
      {"an older stamp does not go back", {"%1", "%2"}, {{"%1", 50}, {"%2", 40}, {"%1", 1}}, "%1"},
  };
  for (const auto& c : cases) {
    MuxHub hub;
    std::vector<std::pair<std::string, std::optional<std::string>>> told;
    hub.set_recent_pane_sink([&](const std::string& id, std::optional<std::string> p) { told.emplace_back(id, p); });
    hub.set_session_panes("s1", c.panes);
    for (const auto& [pane, at] : c.used) hub.note_pane_activity(pane, at);
    EXPECT_EQ(hub.pick_recent_pane("s1"), c.want) << c.name;
    ASSERT_EQ(told.size(), 1u) << c.name;
    EXPECT_EQ(told[0], (std::pair<std::string, std::optional<std::string>>{"s1", c.want})) << c.name;
  }
}

TEST(MuxHubTest, NoticesRingAndSuppression) {
  MuxHub hub;
  AgentNotice n;
  n.key = "tmux:k";
  n.agent.agent_id = "a1";
  n.agent.display_name = "Codex";
  hub.forward(n);
  ASSERT_EQ(hub.notices().size(), 1u);
  EXPECT_EQ(hub.notices()[0].text, "Codex needs you");
  // A locked vault holds notices back, however often it is said.
  hub.set_locked(true);
  hub.set_locked(true);
  EXPECT_FALSE(hub.push_notice(HubNotice{"x", "t", true}));
  hub.set_locked(false);
  EXPECT_FALSE(hub.suppressed());
  for (int i = 0; i < 300; ++i) hub.push_notice(HubNotice{"k" + std::to_string(i), "t", false});
  const auto all = hub.notices();
  ASSERT_EQ(all.size(), MuxHub::kNoticeRing);
  EXPECT_EQ(all.back().key, "k299");
  EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const HubNotice& n) { return n.attention; }));  // it fell out
}

struct Told {
  std::vector<HubNotice> notices;
  std::vector<std::uint32_t> counts;
  std::shared_ptr<MuxHub> hub = std::make_shared<MuxHub>();
  Told() {
    hub->set_sinks([this](const HubNotice& n) { notices.push_back(n); }, [this](std::uint32_t c) { counts.push_back(c); });
    hub->set_host_names([](const std::string& id) { return id == "h1" ? std::string("build box\x07") : std::string(); });
  }
};

AgentInfo waiting_agent(std::string name, mux::AgentState st, std::string summary,
                        std::vector<mux::RequestAction> actions) {
  AgentInfo a;
  a.agent_id = "a1";
  a.display_name = std::move(name);
  a.state = st;
  a.pane = "%1";
  a.pending = mux::PendingRequest{};
  a.pending->summary = std::move(summary);
  a.pending->actions = std::move(actions);
  return a;
}

// Title, body and actions as the user's language and the event give them.
TEST(MuxHubTest, NoticeTextsFollowTheEventAndTheLanguage) {
  using mux::AgentState;
  using mux::RequestAction;
  struct Case {
    const char* what;
    std::string language, host, session;
    std::variant<AgentAttention, CommandFinished, TerminalNotification> event;
    std::string title, body;
    std::vector<std::string> actions;
  };
  const auto ask = waiting_agent("Codex", AgentState::blocked, "Run make?", {RequestAction::approve, RequestAction::deny,
                                                                             RequestAction::reply, RequestAction::open});
  const Case cases[] = {
      {"a request", "en", "h1", "work", AgentAttention{ask}, "build box \xc2\xb7 work", "Codex is waiting for you: Run make?",
       {"approve", "deny", "reply", "open"}},
      {"German", "de", "h1", "work", AgentAttention{ask}, "build box \xc2\xb7 work", "Codex wartet auf dich: Run make?",
       {"approve", "deny", "reply", "open"}},
      {"a blank request", "en", "h1", "", AgentAttention{waiting_agent("Codex", AgentState::blocked, "  ", {})},
       "build box", "Codex is waiting for you", {}},
      {"an error hides the request", "en", "h1", "w",
       AgentAttention{waiting_agent("Codex", AgentState::error, "Run make?", {})}, "build box \xc2\xb7 w",
       "Codex stopped with an error", {}},
      {"German error", "de", "h1", "w", AgentAttention{waiting_agent("{request}", AgentState::error, "x", {})},
       "build box \xc2\xb7 w", "{request} ist mit einem Fehler stehen geblieben", {}},
      {"an unknown host", "en", "01890a5d-ac96-774b-bcce-b302099a8057", "w", CommandFinished{},
       "01890a5d-ac96-774b-bcce-b302099a8057 \xc2\xb7 w", "The command has finished.", {}},
      {"German finished", "de", "h1", "\x07", CommandFinished{}, "build box", "Der Befehl ist fertig.", {}},
      {"a terminal's own title", "en", "h1", "w", TerminalNotification{"done {place}", std::string("Build")},
       "Build \xc2\xb7 build box \xc2\xb7 w", "done {place}", {}},
      {"a terminal without one", "en", "h1", "w", TerminalNotification{"hello", std::nullopt}, "build box \xc2\xb7 w",
       "hello", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Told t;
    t.hub->set_language(c.language);
    NoticeEvent e;
    e.identity = std::string("id-") + c.what;
    e.session_name = c.session;
    e.what = c.event;
    e.host_id = c.host;
    e.link = "korvane://x";
    ASSERT_TRUE(t.hub->notify_text(e));
    ASSERT_EQ(t.notices.size(), 1u);
    const auto& n = t.notices[0];
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.text, c.body);
    std::vector<std::string> keys;
    for (const auto& a : n.actions) keys.push_back(a.key);
    EXPECT_EQ(keys, c.actions);
    EXPECT_EQ(n.key.size(), 32u);
    EXPECT_EQ(n.link, "korvane://x");
  }
  // The action flags: deny alone denies, every action but open answers, reply alone replies.
  Told t;
  NoticeEvent e;
  e.what = AgentAttention{ask};
  ASSERT_TRUE(t.hub->notify_text(e));
  const auto& acts = t.notices.at(0).actions;
  ASSERT_EQ(acts.size(), 4u);
  EXPECT_EQ(acts[0], (NoticeAction{"approve", "action.allow", false, true, false}));
  EXPECT_EQ(acts[1], (NoticeAction{"deny", "action.deny", true, true, false}));
  EXPECT_EQ(acts[2], (NoticeAction{"reply", "action.reply", false, true, true}));
  EXPECT_EQ(acts[3], (NoticeAction{"open", "action.open", false, false, false}));
  EXPECT_TRUE(t.notices[0].key.empty());  // no identity, no key
}

TEST(MuxHubTest, NoticesAreToldOnceAndNotForThePaneInFront) {
  Told t;
  NoticeEvent e;
  e.identity = "agent:a1:req-1";
  e.what = CommandFinished{};
  e.host_id = "h1";
  e.pane = "%1";
  e.once = true;
  EXPECT_TRUE(t.hub->notify_text(e));
  EXPECT_FALSE(t.hub->notify_text(e));  // its notice is still in the ring
  EXPECT_FALSE(t.notices[0].repeats);
  e.once = false;
  e.session_key = "tmux:7:1700000000@/tmp/a";
  t.hub->set_active_pane(FrontPane{e.session_key, "%1"});
  EXPECT_FALSE(t.hub->notify_text(e));
  // Only that pane of that session is in front: the same pane id of another
  // session (another server numbers its panes alike) is told.
  struct Case {
    std::optional<FrontPane> front;
    bool told;
  };
  const Case cases[] = {
      {FrontPane{"tmux:8:1700000000@/tmp/b", "%1"}, true},
      {FrontPane{e.session_key, "%2"}, true},
      {FrontPane{"", "%1"}, true},
      {std::nullopt, true},
      {FrontPane{e.session_key, "%1"}, false},
  };
  for (const auto& c : cases) {
    t.hub->set_active_pane(c.front);
    EXPECT_EQ(t.hub->notify_text(e), c.told) << (c.front ? c.front->session_key + " " + c.front->pane : "none");
  }
  // Told again under the same key: it replaces the first.
  e.pane = "%2";
  EXPECT_TRUE(t.hub->notify_text(e));
  EXPECT_EQ(t.hub->notices().size(), 1u);
  // Without a sink nothing is kept or told.
  MuxHub quiet;
  EXPECT_FALSE(quiet.notify_text(e));
  EXPECT_TRUE(quiet.notices().empty());
  // The 257th notice pushes out the oldest.
  for (int i = 0; i < 257; ++i) {
    e.identity = "n" + std::to_string(i);
    t.hub->notify_text(e);
  }
  EXPECT_EQ(t.hub->notices().size(), MuxHub::kNoticeRing);
}

// The manager's changes reach the hub: the count of sessions
// that ask for the user (once per change, none while suppressed) and a notice
// for an agent that waits.
TEST(MuxHubTest, TheHubFollowsTheManager) {
  Told t;
  ManagerState state([] { return std::int64_t{1000}; }, [] { return std::string("req-1"); });
  MuxHub::follow(t.hub, state);
  HostEntry host{"box", {}};
  auto& s = host.sessions["tmux:1:$1@/s"];
  s.key = "tmux:1:$1@/s";
  s.host_id = "h1";
  s.name = "work";
  state.set_host("h1", host);
  state.publish_view();
  EXPECT_EQ(t.counts, (std::vector<std::uint32_t>{0}));
  state.publish_view();
  EXPECT_EQ(t.counts.size(), 1u);  // unchanged: nothing

  auto a = waiting_agent("Codex", mux::AgentState::blocked, "Run make?", {mux::RequestAction::open});
  a.agent_id = "tmux:1:$1@/s#%1";
  host.sessions["tmux:1:$1@/s"].agents = {a};
  state.set_host("h1", host);
  state.publish_view();
  EXPECT_EQ(t.counts, (std::vector<std::uint32_t>{0, 1}));
  ASSERT_EQ(t.notices.size(), 1u);
  EXPECT_EQ(t.notices[0].title, "build box \xc2\xb7 work");
  EXPECT_EQ(t.notices[0].text, "Codex is waiting for you: Run make?");

  t.hub->set_locked(true);
  host.sessions["tmux:1:$1@/s"].agents.clear();
  state.set_host("h1", host);
  state.publish_view();
  EXPECT_EQ(t.counts.size(), 2u);  // suppressed: the count waits
  t.hub->set_locked(false);
  // A hub that went leaves the manager's watcher idle.
  t.hub.reset();
  state.publish_view();
}

}  // namespace
}  // namespace korvane::core::multiplexer

namespace korvane::core::multiplexer {
namespace {

// The checks a reattach makes before it lists the host again: which key, which link, a vault open, a manager.
TEST(MuxHubTest, AReattachNamesWhyItCannotGoOn) {
  auto hub = std::make_shared<MuxHub>();
  auto link = std::make_shared<TmuxLink>("tmux:1:$1@/s", "/s", 0);
  hub->add_link(link);
  auto run = [&](std::string key) {
    asio::io_context io;
    std::optional<Result<void>> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto reattaching = MuxHub::reattach(hub, MuxHub::Reattach{std::move(key), "host", {}, {}});
      out = co_await std::move(reattaching);
    }, asio::detached);
    io.run();
    return out && !*out ? (*out).error().key : std::string(out ? "ok" : "none");
  };
  EXPECT_EQ(run("tmux"), "core.invalid_input");
  EXPECT_EQ(run("herdr:x"), "core.unsupported");
  EXPECT_EQ(run("tmux:2:$2@/s"), "core.not_found");
  // No manager: the hub was never started.
  EXPECT_EQ(run("tmux:1:$1@/s"), "core.cancelled");
  hub->set_locked(true);
  EXPECT_EQ(run("tmux:1:$1@/s"), "core.vault_locked");
}

}  // namespace
}  // namespace korvane::core::multiplexer

namespace korvane::core::multiplexer {
namespace {

// A host is held until the latest of its held sessions' deadlines; one that
// resumes or closes leaves the others' standing.
TEST(MuxHubTest, AHostIsHeldUntilItsLatestHeldSession) {
  MuxHub hub;
  hub.set_hold("s1", "h1", 1000);
  hub.set_hold("s2", "h1", 5000);
  hub.set_hold("s3", "h2", 2000);
  EXPECT_EQ(hub.host_hold("h1"), 5000u);
  EXPECT_EQ(hub.host_hold("h2"), 2000u);
  hub.set_hold("s2", "h1", std::nullopt);
  EXPECT_EQ(hub.host_hold("h1"), 1000u);
  hub.set_hold("s1", "", std::nullopt);  // the end names no host: the hub knows it
  EXPECT_FALSE(hub.host_hold("h1"));
  hub.set_hold("gone", "h2", std::nullopt);  // never held: nothing changes
  EXPECT_EQ(hub.host_hold("h2"), 2000u);
}

}  // namespace
}  // namespace korvane::core::multiplexer
