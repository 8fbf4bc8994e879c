// Discovery against a real sshd and a login user whose bash start-up files
// greet, with stub multiplexers in ~/.local/bin.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <fstream>

#include "core/services/mux_transport.h"
#include "core/mux/agent_service.h"
#include "core/mux/discover.h"
#include "core/mux/discovery_run.h"
#include "core/mux/host_choice.h"
#include "core/mux/session_offer.h"
#include "core/mux/session_records.h"
#include "core/mux/tests/discovery_sshd_fixture.h"
#include "mux/tmux/listing.h"
#include "ssh/connection/tests/conn_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/test_user.h"
#include "testsupport/testsupport.h"
#include "testsupport/core_mux/audit_file.h"

namespace korvane::core::multiplexer {
namespace {

TEST_F(DiscoverySshd, FindsTheStubsBehindTheGreetings) {
  on_connection([&](Connection& c) -> asio::awaitable<void> {
    auto r = co_await run_discovery(c);
    EXPECT_TRUE(r) << (r ? "" : r.error().key);
    if (!r) co_return;
    EXPECT_TRUE(r->has_value());
    if (!r->has_value()) co_return;
    const auto& a = **r;
    const auto bin = user_.home / ".local/bin";
    EXPECT_EQ(a.uid, user_.uid);  // the greeting's "uid=0" came before the start line
    EXPECT_EQ(a.home, user_.home.string());
    // ~/.local/bin comes behind the server's own PATH: the system's tmux wins over the stub.
    EXPECT_TRUE(a.tmux_bin && fs::exists(*a.tmux_bin) && a.tmux_bin->ends_with("/tmux"));
    EXPECT_EQ(a.herdr_bin, (bin / "herdr").string());
    EXPECT_EQ(a.hc_bin, (bin / "hc").string());
    EXPECT_TRUE(a.tmux_version && a.tmux_version->starts_with("tmux "));
    // herdr's error stream is dropped; hc's CRLF ends like a line feed.
    EXPECT_EQ(a.herdr_version, "herdr 0.5.1");
    EXPECT_EQ(a.hc_version, "hc 1.0");
    // The same socket is found twice (no XDG_CONFIG_HOME) and listed as printed.
    const auto sock = (user_.home / ".config/herdr/herdr.sock").string();
    EXPECT_EQ(a.herdr_sockets, (std::vector<std::string>{sock, sock}));
    EXPECT_FALSE(a.partial);
  });
}

TEST_F(DiscoverySshd, AStalledStartUpRunsIntoTheLimit) {
  write_file(user_.home / "slow", "", user_, fs::perms::owner_read | fs::perms::owner_write);
  on_connection([&](Connection& c) -> asio::awaitable<void> {
    auto r = co_await run_discovery(c, std::chrono::seconds(1));
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().key, "core.timeout");
    }
  });
}

// Listing a real tmux 3.3a server on a private socket as the login user, with
// non-ASCII names (kept by -u), and the answers without a server.
TEST_F(DiscoverySshd, ListsTmuxSessionsOverTheConnection) {
  const auto socket = user_.home / "tmux-test.sock";
  auto as_user = [&](const std::string& cmd) {
    return std::system(fmt::format("su -s /bin/sh {} -c 'LANG=C tmux -u -S {} {}' >/dev/null 2>&1", kUser,
                                   socket.string(), cmd)
                           .c_str());
  };
  if (as_user("-V") != 0) GTEST_SKIP() << "tmux";
  ASSERT_EQ(as_user("new-session -d -s caf\xc3\xa9 /bin/sh"), 0);
  ASSERT_EQ(as_user("new-session -d -s two /bin/sh"), 0);
  on_connection([&](Connection& c) -> asio::awaitable<void> {
    auto rows = co_await list_tmux_sessions(c, "/usr/bin/tmux", socket.string());
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().display());
    if (rows) {
      std::vector<std::string> names;
      for (const auto& r : *rows) names.push_back(r.name);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"caf\xc3\xa9", "two"}));
      for (const auto& r : *rows) EXPECT_EQ(r.socket_path, socket.string());
    }
    auto none = co_await list_tmux_sessions(c, "/usr/bin/tmux", (user_.home / "no-server.sock").string());
    EXPECT_TRUE(none && none->empty()) << (none ? "" : none.error().display());
    auto missing = co_await list_tmux_sessions(c, "/usr/bin/no-tmux-here", socket.string());
    EXPECT_FALSE(missing);
    if (!missing) {
      EXPECT_EQ(missing.error().display(), "program missing: tmux");
    }
    auto refused = co_await list_tmux_sessions(c, "/usr/bin/tmux", std::string_view("/tmp/a b"));
    EXPECT_FALSE(refused);
    // Sessions and panes over one channel, behind the same greetings: the
    // sessions as listed alone, the panes of both make the host's records.
    auto host = co_await list_tmux_host(c, "/usr/bin/tmux", socket.string());
    EXPECT_TRUE(host) << (host ? "" : host.error().display());
    if (host && rows) {
      EXPECT_EQ(host->sessions, *rows);
      EXPECT_EQ(host->panes.rows.size(), 2u);
      EXPECT_EQ(host->panes.bad_rows, 0u);
      const auto records = mux::listing::tmux_records(*rows, host->panes.rows, kHostId, 1, "device");
      EXPECT_EQ(records.size(), 2u);
      for (const auto& r : records) {
        EXPECT_EQ(r.windows.size(), 1u) << r.name;
        if (r.windows.size() != 1) continue;
        EXPECT_EQ(r.windows[0].panes.size(), 1u) << r.name;
        if (r.windows[0].panes.size() == 1) EXPECT_EQ(r.windows[0].panes[0].current_command, "sh") << r.name;
      }
    }
    auto no_host = co_await list_tmux_host(c, "/usr/bin/tmux", (user_.home / "no-server.sock").string());
    EXPECT_TRUE(no_host && no_host->sessions.empty() && no_host->panes.rows.empty())
        << (no_host ? "" : no_host.error().display());
    auto no_tmux = co_await list_tmux_host(c, "/usr/bin/no-tmux-here", socket.string());
    EXPECT_FALSE(no_tmux);
    if (!no_tmux) {
      EXPECT_EQ(no_tmux.error().display(), "program missing: tmux");
    }
  });
  as_user("kill-server");
}

// The manager's discovery of the host: the tmux server of the login user
// (its default socket) listed behind the greetings, the sessions merged in,
// the record kept and saved; a fresh record answered again without a run.
TEST_F(DiscoverySshd, DiscoversAHostAndKeepsWhatItFound) {
  constexpr const char* kDevice = "01890a5d-ac96-774b-bcce-b302099a8058";
  if (user_tmux("-V") != 0) GTEST_SKIP() << "tmux";
  // A name of this process: copies of this test may share the user's server.
  const std::string name = fmt::format("found-{}", ::getpid());
  ASSERT_EQ(user_tmux("new-session -d -s " + name + " /bin/sh"), 0);
  std::int64_t now = 1'800'000'000'000;
  ManagerState state([&] { return now; }, [] { return std::string("req"); });
  std::optional<std::string> saved;
  LocalStateFile file;
  file.load = [&]() -> asio::awaitable<Result<std::optional<LocalStateFile::Bytes>>> {
    if (!saved) co_return std::nullopt;
    co_return LocalStateFile::Bytes(saved->begin(), saved->end());
  };
  file.save = [&](LocalStateFile::Bytes b) -> asio::awaitable<Result<void>> {
    saved = std::string(b.begin(), b.end());
    co_return Result<void>{};
  };
  on_connection([&](Connection& c) -> asio::awaitable<void> {
    auto unknown = co_await discover(state, file, c, kHostId, kDevice, false);
    EXPECT_FALSE(unknown);
    if (!unknown) {
      EXPECT_EQ(unknown.error().kind, mux::MuxError::Kind::unsupported_host);
    }
    state.set_host(kHostId, HostEntry{"box", {}});
    auto first = co_await discover(state, file, c, kHostId, kDevice, false);
    EXPECT_TRUE(first) << (first ? "" : first.error().display());
    if (!first) co_return;
    EXPECT_FALSE(first->partial);
    EXPECT_FALSE(first->unsupported);
    EXPECT_EQ(first->at, now);
    EXPECT_TRUE(first->tmux && first->tmux->path.ends_with("/tmux"));
    if (first->tmux) {
      EXPECT_EQ(first->tmux->control_capable, true);
      EXPECT_TRUE(first->tmux->server_version.has_value());
    }
    EXPECT_TRUE(first->herdr_tui && first->herdr_core);
    EXPECT_GE(first->sessions.size(), 1u);
    const auto tracked = state.tracked_sessions();
    const auto ours = std::find_if(tracked.begin(), tracked.end(), [&](const auto& r) { return r.name == name; });
    EXPECT_NE(ours, tracked.end());
    if (ours != tracked.end()) EXPECT_EQ(ours->windows.size(), 1u);
    // Saved without the sessions' windows.
    EXPECT_TRUE(saved);
    if (saved) {
      const auto back = mux::LocalState::from_json(*saved);
      EXPECT_TRUE(back.hosts.count(kHostId) && back.hosts.at(kHostId).discovery);
      if (back.hosts.count(kHostId) && back.hosts.at(kHostId).discovery) {
        const auto& d = *back.hosts.at(kHostId).discovery;
        EXPECT_EQ(d.sessions.size(), first->sessions.size());
        for (const auto& r : d.sessions) EXPECT_TRUE(r.windows.empty());
      }
    }
    // Within 5 s the record is answered as it is; forced, it runs again.
    now += 4999;
    auto again = co_await discover(state, file, c, kHostId, kDevice, false);
    EXPECT_TRUE(again && again->at == first->at);
    auto forced = co_await discover(state, file, c, kHostId, kDevice, true);
    EXPECT_TRUE(forced && forced->at == now);
  });
  user_tmux("kill-session -t " + name);
}

// The vault's records follow the host's tmux sessions: a session found is
// stored, one that ended is deleted and announced. A discovery whose host
// went meanwhile (its token fired) keeps nothing.
TEST_F(DiscoverySshd, RecordsFollowTheSessionsAndACancelledDiscoveryKeepsNothing) {
  constexpr const char* kDevice = "01890a5d-ac96-774b-bcce-b302099a8058";
  if (user_tmux("-V") != 0) GTEST_SKIP() << "tmux";
  const std::string name = fmt::format("rec-{}", ::getpid());
  ASSERT_EQ(user_tmux("new-session -d -s " + name + " /bin/sh"), 0);
  std::int64_t now = 1'800'000'000'000;
  ManagerState state([&] { return now; }, [] { return std::string("req"); });
  std::vector<ViewEvent> events;
  state.watch([&](const ViewEvent& e) { events.push_back(e); });
  LocalStateFile file;
  file.load = []() -> asio::awaitable<Result<std::optional<LocalStateFile::Bytes>>> { co_return std::nullopt; };
  file.save = [](LocalStateFile::Bytes) -> asio::awaitable<Result<void>> { co_return Result<void>{}; };
  std::vector<std::pair<vault::records::SessionRecord, bool>> puts;
  std::vector<std::string> removed;
  SessionRecordStore records;
  records.put = [&](vault::records::SessionRecord r, bool changed) -> asio::awaitable<Result<void>> {
    puts.emplace_back(std::move(r), changed);
    co_return Result<void>{};
  };
  records.remove = [&](std::string host, std::string key) -> asio::awaitable<Result<void>> {
    EXPECT_EQ(host, kHostId);
    removed.push_back(std::move(key));
    co_return Result<void>{};
  };
  on_connection([&](Connection& c) -> asio::awaitable<void> {
    state.connect_host(kHostId, "box");
    auto first = co_await discover(state, file, c, kHostId, kDevice, true, records);
    EXPECT_TRUE(first) << (first ? "" : first.error().display());
    auto ours = std::find_if(puts.begin(), puts.end(), [&](const auto& p) { return p.first.name == name; });
    EXPECT_NE(ours, puts.end());
    if (ours == puts.end()) co_return;
    const auto key = ours->first.key;
    EXPECT_TRUE(ours->second);
    EXPECT_EQ(ours->first.subtitle, "tmux");
    EXPECT_EQ(ours->first.window_count, 1u);
    EXPECT_EQ(ours->first.last_seen_device.to_string(), kDevice);
    EXPECT_TRUE(removed.empty());

    EXPECT_EQ(user_tmux("kill-session -t " + name), 0);
    now += 1000;
    events.clear();
    auto second = co_await discover(state, file, c, kHostId, kDevice, true, records);
    EXPECT_TRUE(second);
    EXPECT_NE(std::find(removed.begin(), removed.end(), key), removed.end());
    EXPECT_NE(std::find(events.begin(), events.end(), ViewEvent(SessionRemoved{kHostId, key})), events.end());
    const auto host = state.host(kHostId);
    EXPECT_TRUE(host && !host->sessions.contains(key));

    // The start-up now stalls; the host goes while the command waits.
    write_file(user_.home / "slow", "", user_, fs::perms::owner_read | fs::perms::owner_write);
    const auto kept_at = state.host(kHostId)->discovery->at;
    now += 1000;
    puts.clear();
    asio::steady_timer later(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
    later.async_wait([&](const asio::error_code&) { state.disconnect_host(kHostId); });
    auto cancelled = co_await discover(state, file, c, kHostId, kDevice, true, records);
    EXPECT_FALSE(cancelled);
    if (!cancelled) {
      EXPECT_EQ(cancelled.error().kind, mux::MuxError::Kind::cancelled);
    }
    EXPECT_EQ(state.host(kHostId)->discovery->at, kept_at);
    EXPECT_TRUE(puts.empty());
  });
  user_tmux("kill-session -t " + name);
}

// The choice on connect from the real host: its tmux sessions and the stand-in
// herdr's socket; a listing that fails still offers herdr; a mode that never
// offers runs nothing.
TEST_F(DiscoverySshd, TheChoiceOnConnectOffersTheHostsSessions) {
  if (user_tmux("-V") != 0) GTEST_SKIP() << "tmux";
  const std::string name = fmt::format("choice-{}", ::getpid());
  ASSERT_EQ(user_tmux("new-session -d -s " + name + " /bin/sh"), 0);
  const auto sock = (user_.home / ".config/herdr/herdr.sock").string();
  const auto herdr_key = "herdr-tui:" + sock;
  on_connection([&](Connection& c) -> asio::awaitable<void> {
    ChoiceSettings settings;
    settings.last_attached_key = herdr_key;
    auto first = co_await discover_choice(c, settings);
    EXPECT_TRUE(first && *first) << (first ? "no choice" : first.error().display());
    if (!first || !*first) co_return;
    const auto& choice = **first;
    EXPECT_EQ(choice.remembered, herdr_key);
    EXPECT_FALSE(choice.pick);  // asking
    EXPECT_EQ(choice.herdr_tui.size(), 1u);  // printed twice, offered once
    if (!choice.herdr_tui.empty()) {
      EXPECT_EQ(choice.herdr_tui[0].session_key(), herdr_key);
      EXPECT_EQ(choice.passed.herdr.at(herdr_key).launch_command,
                "env HERDR_SOCKET_PATH=" + sock + " " + (user_.home / ".local/bin/herdr").string());
    }
    const auto ours = std::find_if(choice.tmux.begin(), choice.tmux.end(), [&](const auto& t) { return t.name == name; });
    EXPECT_NE(ours, choice.tmux.end());
    if (ours != choice.tmux.end()) {
      EXPECT_EQ(choice.passed.tmux_rows.at(ours->key).windows, 1u);
      EXPECT_TRUE(ours->key.starts_with("tmux:"));
    }
    EXPECT_EQ(choice.passed.tmux_path, "/usr/bin/tmux");

    // The host's own tmux path wins; it is missing there, and herdr is still offered.
    settings.tmux_path = "/nonexistent/tmux";
    auto herdr_only = co_await discover_choice(c, settings);
    EXPECT_TRUE(herdr_only && *herdr_only && (*herdr_only)->tmux.empty() && (*herdr_only)->herdr_tui.size() == 1);
    // Without herdr (an unusable program path) the failed listing is the answer.
    settings.herdr_path = "/usr/bin/herdr;id";
    auto failed = co_await discover_choice(c, settings);
    EXPECT_FALSE(failed);
    settings.mode = mux::StartMode::never_offer;
    auto never = co_await discover_choice(c, settings);
    EXPECT_TRUE(never && !*never);
  });
  user_tmux("kill-session -t " + name);
}

// The program's manager over a real connection: the host's sessions reach
// the records when it connects and again when it is refreshed; a closed host
// cannot be refreshed.
TEST_F(DiscoverySshd, TheServiceRefreshesAConnectedHost) {
  if (user_tmux("-V") != 0) GTEST_SKIP() << "tmux";
  const std::string first = fmt::format("svc-a-{}", ::getpid()), second = fmt::format("svc-b-{}", ::getpid());
  ASSERT_EQ(user_tmux("new-session -d -s " + first + " /bin/sh"), 0);
  testsupport::TempDir dir;
  std::mutex m;
  std::vector<std::string> put_names, removed;
  auto o = service_options(dir.path());
  o.session_records.put = [&](vault::records::SessionRecord r, bool) -> asio::awaitable<Result<void>> {
    std::lock_guard g(m);
    put_names.push_back(r.name);
    co_return Result<void>{};
  };
  o.session_records.remove = [&](std::string, std::string key) -> asio::awaitable<Result<void>> {
    std::lock_guard g(m);
    removed.push_back(key);
    co_return Result<void>{};
  };
  auto named = [&](const std::string& n) {
    std::lock_guard g(m);
    return std::find(put_names.begin(), put_names.end(), n) != put_names.end();
  };
  on_shared_connection([&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    auto service = AgentService::start(co_await asio::this_coro::executor, o);
    auto up = co_await service->host_connected(kHostId, "box", c);
    EXPECT_TRUE(up) << (up ? "" : up.error().display());
    EXPECT_TRUE(named(first));
    EXPECT_EQ(user_tmux("new-session -d -s " + second + " /bin/sh"), 0);
    EXPECT_EQ(user_tmux("kill-session -t " + first), 0);
    auto again = co_await service->refresh_host(kHostId);
    EXPECT_TRUE(again) << (again ? "" : again.error().display());
    EXPECT_TRUE(named(second));
    {
      std::lock_guard g(m);
      EXPECT_FALSE(removed.empty());  // the first session ended
    }
    // Attached here: the choice of the next connecting tab puts that session first.
    const auto tracked = service->sessions();
    const auto ours = std::find_if(tracked.begin(), tracked.end(), [&](const auto& r) { return r.name == second; });
    EXPECT_NE(ours, tracked.end());
    if (ours != tracked.end()) {
      auto marked = co_await service->attached(kHostId, ours->key);
      EXPECT_TRUE(marked);
      EXPECT_EQ(service->last_attached_key(kHostId), ours->key);
      // What its control client shows takes the listed record's place: the
      // live record, with the agents and last sighting only a listing knows.
      service->attached_layout(kHostId, ours->key, {"live-name", {mux::WindowInfo{.id = "@7"}}, 1700000000, 0});
      const auto now = service->sessions();
      const auto live = std::find_if(now.begin(), now.end(), [&](const auto& r) { return r.key == ours->key; });
      EXPECT_NE(live, now.end());
      if (live != now.end()) {
        EXPECT_EQ(live->name, "live-name");
        EXPECT_TRUE(live->live && live->open_here);
        EXPECT_EQ(live->state, mux::RemoteSessionState::running);
        EXPECT_EQ(live->created, 1700000000000);
        EXPECT_EQ(live->attached_clients, 1u);  // this device's own client at least
        EXPECT_EQ(live->windows.size(), 1u);
        EXPECT_EQ(live->host_id, ours->host_id);
        EXPECT_EQ(live->scope, ours->scope);
        EXPECT_EQ(live->last_seen, ours->last_seen);
      }
      // The offer a connecting tab gets, given this device's last attach.
      ChoiceSettings settings;
      settings.last_attached_key = service->last_attached_key(kHostId);
      auto offering = offer_sessions(c, std::move(settings));
      auto offer = co_await std::move(offering);
      EXPECT_TRUE(offer);
      if (offer) {
        EXPECT_EQ(offer->remembered, ours->key);
        EXPECT_FALSE(offer->tmux.empty());
        if (!offer->tmux.empty()) EXPECT_EQ(offer->tmux.front().key, ours->key);
      }
    }
    service->host_closed(kHostId);
    auto closed = co_await service->refresh_host(kHostId);
    EXPECT_FALSE(closed);
    if (!closed) {
      EXPECT_EQ(closed.error().kind, mux::MuxError::Kind::transport);
    }
    service->stop();
  });
  user_tmux("kill-session -t " + first);
  user_tmux("kill-session -t " + second);
}

// The device's discovery mode: every connect looks; a connect with an earlier
// result for the host keeps it; or no connect looks, and none offers a choice.
TEST_F(DiscoverySshd, TheDiscoveryModeDecidesWhetherAConnectLooks) {
  if (user_tmux("-V") != 0) GTEST_SKIP() << "tmux";
  const std::string first = fmt::format("mode-a-{}", ::getpid()), second = fmt::format("mode-b-{}", ::getpid());
  ASSERT_EQ(user_tmux("new-session -d -s " + first + " /bin/sh"), 0);
  testsupport::TempDir dir;
  auto o = service_options(dir.path());
  std::atomic<DiscoveryMode> mode{DiscoveryMode::never};
  o.discovery_mode = [&]() -> asio::awaitable<DiscoveryMode> { co_return mode.load(); };
  auto listed = [](AgentService& s, const std::string& name) {
    const auto all = s.sessions();
    return std::any_of(all.begin(), all.end(), [&](const auto& r) { return r.host_id == kHostId && r.name == name; });
  };
  on_shared_connection([&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    {
      auto never = AgentService::start(co_await asio::this_coro::executor, o);
      auto up = co_await never->host_connected(kHostId, "box", c);
      EXPECT_TRUE(up) << (up ? "" : up.error().display());
      EXPECT_FALSE(never->state().host(kHostId)->discovery);
      EXPECT_FALSE(listed(*never, first));
      never->stop();
    }
    mode = DiscoveryMode::reuse;
    auto service = AgentService::start(co_await asio::this_coro::executor, o);
    // Nothing earlier: the connect looks.
    auto up = co_await service->host_connected(kHostId, "box", c);
    EXPECT_TRUE(up) << (up ? "" : up.error().display());
    EXPECT_TRUE(listed(*service, first));
    // The next connect keeps that result.
    EXPECT_EQ(user_tmux("new-session -d -s " + second + " /bin/sh"), 0);
    up = co_await service->host_connected(kHostId, "box", c);
    EXPECT_TRUE(up);
    EXPECT_TRUE(listed(*service, first));
    EXPECT_FALSE(listed(*service, second));
    mode = DiscoveryMode::always;
    up = co_await service->host_connected(kHostId, "box", c);
    EXPECT_TRUE(up);
    EXPECT_TRUE(listed(*service, second));
    service->stop();
  });
  user_tmux("kill-session -t " + first);
  user_tmux("kill-session -t " + second);
}

// A tmux session ended from its record over the host's connection: a newer
// session that took the recorded id on a restarted server is kept, the
// recorded one is killed and leaves the listing, the server's other session
// stays.
TEST_F(DiscoverySshd, ASessionIsClosedOverExecOnlyWhileItsCreationTimeMatches) {
  if (user_tmux("-V") != 0) GTEST_SKIP() << "tmux";
  const std::string name = fmt::format("close-{}", ::getpid()), other = fmt::format("stay-{}", ::getpid());
  user_tmux("kill-server");
  ASSERT_EQ(user_tmux("new-session -d -s " + name + " /bin/sh"), 0);
  testsupport::TempDir dir;
  auto o = service_options(dir.path());
  o.session_records.put = [](vault::records::SessionRecord, bool) -> asio::awaitable<Result<void>> {
    co_return Result<void>{};
  };
  o.session_records.remove = [](std::string, std::string) -> asio::awaitable<Result<void>> { co_return Result<void>{}; };
  auto key_of = [](AgentService& s, const std::string& n) {
    for (const auto& r : s.sessions())
      if (r.name == n && r.state != mux::RemoteSessionState::ended) return r.key;
    return std::string();
  };
  on_shared_connection([&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    auto service = AgentService::start(co_await asio::this_coro::executor, o);
    auto up = co_await service->host_connected(kHostId, "box", c);
    EXPECT_TRUE(up) << (up ? "" : up.error().display());
    const auto recorded = key_of(*service, name);
    EXPECT_FALSE(recorded.empty());
    const auto parts = mux::tmux::parse_session_key(recorded);
    EXPECT_TRUE(parts);
    if (recorded.empty() || !parts) co_return;

    // The server starts again, a second later: its first session has the recorded id, not its creation time.
    user_tmux("kill-server");
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (std::time(nullptr) <= parts->created) {
      t.expires_after(std::chrono::milliseconds(100));
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(user_tmux("new-session -d -s " + name + " /bin/sh"), 0);
    EXPECT_EQ(user_tmux("new-session -d -s " + other + " /bin/sh"), 0);
    struct Case {
      std::string what, key;
      mux::MuxError::Kind kind;
    };
    const Case refused[] = {
        {"a newer session under the recorded id", recorded, mux::MuxError::Kind::session_gone},
        {"a key the view does not have", "tmux:1:$99@/tmp/none", mux::MuxError::Kind::session_gone},
    };
    for (const auto& r : refused) {
      auto closed = co_await service->close_session(r.key);
      EXPECT_FALSE(closed) << r.what;
      if (!closed) {
        EXPECT_EQ(closed.error().kind, r.kind) << r.what << ": " << closed.error().display();
      }
      EXPECT_EQ(user_tmux("has-session -t " + name), 0) << r.what;
    }

    // Listed again, the session's own record closes it; the other one stays.
    auto again = co_await service->refresh_host(kHostId);
    EXPECT_TRUE(again) << (again ? "" : again.error().display());
    const auto current = key_of(*service, name);
    EXPECT_FALSE(current.empty());
    EXPECT_NE(current, recorded);
    auto closed = co_await service->close_session(current);
    EXPECT_TRUE(closed) << (closed ? "" : closed.error().display());
    EXPECT_NE(user_tmux("has-session -t " + name), 0);
    EXPECT_EQ(user_tmux("has-session -t " + other), 0);
    EXPECT_EQ(key_of(*service, name), "");
    service->stop();
  });
  user_tmux("kill-server");
}

// A host where an agent runs in a tmux pane is announced once, and the
// device-local state remembers that it was.
TEST_F(DiscoverySshd, AnAgentOnTheHostIsAnnouncedOnce) {
  constexpr const char* kDevice = "01890a5d-ac96-774b-bcce-b302099a8058";
  if (user_tmux("-V") != 0) GTEST_SKIP() << "tmux";
  // A program by the name of a built-in profile's process (tmux names a pane
  // by its program's own name: a script would be its interpreter's).
  const auto agent = user_.home / ".local/bin/claude";
  fs::copy_file("/bin/sleep", agent, fs::copy_options::overwrite_existing);
  ASSERT_EQ(::chown(agent.c_str(), user_.uid, user_.gid), 0);
  const std::string name = fmt::format("hint-{}", ::getpid());
  ASSERT_EQ(user_tmux("new-session -d -s " + name + " " + agent.string() + " 600"), 0);
  std::int64_t now = 1'800'000'000'000;
  ManagerState state([&] { return now; }, [] { return std::string("req"); });
  std::vector<HostNotice> hints;
  state.watch([&](const ViewEvent& e) {
    if (auto* n = std::get_if<HostNotice>(&e); n && n->code == "agent_hint") hints.push_back(*n);
  });
  std::optional<std::string> saved;
  LocalStateFile file;
  file.load = []() -> asio::awaitable<Result<std::optional<LocalStateFile::Bytes>>> { co_return std::nullopt; };
  file.save = [&](LocalStateFile::Bytes b) -> asio::awaitable<Result<void>> {
    saved = std::string(b.begin(), b.end());
    co_return Result<void>{};
  };
  on_connection([&](Connection& c) -> asio::awaitable<void> {
    state.connect_host(kHostId, "box");
    // tmux names the pane's program once it runs: asked again until it does.
    for (int i = 0; i < 50 && hints.empty(); ++i) {
      auto found = co_await discover(state, file, c, kHostId, kDevice, true);
      EXPECT_TRUE(found);
      now += 1000;
    }
    EXPECT_EQ(hints.size(), 1u);
    if (!hints.empty()) EXPECT_EQ(hints[0].host_id, kHostId);
    auto again = co_await discover(state, file, c, kHostId, kDevice, true);
    EXPECT_TRUE(again);
    EXPECT_EQ(hints.size(), 1u);  // once
    EXPECT_TRUE(saved && mux::LocalState::from_json(*saved).hosts[kHostId].agent_hint_shown);
  });
  user_tmux("kill-session -t " + name);
  fs::remove(agent);
}

// A new tmux session behind the login shell's greetings: the key is the one
// session tmux made, and it is there; an answer of two sessions, or of none,
// is refused rather than a guess.
TEST_F(DiscoverySshd, ANewSessionIsTheOneTmuxMadeBehindTheGreetings) {
  if (user_tmux("-V") != 0) GTEST_SKIP() << "tmux";
  const auto exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                    fs::perms::group_exec | fs::perms::others_exec;
  const auto bin = user_.home / ".local/bin";
  write_file(bin / "tmux-two",
             "#!/bin/sh\necho '$1 1700000000 0 1 1700000000 4242 3.3a /tmp/korvane-stub.sock one'\n"
             "echo '$2 1700000001 0 1 1700000001 4242 3.3a /tmp/korvane-stub.sock two'\n",
             user_, exec);
  write_file(bin / "tmux-none", "#!/bin/sh\nexit 0\n", user_, exec);
  std::string made;
  on_shared_connection([&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    auto r = co_await new_tmux_session(c, "/usr/bin/tmux", std::nullopt);
    EXPECT_TRUE(r) << (r ? "" : r.error().key);
    if (r) made = *r;
    for (const auto* stub : {"tmux-two", "tmux-none"}) {
      auto bad = co_await new_tmux_session(c, (bin / stub).string(), std::nullopt);
      EXPECT_FALSE(bad) << stub << " gave " << (bad ? *bad : "");
      if (!bad) {
        EXPECT_EQ(bad.error().code, ErrorCode::protocol_error) << stub;
      }
    }
  });
  // "tmux:{created}:${id}@{socket}": the session of that id is on the server.
  const auto dollar = made.find('$'), at = made.find('@');
  ASSERT_TRUE(made.starts_with("tmux:") && dollar != std::string::npos && at != std::string::npos) << made;
  const auto id = made.substr(dollar + 1, at - dollar - 1);
  EXPECT_EQ(user_tmux("has-session -t \\$" + id), 0) << made;
  user_tmux("kill-session -t \\$" + id);
  fs::remove(bin / "tmux-two");
  fs::remove(bin / "tmux-none");
}

// An agent in a tmux pane of the host, known by its program: a dialog it
// shows after the host connected is read on the next refresh; asked to tell
// the end of its work, the manager looks at the host again until the agent
// has left its pane, tells it once, and "mux.json" forgets the wish.
TEST_F(DiscoverySshd, AnAgentsLaterDialogAndTheEndOfItsWork) {
  if (user_tmux("-V") != 0) GTEST_SKIP() << "tmux";
  const auto& h = user_.home;
  const auto plain = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  fs::remove(h / "ask");
  fs::remove(h / "go");
  fs::copy_file("/bin/sh", h / ".local/bin/claude", fs::copy_options::overwrite_existing);
  ASSERT_EQ(::chown((h / ".local/bin/claude").c_str(), user_.uid, user_.gid), 0);
  write_file(h / "dialog.txt",
             " Bash command\n\n   rm -rf build\n   Remove the build output\n\n Do you want to proceed?\n"
             " \u276f 1. Yes\n   2. No\n\n Esc to cancel\n",
             user_, plain);
  write_file(h / "agent.sh",
             "while [ ! -f \"$HOME/ask\" ]; do sleep 0.1; done\ncat \"$HOME/dialog.txt\"\n"
             "while [ ! -f \"$HOME/go\" ]; do sleep 0.1; done\nexec sleep 600\n",
             user_, plain);
  // The pane's program is claude while the script runs, sleep afterwards.
  const std::string name = fmt::format("done-{}", ::getpid());
  ASSERT_EQ(user_tmux("new-session -d -s " + name + " " + (h / ".local/bin/claude").string() + " " +
                      (h / "agent.sh").string()),
            0);

  testsupport::TempDir dir;
  std::mutex m;
  std::optional<std::string> saved;
  std::vector<PlainNotice> told;
  auto o = service_options(dir.path());
  o.local_file.save = [&](LocalStateFile::Bytes b) -> asio::awaitable<Result<void>> {
    std::lock_guard g(m);
    saved = std::string(b.begin(), b.end());
    co_return Result<void>{};
  };
  auto wished = [&](const std::string& key) {
    std::lock_guard g(m);
    return saved && mux::LocalState::from_json(*saved).notify_on_done.contains(key);
  };
  on_shared_connection([&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto pause = [ex]() -> asio::awaitable<void> {
      asio::steady_timer t(ex, std::chrono::milliseconds(200));
      co_await t.async_wait(asio::use_awaitable);
    };
    auto service = AgentService::start(ex, o);
    service->state().watch([&](const ViewEvent& e) {
      if (auto* n = std::get_if<PlainNotice>(&e)) {
        std::lock_guard g(m);
        told.push_back(*n);
      }
    });
    auto agent = [&]() -> std::optional<std::pair<std::string, mux::AgentInfo>> {
      for (const auto& s : service->sessions())
        if (s.name == name && !s.agents.empty()) return std::pair{s.key, s.agents.front()};
      return std::nullopt;
    };
    auto up = co_await service->host_connected(kHostId, "box", c);
    EXPECT_TRUE(up) << (up ? "" : up.error().display());
    // tmux names the pane's program once it runs.
    for (int i = 0; i < 50 && !agent(); ++i) {
      co_await pause();
      (void)co_await service->refresh_host(kHostId);
    }
    auto found = agent();
    EXPECT_TRUE(found);
    if (!found) co_return;
    const auto key = found->first;
    EXPECT_FALSE(found->second.pending);

    // The dialog comes after the connect: the refresh reads it.
    write_file(h / "ask", "", user_, plain);
    for (int i = 0; i < 50 && !(agent() && agent()->second.pending); ++i) {
      co_await pause();
      (void)co_await service->refresh_host(kHostId);
    }
    EXPECT_TRUE(agent() && agent()->second.pending);
    if (agent() && agent()->second.pending) {
      EXPECT_EQ(agent()->second.pending->summary, "Remove the build output");
    }

    // Only a session the manager shows can be watched.
    auto unknown = co_await service->notify_when_done("tmux:1:$999@/nowhere", true);
    EXPECT_FALSE(unknown);
    if (!unknown) {
      EXPECT_EQ(unknown.error().code, ErrorCode::not_found);
    }
    auto asked = co_await service->notify_when_done(key, true);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(wished(key));
    for (const auto& s : service->sessions())
      if (s.key == key) {
        EXPECT_TRUE(s.notify_on_done);
      }

    // Waiting on the user is not the end; the agent leaving its pane is.
    write_file(h / "go", "", user_, plain);
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard g(m);
        if (!told.empty()) break;
      }
      co_await pause();
    }
    {
      std::lock_guard g(m);
      EXPECT_EQ(told.size(), 1u);
      if (!told.empty()) {
        EXPECT_EQ(told[0].key, key);
        EXPECT_EQ(told[0].label, name);
        EXPECT_EQ(told[0].host_name, "box");
        EXPECT_EQ(told[0].title, "claude");
        EXPECT_FALSE(told[0].failed);
      }
    }
    // Told once: the wish is used up, on the record and in "mux.json".
    for (int i = 0; i < 50 && wished(key); ++i) co_await pause();
    EXPECT_FALSE(wished(key));
    for (const auto& s : service->sessions())
      if (s.key == key) {
        EXPECT_FALSE(s.notify_on_done);
      }
    (void)co_await service->refresh_host(kHostId);
    {
      std::lock_guard g(m);
      EXPECT_EQ(told.size(), 1u);
    }
    service->host_closed(kHostId);
    service->stop();
  });
  user_tmux("kill-session -t " + name);
  for (const char* f : {"ask", "go", "agent.sh", "dialog.txt", ".local/bin/claude"}) fs::remove(h / f);
}

TEST(DiscoveryCacheTest, AnswersLastFiveSecondsPerHost) {
  DiscoveryCache cache;
  DiscoveryAnswer a;
  a.uid = 7;
  cache.store("h1", a, 1000);
  EXPECT_EQ(cache.fresh("h1", 1000), a);
  EXPECT_EQ(cache.fresh("h1", 1000 + kDiscoveryCacheMs - 1), a);
  EXPECT_FALSE(cache.fresh("h1", 1000 + kDiscoveryCacheMs));
  EXPECT_FALSE(cache.fresh("h1", 999));  // a clock that went back
  EXPECT_FALSE(cache.fresh("h2", 1000));
  cache.forget("h1");
  EXPECT_FALSE(cache.fresh("h1", 1000));
}

}  // namespace
}  // namespace korvane::core::multiplexer
