// The vault's session records as the manager hands them over: the 10-minute
// rule for what did not change, the attached session, ended sessions.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mux/local_store.h"
#include "core/mux/session_records.h"
#include "ssh/connection/tests/conn_util.h"

namespace korvane::core::multiplexer {
namespace {

using vault::records::SessionRecord;
using vault::records::SessionRecordState;

constexpr const char* kHost = "01890a5d-ac96-774b-bcce-b302099a8057";
constexpr const char* kDevice = "01890a5d-ac96-774b-bcce-b302099a8058";

struct Put {
  SessionRecord record;
  bool changed;
};

struct Store {
  std::vector<Put> puts;
  std::vector<std::string> removed;
  bool failing = false;
  SessionRecordStore store() {
    SessionRecordStore s;
    s.put = [this](SessionRecord r, bool changed) -> asio::awaitable<Result<void>> {
      puts.push_back({std::move(r), changed});
      if (failing) co_return fail_core(ErrorCode::local_io);
      co_return Result<void>{};
    };
    s.remove = [this](std::string host, std::string key) -> asio::awaitable<Result<void>> {
      removed.push_back(host + " " + key);
      if (failing) co_return fail_core(ErrorCode::local_io);
      co_return Result<void>{};
    };
    return s;
  }
};

struct Fixture {
  std::int64_t now = 1'800'000'000'000;
  ManagerState state{[this] { return now; }, [] { return std::string("req"); }};
  Store store;
  std::vector<ViewEvent> events;
  Fixture() { state.watch([this](const ViewEvent& e) { events.push_back(e); }); }

  mux::RemoteSession session(const std::string& key, const std::string& name, std::size_t windows) {
    mux::RemoteSession s;
    s.host_id = kHost;
    s.key = key;
    s.name = name;
    s.windows.resize(windows);
    s.last_seen = now;
    s.last_seen_device = kDevice;
    return s;
  }
  void host_with(std::vector<mux::RemoteSession> sessions) {
    HostEntry e{"box", {}};
    for (auto& s : sessions) e.sessions[s.key] = std::move(s);
    state.set_host(kHost, std::move(e));
  }
  std::vector<Put> store_now(std::optional<std::pair<std::string, bool>> attached = std::nullopt) {
    store.puts.clear();
    ssh::connection::testing::run([&]() -> asio::awaitable<void> {
      co_await store_host_records(state, store.store(), kHost, attached);
    });
    return store.puts;
  }
};

TEST(SessionRecordsTest, ARecordCarriesTheSessionAsTheListShowsIt) {
  Fixture f;
  auto s = f.session("tmux:1:$3", "work", 2);
  mux::AgentInfo a;
  a.agent_id = "tmux:1:$3#%1";
  a.app = "claude-code";
  a.display_name = "Claude Code";
  a.state = mux::AgentState::error;
  s.agents.push_back(a);
  a.agent_id = "tmux:1:$3#%2";
  a.display_name.clear();
  a.state = mux::AgentState::working;
  s.agents.push_back(a);
  const auto r = session_record(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, "tmux:1:$3");
  EXPECT_EQ(r->host_id.to_string(), kHost);
  EXPECT_EQ(r->last_seen_device.to_string(), kDevice);
  EXPECT_EQ(r->name, "work");
  EXPECT_EQ(r->subtitle, "tmux");
  EXPECT_EQ(r->window_count, 2u);
  EXPECT_EQ(r->agent_names, (std::vector<std::string>{"Claude Code", "claude-code"}));
  EXPECT_EQ(r->last_state, SessionRecordState::needs_input);  // an agent in error asks for the user
  EXPECT_EQ(r->last_seen, f.now);

  struct Case {
    mux::MuxBackend backend;
    const char* subtitle;
  };
  for (const auto& c : {Case{mux::MuxBackend::herdr_tui, "herdr \xc2\xb7 work"}, Case{mux::MuxBackend::herdr_core, "hc"},
                        Case{mux::MuxBackend::plain, "ssh"}}) {
    s.backend = c.backend;
    EXPECT_EQ(session_record(s)->subtitle, c.subtitle);
  }
  s.host_id = "not-a-host";
  EXPECT_FALSE(session_record(s));
}

// What a run hands to the store, run after run, as time and the session move.
TEST(SessionRecordsTest, UnchangedSessionsAreStoredAgainOnlyAfterTenMinutes) {
  Fixture f;
  EXPECT_TRUE(f.store_now().empty());  // a host without an entry
  f.host_with({f.session("tmux:1:$1", "one", 1)});
  auto puts = f.store_now();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0].changed);  // never stored before
  const auto first_seen = f.now;

  struct Step {
    std::int64_t age_ms;  // since the record was last stored
    const char* name;
    std::size_t windows;
    int stored;  // -1 skipped, 0 refreshed, 1 changed
  };
  const Step steps[] = {
      {599'999, "one", 1, -1},  // the same, under 10 minutes: nothing
      {600'000, "one", 1, 0},   // the same at 10 minutes: a refresh
      {1, "renamed", 1, 1},     // the name
      {1, "renamed", 3, 1},     // the window count
      {2, "renamed", 3, -1},
  };
  std::int64_t stored_at = first_seen;
  for (const auto& st : steps) {
    f.now = stored_at + st.age_ms;
    // The session's last sight stays where its last listing put it.
    auto s = f.session("tmux:1:$1", st.name, st.windows);
    s.last_seen = stored_at;
    f.host_with({s});
    puts = f.store_now();
    SCOPED_TRACE(st.age_ms);
    if (st.stored < 0) {
      EXPECT_TRUE(puts.empty());
      continue;
    }
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].changed, st.stored == 1);
    EXPECT_EQ(puts[0].record.name, st.name);
    stored_at = f.now;
  }
}

TEST(SessionRecordsTest, AnAgentNameAloneWaitsAndTheAttachedSessionDoesNot) {
  Fixture f;
  const std::string herdr = "herdr:w1@/home/u/.config/herdr/herdr.sock";
  auto s = f.session(herdr, "one", 1);
  s.backend = mux::MuxBackend::herdr_tui;
  f.host_with({s, f.session("tmux:1:$2", "two", 1)});
  EXPECT_EQ(f.store_now().size(), 2u);
  mux::AgentInfo a;
  a.agent_id = herdr + "#p1";
  a.app = "codex";
  a.state = mux::AgentState::working;
  s.agents.push_back(a);
  f.host_with({s, f.session("tmux:1:$2", "two", 1)});
  f.now += 1000;
  EXPECT_TRUE(f.store_now().empty());  // an agent's name is not a change the list shows
  auto puts = f.store_now(std::pair<std::string, bool>{"tmux:1:$2", false});
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].record.key, "tmux:1:$2");
  EXPECT_FALSE(puts[0].changed);  // the attach's own flag, not a comparison
  puts = f.store_now(std::pair<std::string, bool>{herdr, true});
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0].changed);
  EXPECT_EQ(puts[0].record.agent_names, (std::vector<std::string>{"codex"}));
}

TEST(SessionRecordsTest, AFailedSaveIsNotTriedAgainBeforeItsTime) {
  Fixture f;
  f.host_with({f.session("tmux:1:$1", "one", 1), f.session("tmux:1:$2", "two", 1)});
  f.store.failing = true;
  EXPECT_EQ(f.store_now().size(), 2u);  // the second after the first failed
  f.store.failing = false;
  EXPECT_TRUE(f.store_now().empty());
}

TEST(SessionRecordsTest, EndedSessionsAreForgottenDeletedAndAnnounced) {
  Fixture f;
  f.host_with({f.session("tmux:1:$1", "one", 1), f.session("tmux:1:$2", "two", 1)});
  EXPECT_EQ(f.store_now().size(), 2u);
  auto end = [&](std::vector<std::string> keys) {
    f.events.clear();
    f.store.removed.clear();
    ssh::connection::testing::run([&]() -> asio::awaitable<void> {
      co_await delete_ended(f.state, f.store.store(), kHost, keys);
    });
  };
  end({});
  EXPECT_TRUE(f.store.removed.empty());
  EXPECT_TRUE(f.events.empty());

  // A failing store: logged, the next key still handled, both announced.
  f.store.failing = true;
  end({"tmux:1:$1", "tmux:1:$9"});
  EXPECT_EQ(f.store.removed, (std::vector<std::string>{std::string(kHost) + " tmux:1:$1", std::string(kHost) + " tmux:1:$9"}));
  EXPECT_EQ(f.events, (std::vector<ViewEvent>{SessionRemoved{kHost, "tmux:1:$1"}, SessionRemoved{kHost, "tmux:1:$9"}}));
  f.store.failing = false;
  const auto host = f.state.host(kHost);
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->sessions.contains("tmux:1:$1"));
  EXPECT_TRUE(host->sessions.contains("tmux:1:$2"));

  // Forgotten: if the session comes back it is new to the store.
  f.host_with({f.session("tmux:1:$1", "one", 1), f.session("tmux:1:$2", "two", 1)});
  const auto puts = f.store_now();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].record.key, "tmux:1:$1");
  EXPECT_TRUE(puts[0].changed);
}

// A plain shell with an agent is one of the host's records: pane "0", "ssh".
TEST(SessionRecordsTest, APlainShellWithAnAgentIsRecordedForItsHost) {
  Fixture f;
  f.host_with({});
  const std::string id = "0190aa00-0000-7000-8000-000000000001";
  f.state.open_plain(PlainShell{id, kHost, "far"});
  EXPECT_TRUE(f.store_now().empty());  // no agent yet: not a session of the list
  f.state.track_plain(PlainEvent{id, 7501, "state=blocked:kind=permission:app=claude-code"});
  const auto puts = f.store_now();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].record.key, "plain:" + id);
  EXPECT_EQ(puts[0].record.subtitle, "ssh");
  EXPECT_EQ(puts[0].record.name, "far");
  EXPECT_EQ(puts[0].record.last_state, SessionRecordState::needs_input);
  f.now += 599999;
  EXPECT_TRUE(f.store_now().empty());  // seen again, nothing the list shows changed
  f.now -= 599999;
  f.state.open_plain(PlainShell{"0190aa00-0000-7000-8000-000000000002", "01890a5d-ac96-774b-bcce-b302099a8059", "x"});
  f.state.track_plain(PlainEvent{"0190aa00-0000-7000-8000-000000000002", 7501, "state=working:app=codex"});
  f.now += 600000;
  EXPECT_EQ(f.store_now().size(), 1u);  // the other host's shell is not this host's
}

// An attach is remembered in the device-local file and stored as a change.
TEST(SessionRecordsTest, AnAttachIsRememberedAndItsRecordStored) {
  Fixture f;
  std::optional<std::string> saved;
  bool load_fails = true;
  LocalStateFile file;
  file.load = [&]() -> asio::awaitable<Result<std::optional<LocalStateFile::Bytes>>> {
    if (load_fails) co_return fail_core(ErrorCode::vault_locked);
    co_return std::nullopt;
  };
  file.save = [&](LocalStateFile::Bytes b) -> asio::awaitable<Result<void>> {
    saved = std::string(b.begin(), b.end());
    co_return Result<void>{};
  };
  f.host_with({f.session("tmux:1:$1", "one", 1)});
  EXPECT_EQ(f.store_now().size(), 1u);
  auto attach = [&](std::optional<mux::OwnClient> client) {
    f.store.puts.clear();
    Result<void> r;
    ssh::connection::testing::run([&]() -> asio::awaitable<void> {
      r = co_await mark_attached(f.state, file, f.store.store(), kHost, "tmux:1:$1", client);
    });
    return r;
  };
  // Locked: nothing remembered or written, the record still stored.
  auto locked = attach(std::nullopt);
  EXPECT_FALSE(locked);
  EXPECT_FALSE(saved);
  ASSERT_EQ(f.store.puts.size(), 1u);
  EXPECT_TRUE(f.store.puts[0].changed);  // unchanged, but attached here

  load_fails = false;
  ASSERT_TRUE(attach(mux::OwnClient{"client-7", 7, 42, 0}));
  ASSERT_TRUE(saved);
  const auto back = mux::LocalState::from_json(*saved);
  ASSERT_TRUE(back.hosts.contains(kHost));
  EXPECT_EQ(back.hosts.at(kHost).last_attached_key, "tmux:1:$1");
  ASSERT_EQ(back.hosts.at(kHost).own_clients.size(), 1u);
  EXPECT_EQ(back.hosts.at(kHost).own_clients[0].name, "client-7");
  EXPECT_EQ(f.state.host_local(kHost)->last_attached_key, "tmux:1:$1");
  EXPECT_FALSE(f.state.host_local("01890a5d-ac96-774b-bcce-b302099a8059"));
  EXPECT_EQ(f.store.puts.size(), 1u);
}

// A new connection's token stops the work of the old one; a closed host's too.
TEST(SessionRecordsTest, EachConnectionOfAHostHasItsOwnToken) {
  Fixture f;
  const auto first = f.state.connect_host(kHost, "box");
  EXPECT_FALSE(first.is_cancelled());
  const auto second = f.state.connect_host(kHost, "box renamed");
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_FALSE(second.is_cancelled());
  EXPECT_EQ(f.state.host(kHost)->name, "box renamed");
  f.state.disconnect_host(kHost);
  EXPECT_TRUE(second.is_cancelled());
  f.state.disconnect_host("01890a5d-ac96-774b-bcce-b302099a8059");  // unknown: nothing
}

}  // namespace
}  // namespace korvane::core::multiplexer
