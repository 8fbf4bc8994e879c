// A tmux session attached in control mode on a connected session's
// connection: real sshd 9.2 and tmux 3.3a, a second tmux client driving the
// far side.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "core/session/tmux_session.h"
#include "mux/tmux/key_batch.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/tcp_relay.h"
#include "testsupport/testsupport.h"
#include "testsupport/tmux_server.h"

namespace korvane::core::session {
namespace {

using namespace std::chrono_literals;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;
using testsupport::TmuxServer;

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

template <class F>
asio::awaitable<bool> eventually(F f, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) co_return true;
    co_await pause(20ms);
  }
  co_return f();
}

std::string pane_screen(const std::shared_ptr<TmuxSession>& t, const std::string& pane) {
  auto p = t->pane(pane);
  return p ? testing::screen(*p->link) : std::string();
}

// A screen's text as lines without their trailing blanks, empty lines at the
// end dropped: our pane's screen and tmux's capture compare as equals.
std::vector<std::string> shown_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    out.push_back(std::move(line));
    at = end + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::size_t pane_count(const std::shared_ptr<TmuxSession>& t) {
  std::size_t n = 0;
  for (const auto& w : t->layout_snapshot().windows) n += w.panes.size();
  return n;
}

TmuxStart start_of(const TmuxServer& server, mux::tmux::encode::AttachTarget target) {
  TmuxStart s;
  s.tmux_path = "/usr/bin/tmux";
  s.socket = server.socket_path().string();
  s.target = std::move(target);
  s.terminal.size = {100, 30, 9, 17};
  return s;
}

// A connected session on sshd; `body` runs, then the core shuts down.
using Body = std::function<asio::awaitable<void>(SessionService&, const OpenedTerminal&)>;
void with_session(Sshd& sshd, const Body& body, std::optional<int> port = std::nullopt) {
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    SessionService service(executor_scheduler(io.get_executor()), testing::inline_dispatch(), pty::ShellSources{});
    RemoteRequest r;
    r.terminal.size = {100, 30, 9, 17};
    r.title = "sshd";
    // Through a relay, the server's keys are known under the relay's port.
    std::string known = sshd.server().known_hosts();
    const std::string from = "]:" + std::to_string(sshd.port()) + " ";
    const std::string to = "]:" + std::to_string(port.value_or(sshd.port())) + " ";
    for (auto at = known.find(from); port && at != std::string::npos; at = known.find(from, at + to.size()))
      known.replace(at, from.size(), to);
    r.dial = testing::signed_in_dialer(port.value_or(sshd.port()), sshd.client_key(), known);
    r.options.keepalive_interval = port ? 300ms : 0ms;
    auto opened = co_await service.open_session(std::move(r));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
    if (!opened) co_return;
    co_await body(service, *opened);
    EXPECT_TRUE(service.shutdown({}, {}));
  });
}

#define REQUIRE_PEERS(sshd)                                 \
  KORVANE_REQUIRE_PEER(TmuxServer::available(), "tmux");    \
  KORVANE_REQUIRE_PEER((sshd).ok(), "sshd: " + (sshd).log())

TEST(TmuxSession, PanesAreTerminalsOfTheSessionAndFollowTheFarSide) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  testsupport::TmuxOptions opts;
  opts.command = {"/bin/sh"};
  TmuxServer server(opts);
  server.send_keys({"echo before-$((6*7))", "Enter"});
  ASSERT_TRUE(server.wait_for_text("before-42"));
  with_session(sshd, [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    auto attaching = TmuxSession::attach(session, start_of(server, mux::tmux::encode::ExistingSession{"$0", 0, false}),
                                         testing::inline_dispatch());
    auto t = co_await std::move(attaching);
    EXPECT_TRUE(t) << (t ? "" : t.error().key);
    if (!t) co_return;
    auto& tmux = *t;
    EXPECT_EQ(tmux->phase().get().value, SessionPhase::open);
    EXPECT_EQ(tmux->session_key(), "tmux:" + server.tmux({"display", "-p", "#{session_created}"}).output.substr(0, 10) +
                                       ":$0@" + server.socket_path().string());
    // The pane's earlier text is restored into its own terminal, an attachment of the session.
    EXPECT_TRUE(co_await eventually([&] { return pane_screen(tmux, "%0").find("before-42") != std::string::npos; }))
        << pane_screen(tmux, "%0");
    auto p0 = tmux->pane("%0");
    EXPECT_TRUE(p0 && service.registry()->attachment(p0->attachment));
    EXPECT_EQ(session->attached().size(), 2u);

    // Typed into the pane's terminal, it reaches tmux.
    EXPECT_TRUE(service.write_input(p0->attachment, "echo typed-$((5*5))", true));
    EXPECT_TRUE(co_await eventually([&] { return server.capture_pane().find("typed-25") != std::string::npos; }));
    EXPECT_TRUE(co_await eventually([&] { return pane_screen(tmux, "%0").find("typed-25") != std::string::npos; }));

    // Another client splits: a second pane with its terminal; the kill takes it away again.
    EXPECT_EQ(server.tmux({"split-window", "-h", "-t", "main", "/bin/sh"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] { return tmux->pane("%1").has_value() && pane_count(tmux) == 2; }));
    auto p1 = tmux->pane("%1");
    EXPECT_TRUE(co_await eventually([&] {
      return p1->link->terminal()->size().cols + p0->link->terminal()->size().cols + 1 == 100;
    })) << p1->link->terminal()->size().cols << " " << p0->link->terminal()->size().cols;
    EXPECT_EQ(server.tmux({"kill-pane", "-t", "%1"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] { return !tmux->pane("%1") && pane_count(tmux) == 1; }));
    EXPECT_FALSE(service.registry()->attachment(p1->attachment));

    // Commands: what they made, and tmux's refusal in its own words.
    auto making = SessionControl::run_command(tmux, mux::tmux::encode::NewWindow{});
    auto made = co_await std::move(making);
    EXPECT_TRUE(made && made->window && made->pane) << (made ? "" : made.error().key);
    EXPECT_TRUE(co_await eventually([&] { return tmux->layout_snapshot().windows.size() == 2; }));
    auto refusing = SessionControl::run_command(tmux, mux::tmux::encode::SelectWindow{"@999"});
    auto refused = co_await std::move(refusing);
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_EQ(refused.error().key, "mux.refused");
      EXPECT_EQ(refused.error().code, ErrorCode::remote_failed);
      EXPECT_NE(refused.error().detail("detail").find("can't find window"), std::string::npos)
          << refused.error().detail("detail");
    }
    // A session command acts on the attached session, whatever id it names.
    auto renaming = SessionControl::run_command(tmux, mux::tmux::encode::RenameSession{"$999", "renamed"});
    auto renamed = co_await std::move(renaming);
    EXPECT_TRUE(renamed) << (renamed ? "" : renamed.error().key);
    EXPECT_EQ(server.tmux({"display", "-p", "-t", "$0", "#{session_name}"}).output, "renamed\n");
    EXPECT_TRUE(co_await eventually([&] { return tmux->layout_snapshot().session_name == "renamed"; }))
        << tmux->layout_snapshot().session_name;
    auto restoring = SessionControl::run_command(tmux, mux::tmux::encode::RenameSession{{}, "main"});
    auto restored = co_await std::move(restoring);
    EXPECT_TRUE(restored) << (restored ? "" : restored.error().key);
    EXPECT_EQ(server.tmux({"display", "-p", "-t", "$0", "#{session_name}"}).output, "main\n");
    // The view's size of a window reaches tmux (3.3a sizes each window).
    const auto window = tmux->layout_snapshot().windows.front().id;
    // Sizes and windows tmux could not take are refused, never bent into range.
    struct Refused {
      std::string window;
      std::uint16_t columns, rows;
    };
    for (const auto& r : {Refused{window, 0, 20}, Refused{window, 1001, 20}, Refused{window, 80, 0},
                          Refused{window, 80, 501}, Refused{"%3", 80, 20}, Refused{"", 80, 20}, Refused{"@x", 80, 20}}) {
      auto sized = tmux->set_window_size(r.window, r.columns, r.rows);
      EXPECT_TRUE(!sized && sized.error().code == ErrorCode::invalid_input) << r.window << " " << r.columns << "x" << r.rows;
    }
    EXPECT_TRUE(tmux->set_window_size(window, 1000, 500)) << "the largest size";
    EXPECT_TRUE(tmux->set_window_size(window, 80, 20));
    EXPECT_TRUE(co_await eventually([&] {
      return server.tmux({"display", "-p", "-t", window, "#{window_width}x#{window_height}"}).output == "80x20\n";
    })) << server.tmux({"display", "-p", "-t", window, "#{window_width}x#{window_height}"}).output;
    EXPECT_TRUE(co_await eventually([&] {
      auto p = tmux->pane("%0");
      return p && p->link->terminal()->size().cols == 80 && p->link->terminal()->size().rows == 20;
    }));

    co_await tmux->end();
    EXPECT_TRUE(tmux->panes().empty());
    EXPECT_EQ(session->attached().size(), 1u);
  });
  EXPECT_EQ(server.tmux({"has-session", "-t", "main"}).status, 0);
}

// Beside the control client a watch asks the server over exec whether the
// session is still there and what its panes are; it stops with the session.
TEST(TmuxSession, TheWatchFollowsTheAttachedSessionAtTheServerUntilTheEnd) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  testsupport::TmuxOptions opts;
  opts.command = {"/bin/sh"};
  TmuxServer server(opts);
  with_session(sshd, [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    auto start = start_of(server, mux::tmux::encode::ExistingSession{"$0", 0, false});
    start.watch_every = 100ms;
    auto attaching = TmuxSession::attach(session, std::move(start), testing::inline_dispatch());
    auto t = co_await std::move(attaching);
    EXPECT_TRUE(t) << (t ? "" : t.error().key);
    if (!t) co_return;
    auto& tmux = *t;
    const auto& cell = tmux->watch();
    EXPECT_TRUE(co_await eventually([&] { return cell->seen(); }));
    auto first = cell->last();
    EXPECT_TRUE(first && first->pairs.size() == 1u && first->has_active && first->active_pane == 0u);
    // Another client's split: the watch sees the second pane, and the active one.
    EXPECT_EQ(server.tmux({"split-window", "-h", "-t", "main", "/bin/sh"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] {
      auto l = cell->last();
      return l && l->pairs.size() == 2u && l->active_pane == 1u;
    }));
    // The session ended here: no further probe is recorded.
    co_await tmux->end();
    const auto answered = cell->answers();
    co_await pause(600ms);
    EXPECT_LE(cell->answers(), answered + 1);  // at most the probe that was under way
  });
}

// The client's end decides what follows: a detached client is attached again
// with its window selected again; a killed session is gone and its panes let go.
TEST(TmuxSession, AClientEndReattachesAndAKilledSessionIsGone) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  testsupport::TmuxOptions opts;
  opts.command = {"/bin/sh"};
  TmuxServer server(opts);
  EXPECT_EQ(server.tmux({"new-window", "-t", "main", "/bin/sh"}).status, 0);
  EXPECT_EQ(server.tmux({"select-window", "-t", "main:1"}).status, 0);
  with_session(sshd, [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    auto attaching = TmuxSession::attach(session, start_of(server, mux::tmux::encode::ExistingSession{"$0", 0, false}),
                                         testing::inline_dispatch());
    auto t = co_await std::move(attaching);
    EXPECT_TRUE(t) << (t ? "" : t.error().key);
    if (!t) co_return;
    auto& tmux = *t;
    EXPECT_TRUE(co_await eventually([&] { return pane_count(tmux) == 2 && tmux->panes().size() == 2; }));
    auto first = tmux->control_handle();
    EXPECT_TRUE(first);

    // Another client detaches every client of the session: ours comes back
    // on its own, on the window tmux shows (the session's, whoever chose it).
    EXPECT_EQ(server.tmux({"select-window", "-t", "main:0"}).status, 0);
    EXPECT_EQ(server.tmux({"detach-client", "-s", "main"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] {
      auto c = tmux->control_handle();
      return c && *c != *first && tmux->phase().get().value == SessionPhase::open;
    }));
    EXPECT_TRUE(co_await eventually([&] {
      const auto m = tmux->layout_snapshot();
      return m.windows.size() == 2 && m.windows[0].active && !m.windows[1].active;
    }));
    EXPECT_EQ(tmux->counters().reattach_failures, 0u);
    EXPECT_EQ(tmux->panes().size(), 2u);

    EXPECT_EQ(server.tmux({"kill-session", "-t", "main"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] { return tmux->phase().get().value == SessionPhase::gone; }))
        << int(tmux->phase().get().value);
    EXPECT_TRUE(tmux->panes().empty());
    EXPECT_EQ(session->attached().size(), 1u);
    EXPECT_FALSE(tmux->control_handle());
    // Nothing is attached again after the end.
    co_await pause(700ms);
    EXPECT_EQ(tmux->phase().get().value, SessionPhase::gone);
  });
}

// A tmux whose control mode stops starting (a wrapper refuses "-C" once told
// to): after our client ends, the reattach tries again and, at the third
// failed start, the session is shown by an ordinary attach instead.
TEST(TmuxSession, ReattachesThatKeepFailingFallBackToAnOrdinaryAttach) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  TmuxServer server;
  testsupport::TempDir temp("tmux-refusing");
  const auto dir = temp.path();
  const auto flag = dir / "refuse";
  const auto wrapper = dir / "tmux";
  testsupport::write_file(wrapper, "#!/bin/sh\ncase \" $* \" in *\" -C \"*) [ -e '" + flag.string() +
                                       "' ] && { echo 'control mode refused' >&2; exit 1; } ;; esac\nexec /usr/bin/tmux \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  with_session(sshd, [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    auto start = start_of(server, mux::tmux::encode::ExistingSession{"$0", 0, false});
    start.tmux_path = wrapper.string();
    auto attaching = TmuxSession::attach(session, std::move(start), testing::inline_dispatch());
    auto t = co_await std::move(attaching);
    EXPECT_TRUE(t) << (t ? "" : t.error().key);
    if (!t) co_return;
    auto& tmux = *t;
    EXPECT_TRUE(co_await eventually([&] { return !tmux->panes().empty(); }));

    testsupport::write_file(flag, "");
    EXPECT_EQ(server.tmux({"detach-client", "-s", "main"}).status, 0);
    EXPECT_TRUE(co_await eventually([&] { return tmux->phase().get().value == SessionPhase::fell_back; }, 60s))
        << int(tmux->phase().get().value) << " failures " << tmux->counters().reattach_failures;
    EXPECT_GE(tmux->counters().reattach_failures, 3u);
    auto plain = tmux->fallback_terminal();
    EXPECT_TRUE(plain);
    if (plain) {
      EXPECT_TRUE(service.write_input(plain->attachment, "after-fallback", false));
      EXPECT_TRUE(co_await eventually([&] {
        return server.tmux({"capture-pane", "-p", "-t", "main"}).output.find("after-fallback") != std::string::npos;
      }));
      EXPECT_EQ(server.tmux({"list-clients", "-t", "main", "-F", "#{client_control_mode}"}).output, "0\n");
    }
    co_await tmux->end();
  });
}

// A lost connection: the client waits closed, and the session's own recovery
// brings it back on the new connection with the same panes' text.
TEST(TmuxSession, TheSessionsRecoveryAttachesTheClientAgain) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  testsupport::TmuxOptions opts;
  opts.command = {"/bin/sh"};
  TmuxServer server(opts);
  testsupport::TcpRelay relay(sshd.port());
  with_session(
      sshd,
      [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
        auto session = service.registry()->find(shell.session);
        auto attaching = TmuxSession::attach(
            session, start_of(server, mux::tmux::encode::ExistingSession{"$0", 0, false}), testing::inline_dispatch());
        auto t = co_await std::move(attaching);
        EXPECT_TRUE(t) << (t ? "" : t.error().key);
        if (!t) co_return;
        auto& tmux = *t;
        EXPECT_TRUE(co_await eventually([&] { return tmux->pane("%0").has_value(); }));
        server.send_keys({"echo typed-$((5*7))", "Enter"});
        EXPECT_TRUE(co_await eventually([&] { return pane_screen(tmux, "%0").find("typed-35") != std::string::npos; }))
            << pane_screen(tmux, "%0");
        // Each time the client is back, the pane shows what tmux has, once.
        for (int cut = 1; cut <= 2; ++cut) {
          auto first = tmux->control_handle();
          relay.cut();
          EXPECT_TRUE(co_await eventually([&] {
            auto c = tmux->control_handle();
            return c && *c != *first && tmux->phase().get().value == SessionPhase::open;
          })) << int(tmux->phase().get().value);
          EXPECT_EQ(relay.accepted(), cut + 1);
          EXPECT_TRUE(co_await eventually(
              [&] { return shown_lines(pane_screen(tmux, "%0")) == shown_lines(server.capture_pane()); }, 10s))
              << "cut " << cut << ":\n" << pane_screen(tmux, "%0") << "\ntmux:\n" << server.capture_pane();
        }
        server.send_keys({"echo after-$((8*8))", "Enter"});
        EXPECT_TRUE(co_await eventually([&] { return pane_screen(tmux, "%0").find("after-64") != std::string::npos; }))
            << pane_screen(tmux, "%0");
        co_await tmux->end();
      },
      relay.port());
}

// Keys typed in a quick run go to tmux as one command; keys typed while the
// connection is down reach nobody, then or after the client is back.
TEST(TmuxSession, QuickKeysTravelTogetherAndKeysWithoutAClientAreLost) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  testsupport::TmuxOptions opts;
  opts.command = {"/bin/sh"};
  TmuxServer server(opts);
  testsupport::TcpRelay relay(sshd.port());
  with_session(
      sshd,
      [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
        auto session = service.registry()->find(shell.session);
        auto attaching = TmuxSession::attach(
            session, start_of(server, mux::tmux::encode::ExistingSession{"$0", 0, false}), testing::inline_dispatch());
        auto t = co_await std::move(attaching);
        EXPECT_TRUE(t) << (t ? "" : t.error().key);
        if (!t) co_return;
        auto& tmux = *t;
        EXPECT_TRUE(co_await eventually([&] { return tmux->pane("%0").has_value(); }));
        auto p0 = tmux->pane("%0");
        if (!p0) co_return;

        // The batch is a few milliseconds long: a run that a loaded machine
        // stretched past it proves nothing, so it is typed again.
        bool quick = false;
        for (int run = 0; run < 20 && !quick; ++run) {
          const auto before = tmux->counters().key_sends;
          const auto started = mux::tmux::control::KeyBatches::Clock::now();
          for (const std::string part : {"echo r" + std::to_string(run), std::string("-bat"), std::string("ch-$((3"),
                                         std::string("*3))\r")})
            EXPECT_TRUE(service.write_input(p0->attachment, part, false));
          quick = mux::tmux::control::KeyBatches::Clock::now() - started < mux::tmux::control::KeyBatches::kWindow;
          const auto line = "r" + std::to_string(run) + "-batch-9";
          EXPECT_TRUE(co_await eventually([&] { return server.capture_pane().find(line) != std::string::npos; }))
              << server.capture_pane();
          if (quick) EXPECT_EQ(tmux->counters().key_sends, before + 1);
        }
        EXPECT_TRUE(quick) << "no run was typed within one batch";

        // The connection goes and the next one hangs: no client serves the session.
        auto first = tmux->control_handle();
        relay.stall(true);
        relay.cut();
        EXPECT_TRUE(co_await eventually([&] { return !tmux->control_handle(); }));
        EXPECT_TRUE(service.write_input(p0->attachment, "echo lost-$((2*2))\r", false));
        relay.stall(false);
        EXPECT_TRUE(co_await eventually(
            [&] {
              auto c = tmux->control_handle();
              return c && *c != *first && tmux->phase().get().value == SessionPhase::open;
            },
            60s))
            << int(tmux->phase().get().value);
        auto p = tmux->pane("%0");
        EXPECT_TRUE(p);
        if (p) EXPECT_TRUE(service.write_input(p->attachment, "echo kept-$((2*3))\r", false));
        EXPECT_TRUE(co_await eventually([&] { return server.capture_pane().find("kept-6") != std::string::npos; }))
            << server.capture_pane();
        EXPECT_EQ(server.capture_pane().find("lost"), std::string::npos) << server.capture_pane();
        co_await tmux->end();
      },
      relay.port());
}

// A new session by name; the fallback attaches it in an ordinary terminal of
// the same connection and lets the panes go.
TEST(TmuxSession, ANewSessionAndTheFallbackToAnOrdinaryAttach) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  TmuxServer server;
  with_session(sshd, [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    auto attaching = TmuxSession::attach(session, start_of(server, mux::tmux::encode::NewSession{"korvane-new"}),
                                         testing::inline_dispatch());
    auto t = co_await std::move(attaching);
    EXPECT_TRUE(t) << (t ? "" : t.error().key);
    if (!t) co_return;
    auto& tmux = *t;
    EXPECT_EQ(server.tmux({"has-session", "-t", "korvane-new"}).status, 0);
    EXPECT_TRUE(tmux->session_key().has_value());
    EXPECT_TRUE(co_await eventually([&] { return !tmux->panes().empty(); }));

    auto falling = SessionControl::fall_back_to_attach(tmux);
    co_await std::move(falling);
    EXPECT_EQ(tmux->phase().get().value, SessionPhase::fell_back);
    auto plain = tmux->fallback_terminal();
    EXPECT_TRUE(plain);
    if (plain) {
      // An ordinary tmux client draws the session, status line included, and types into it.
      EXPECT_TRUE(co_await eventually([&] { return testing::screen(*plain->link).find("[korvane-n") != std::string::npos; }))
          << testing::screen(*plain->link);
      EXPECT_TRUE(service.write_input(plain->attachment, "plain-attach-typed", false));
      EXPECT_TRUE(co_await eventually([&] {
        return server.tmux({"capture-pane", "-p", "-t", "korvane-new"}).output.find("plain-attach-typed") !=
               std::string::npos;
      }));
      EXPECT_EQ(server.tmux({"list-clients", "-t", "korvane-new", "-F", "#{client_control_mode}"}).output, "0\n");
      EXPECT_TRUE(service.registry()->attachment(plain->attachment));
    }
    EXPECT_TRUE(tmux->panes().empty());
    EXPECT_FALSE(tmux->control_handle());
    co_await tmux->end();
  });
}

// Control mode turned off for the start: no control client ever runs; an
// ordinary terminal attaches the named session (or makes the new one) and
// types into it. A target tmux cannot take opens nothing.
TEST(TmuxSession, AStartWithoutControlModeShowsTheSessionInAnOrdinaryTerminal) {
  Sshd sshd;
  REQUIRE_PEERS(sshd);
  TmuxServer server;
  with_session(sshd, [&](SessionService& service, const OpenedTerminal& shell) -> asio::awaitable<void> {
    auto session = service.registry()->find(shell.session);
    struct Case {
      const char* what;
      mux::tmux::encode::AttachTarget target;
      std::string shown;  // the session at the server
    };
    const Case cases[] = {{"named", mux::tmux::encode::ExistingSession{"$0", 0, false}, "main"},
                          {"new", mux::tmux::encode::NewSession{"korvane-plain"}, "korvane-plain"}};
    for (const auto& c : cases) {
      auto start = start_of(server, c.target);
      start.control = false;
      auto attaching = TmuxSession::attach(session, std::move(start), testing::inline_dispatch());
      auto t = co_await std::move(attaching);
      EXPECT_TRUE(t) << c.what << " " << (t ? "" : t.error().key);
      if (!t) continue;
      auto& tmux = *t;
      EXPECT_EQ(tmux->phase().get().value, SessionPhase::plain) << c.what;
      EXPECT_FALSE(tmux->control_handle()) << c.what;
      EXPECT_FALSE(tmux->counters().fell_back) << c.what;
      auto plain = tmux->fallback_terminal();
      EXPECT_TRUE(plain) << c.what;
      if (plain) {
        const auto typed = std::string("typed-into-") + c.what;
        EXPECT_TRUE(co_await eventually([&] {
          return server.tmux({"list-clients", "-t", c.shown, "-F", "#{client_control_mode}"}).output == "0\n";
        })) << c.what << " " << server.tmux({"list-clients", "-F", "#{session_name} #{client_control_mode}"}).output;
        EXPECT_TRUE(service.write_input(plain->attachment, typed, false));
        EXPECT_TRUE(co_await eventually([&] {
          return server.tmux({"capture-pane", "-p", "-t", c.shown}).output.find(typed) != std::string::npos;
        })) << c.what;
        EXPECT_TRUE(service.registry()->attachment(plain->attachment));
      }
      EXPECT_TRUE(tmux->panes().empty());
      co_await tmux->end();
      EXPECT_EQ(server.tmux({"detach-client", "-s", c.shown}).status, 0);
    }
    // A name tmux cannot take: nothing opens, nothing is attached.
    const auto before = session->attached().size();
    auto start = start_of(server, mux::tmux::encode::NewSession{"bad\x01name"});
    start.control = false;
    auto attaching = TmuxSession::attach(session, std::move(start), testing::inline_dispatch());
    auto refused = co_await std::move(attaching);
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_EQ(refused.error().code, ErrorCode::invalid_input) << refused.error().key;
    }
    EXPECT_EQ(session->attached().size(), before);
  });
}

}  // namespace
}  // namespace korvane::core::session
