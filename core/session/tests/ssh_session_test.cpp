// SSH sessions against a real sshd behind a relay that can stall or cut.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "testsupport/session/proto_transport.h"
#include "core/session/service.h"
#include "core/session/tests/session_support.h"
#include "core/session/tests/sshd_dialer.h"
#include "testsupport/tcp_relay.h"
#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"

namespace korvane::core::session {
namespace {

using namespace std::chrono_literals;
using ssh::proto::testing::Login;
using ssh::proto::testing::run_io;
using ssh::proto::testing::Sshd;
using testing::EventLog;
using testsupport::TcpRelay;

// Opens and signs in one connection with the given key and turns a protocol error into the
// SshError that the session layer works with. The parameters are taken by value because the
// coroutine goes on after the caller's expression has ended.
asio::awaitable<Expected<std::shared_ptr<SessionTransport>, ssh::SshError>> dial_proto(int port,
                                                                                      std::filesystem::path key,
                                                                                      Cancel cancel) {
  Login login{.key = key};
  auto c = co_await ssh::proto::testing::connect_client(port, login);
  if (!c) co_return std::unexpected(ssh::from_protocol(c.error()));
  co_return proto_transport(*c);
}

// Each call makes a new connection, so the same dialer serves the first opening and every later
// redial. The lambda only passes its captures on as arguments, so a dial under way does not depend
// on the lambda still being there.
Dialer dialer(int port, std::filesystem::path key) {
  return [port, key](Cancel c) { return dial_proto(port, key, c); };
}

// Suspends this coroutine and leaves the io_context free to run the sessions meanwhile; a blocking
// sleep would hold up the very traffic the tests wait for.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// The coroutine counterpart of wait_screen. It finds the text anywhere on the screen, so the echo
// of a typed command can match too; callers have to word their commands with that in mind. `link`
// is a reference and must outlive the wait.
asio::awaitable<bool> screen_shows(const TerminalLink& link, std::string text, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (testing::screen(link).find(text) != std::string::npos) co_return true;
    co_await pause(20ms);
  }
  co_return false;
}

// `f` is copied into the coroutine so that a temporary lambda can be passed. The last look after
// the deadline counts a condition that came true during the final pause.
template <class F>
asio::awaitable<bool> eventually(F f, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) co_return true;
    co_await pause(20ms);
  }
  co_return f();
}

// One service on the test's own io_context: timers run on that executor, and the terminals' events
// are delivered inline by whoever raises them. It must be gone before the io_context is.
struct Remote {
  std::unique_ptr<SessionService> service;
  explicit Remote(asio::io_context& io) {
    service = std::make_unique<SessionService>(executor_scheduler(io.get_executor()), testing::inline_dispatch(),
                                               pty::ShellSources{});
  }
  RemoteRequest request(int port, const std::filesystem::path& key, std::optional<std::string> command = {}) {
    RemoteRequest r;
    r.command = std::move(command);
    // Columns, rows, then the cell's width and height in pixels: 120 by 30 cells of 9 by 18 make
    // 1080 by 540 pixels.
    r.terminal.size = {120, 30, 9, 18};
    r.title = "sshd";
    r.dial = dialer(port, key);
    // Short, so that tests see a dead connection soon and do not sit through a long interval
    // first.
    r.options.keepalive_interval = 300ms;
    return r;
  }
};

// Connected, or soon: the tests' keep-alive probes every 300 ms, and a probe
// under way is still the same connection.
asio::awaitable<bool> connected(Remote& env, const RecordId& session) {
  // A session that has been closed has no status, so this may be asked only about one that is
  // still registered.
  co_return co_await eventually([&] { return env.service->status(session)->state == ReconnectState::Connected; }, 5s);
}

// An sshd behind a relay with one session open on it; `body` runs, then the core shuts down.
using Body = std::function<asio::awaitable<void>(Remote&, const OpenedTerminal&, TcpRelay&, Sshd&)>;
// The sshd and the relay are made outside the coroutine and so outlive every connection in it.
// Sessions dial the relay's port and not the server's; that lets a body cut or stall the link, and
// makes relay.accepted() the number of dials, 1 once the session is open.
void with_session(const Body& body, ssh::proto::testing::SshdOptions options = {},
                  const std::function<void(RemoteRequest&)>& tweak = {}) {
  Sshd sshd(options);
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  TcpRelay relay(sshd.port());
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    Remote env(io);
    auto request = env.request(relay.port(), sshd.client_key());
    // Runs after the defaults are set, so a test can override any of them, such as the keep-alive
    // interval.
    if (tweak) tweak(request);
    auto opened = co_await env.service->open_session(std::move(request));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
    if (!opened) co_return;
    co_await body(env, *opened, relay, sshd);
    // Done inside the coroutine, while the io_context still runs and before `env` is destroyed.
    auto r = env.service->shutdown({}, {});
    EXPECT_TRUE(r);
  });
}

TEST(SshSession, ShellOutputInputResizeAndSplit) {
  with_session([](Remote& env, const OpenedTerminal& session, TcpRelay& relay, Sshd& sshd) -> asio::awaitable<void> {
    const OpenedTerminal* opened = &session;
    auto& link = *opened->link;
    // The quotes inside the words keep the typed line from matching: the terminal echoes O''UT,
    // and only the shell's own output has OUT followed by a line end. The other commands here
    // split their words for the same reason.
    EXPECT_TRUE(env.service->write_input(opened->attachment, "echo O''UT; echo E''RR >&2", true));
    EXPECT_TRUE(co_await screen_shows(link, "OUT\n"));
    EXPECT_TRUE(co_await screen_shows(link, "ERR\n")) << testing::screen(link);

    // The view's size becomes a window-change with pixels = cells × cell size.
    EXPECT_TRUE(env.service->resize(opened->attachment, {100, 40, 9, 18}));
    // The server sends no answer to a window change, so there is nothing to wait for but time
    // before stty reads the size.
    co_await pause(200ms);
    EXPECT_TRUE(env.service->write_input(opened->attachment, "stty size; echo S''IZED", true));
    EXPECT_TRUE(co_await screen_shows(link, "SIZED\n"));
    // stty prints rows before columns, so a view of 100 columns by 40 rows reads "40 100".
    EXPECT_NE(testing::screen(link).find("40 100"), std::string::npos) << testing::screen(link);

    // A split: a second terminal on the same connection.
    const TerminalSettings split_size{{80, 24, 9, 18}, 1000};
    auto split = co_await env.service->add_terminal(opened->session, split_size);
    EXPECT_TRUE(split);
    if (split) {
      EXPECT_TRUE(env.service->write_input(split->attachment, "echo SP''LIT", true));
      EXPECT_TRUE(co_await screen_shows(*split->link, "SPLIT\n"));
      // Still the one dial from the opening: the split is another channel on the same connection.
      EXPECT_EQ(relay.accepted(), 1);
      EXPECT_EQ(env.service->tabs().size(), 2u);
      // The saved form of the tab carries the directory the shell reported.
      EXPECT_TRUE(env.service->write_input(split->attachment, "printf '\\033]7;file://box/srv/data\\007'; echo C''WD", true));
      EXPECT_TRUE(co_await screen_shows(*split->link, "CWD\n"));
      auto saved = env.service->saved_tab(split->attachment);
      EXPECT_TRUE(saved);
      if (saved) {
        EXPECT_EQ(saved->title, "sshd");
        // Only the path of the reported URL is kept; its host, box, is dropped.
        EXPECT_EQ(saved->cwd, std::optional<std::string>("/srv/data"));
        EXPECT_FALSE(saved->local);
        EXPECT_EQ(saved->tab_id, split->attachment);
      }
      // Shells escape what a URL cannot hold; the saved directory is the real one.
      EXPECT_TRUE(env.service->write_input(split->attachment, "printf '\\033]7;file://box/srv/my%%20data\\007'; echo E''SC", true));
      // The doubled percent sign is for the remote printf, which sends %20; that must come back as
      // a space in the saved directory.
      EXPECT_TRUE(co_await screen_shows(*split->link, "ESC\n"));
      saved = env.service->saved_tab(split->attachment);
      EXPECT_TRUE(saved && saved->cwd == std::optional<std::string>("/srv/my data"));
      env.service->detach(split->attachment);
      co_await pause(50ms);
      // The first terminal is still attached, so detaching the split does not end the session.
      EXPECT_NE(env.service->registry()->find(opened->session), nullptr);
    }
    // Attached before the exit is typed, so the event cannot slip by unrecorded.
    EventLog log(link);
    EXPECT_TRUE(env.service->write_input(opened->attachment, "exit 5", true));
    EXPECT_TRUE(co_await eventually([&] { return !log.of<term::event::ProcessExit>().empty(); }));
    auto exits = log.of<term::event::ProcessExit>();
    if (!exits.empty()) {
      EXPECT_TRUE(exits[0].has_code);
      EXPECT_EQ(exits[0].code, 5);
    }
    // A shell that exited is not a lost connection.
    EXPECT_TRUE(co_await connected(env, opened->session));
    EXPECT_EQ(relay.accepted(), 1);
    EXPECT_TRUE(env.service->ended(opened->attachment));
    // An ended terminal has nothing to restore, so it yields no saved tab.
    EXPECT_FALSE(env.service->saved_tab(opened->attachment));
    // Reopening the tab: a plain shell target must carry no text.
    // Named locals: GCC 12 frees temporaries of a co_await operand too early.
    const ReopenTarget with_text{ReopenTarget::Kind::Plain, "x"};
    const TerminalSettings size{{120, 30, 9, 18}, 1000};
    // The refusal comes back as an error of this one call; the session stays usable, as the plain
    // reopening further down shows.
    auto refused = co_await env.service->reopen_last(opened->session, with_text, 0, size);
    EXPECT_FALSE(refused);
    if (!refused) EXPECT_EQ(refused.error().code, ErrorCode::unsupported);
    const ReopenTarget plain{};
    // A multiplexer target with nobody to reattach it.
    const ReopenTarget herdr{ReopenTarget::Kind::MuxSecond, "herdr:x", "p1"};
    auto unattached = co_await env.service->reopen_last(opened->session, herdr, 2, size);
    EXPECT_FALSE(unattached);
    if (!unattached) EXPECT_EQ(unattached.error().code, ErrorCode::cancelled);
    // The session's only terminal has ended by now, but its tab is still attached, and that keeps
    // the session there to be reopened on.
    auto reopened = co_await env.service->reopen_last(opened->session, plain, 0, size);
    EXPECT_TRUE(reopened);
    if (reopened) {
      EXPECT_TRUE(env.service->write_input(reopened->attachment, "echo A''GAIN", true));
      EXPECT_TRUE(co_await screen_shows(*reopened->link, "AGAIN\n"));
      env.service->detach(reopened->attachment);
    }
    env.service->detach(opened->attachment);
    co_await pause(50ms);
    // With the reopened terminal and the ended one both detached nothing holds the session any
    // more, and it leaves the registry.
    EXPECT_EQ(env.service->registry()->find(opened->session), nullptr);
  });
}

// The terminal's text from a tracked row on, kept in memory.
class TextRecord final : public term::TextSink {
public:
  // The lock is shared with text(), because the terminal may write from another thread than the
  // one on which the test reads.
  bool write(std::string_view text) override {
    std::lock_guard l(mu_);
    text_ += text;
    return true;
  }
  bool flush() override { return true; }
  std::string text() const {
    std::lock_guard l(mu_);
    return text_;
  }

private:
  mutable std::mutex mu_;
  std::string text_;
};

TEST(SshSession, OutputFasterThanTheScreenPaintsKeepsEveryLineInOrder) {
  // Far more than the terminal's 1 MiB queue, as fast as sshd sends it; the
  // screen is painted at its own pace meanwhile.
  constexpr int kLines = 150000;
  // The first read holds the output back until the record is in place. The second seq runs only
  // after the first has finished, so its count, N=150000, follows the last number. The final read
  // keeps the command alive, since the screen of an ended terminal can no longer be read.
  const std::string command = fmt::format("read go; seq {0}; seq {0} | wc -l | sed s/^/N=/; read done", kLines);
  with_session(
      [&](Remote& env, const OpenedTerminal& session, TcpRelay&, Sshd&) -> asio::awaitable<void> {
        auto& link = *session.link;
        // Tracking starts before the first line: the command waits for a line of input.
        auto record = std::make_shared<TextRecord>();
        auto started = std::make_shared<std::promise<void>>();
        auto started_f = started->get_future();
        // Hands the record to the terminal; `started` is fulfilled once it is in effect, and "go"
        // must not be typed before that or the first numbers could be missed.
        EXPECT_EQ(link.terminal()->perform(term::op::Barrier{started, record}), term::TermStatus::done);
        started_f.wait();
        EXPECT_TRUE(env.service->write_input(session.attachment, "go", true));
        EXPECT_TRUE(co_await screen_shows(link, fmt::format("N={}", kLines), 120s)) << testing::screen(link);
        auto finished = std::make_shared<std::promise<term::TermStatus>>();
        auto finished_f = finished->get_future();
        // Ends the record. The text is complete only when `finished` has been answered, so it is
        // read after that.
        EXPECT_EQ(link.terminal()->perform(term::op::Transcript{nullptr, finished}), term::TermStatus::done);
        EXPECT_EQ(finished_f.get(), term::TermStatus::done);
        // Every number once, in order, and then the server's own count.
        std::istringstream in(record->text());
        int next = 1;
        std::string line, first_wrong;
        bool counted = false;
        while (std::getline(in, line)) {
          if (line == fmt::format("N={}", kLines)) counted = true;
          // Skips whatever is not a bare number: the echoed "go", the N= line and blank lines.
          if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
          if (line == std::to_string(next)) ++next;
          else if (first_wrong.empty()) first_wrong = fmt::format("line {} where {} was due", line, next);
        }
        EXPECT_EQ(next, kLines + 1) << first_wrong;
        EXPECT_TRUE(first_wrong.empty()) << first_wrong;
        EXPECT_TRUE(counted);
        env.service->detach(session.attachment);
      },
      {},
      [&](RemoteRequest& r) {
        r.command = command;
        // Narrow, with room for every line in the scrollback.
        r.terminal.size = {12, 24, 9, 18};
        // 151000 lines hold the 150000 numbers with the count and the echo to spare, and at 12
        // columns no six-digit number wraps onto a second line.
        r.terminal.scrollback_lines = kLines + 1000;
      });
}

// Connects straight to the sshd, since nothing is cut here; each case opens a session of its own.
TEST(SshSession, CommandsWithStatusStderrAndSignal) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  struct Case {
    std::string command, shows;
    bool has_code;
    int code;
  };
  // The sleeps leave time to attach the event log and read the screen before the command ends. A
  // command killed by a signal has no exit code, so the last case expects has_code false and a
  // code of 0.
  const std::vector<Case> cases = {
      {"echo to-err >&2; sleep 1; exit 3", "to-err", true, 3},
      {"echo fine; sleep 1", "fine", true, 0},
      {"echo going; sleep 1; kill -KILL $$", "going", false, 0},
  };
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    Remote env(io);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command);
      auto request = env.request(sshd.port(), sshd.client_key(), c.command);
      auto opened = co_await env.service->open_session(std::move(request));
      EXPECT_TRUE(opened);
      if (!opened) continue;
      EventLog log(*opened->link);
      // The screen is read while the command still runs: an ended terminal has none.
      EXPECT_TRUE(co_await screen_shows(*opened->link, c.shows));
      EXPECT_TRUE(co_await eventually([&] { return !log.of<term::event::ProcessExit>().empty(); }));
      auto exits = log.of<term::event::ProcessExit>();
      if (!exits.empty()) {
        EXPECT_EQ(exits[0].has_code, c.has_code);
        EXPECT_EQ(exits[0].code, c.code);
      }
      EXPECT_TRUE(co_await connected(env, opened->session));
      env.service->detach(opened->attachment);
    }
    auto r = env.service->shutdown({}, {});
    EXPECT_TRUE(r);
  });
}

// The far end closes a terminal's channel just as a resize goes out: on a
// loaded machine the input side meets the closed channel before the reader
// has read how it ended. This channel over the real one holds the end back
// until then, and a moment more.
class EndMeetsResize final : public ShellChannel {
public:
  explicit EndMeetsResize(std::shared_ptr<ShellChannel> inner) : inner_(std::move(inner)) {}
  // Output passes straight through. The first message of another kind is kept until a resize has
  // been refused; once `resized_` is set, later ones pass without delay.
  asio::awaitable<std::optional<ShellMessage>> next(Cancel cancel) override {
    auto m = co_await inner_->next(cancel);
    if (m && m->kind != ShellMessage::Kind::Data && m->kind != ShellMessage::Kind::Stderr && !resized_) {
      // Set before the wait begins: it makes window_change refuse from now on, and it tells the
      // test that the moment to resize has come.
      ended_ = true;
      while (!resized_ && !cancel.is_cancelled()) co_await pause(5ms);
      // Another 20 times 10 ms, about 200 ms, in which the input side can deal with the refused
      // resize before the reader learns how the channel ended.
      for (int i = 0; i < 20 && !cancel.is_cancelled(); ++i) co_await pause(10ms);
      // A cancelled read answers nothing, as the real channel's does.
      if (cancel.is_cancelled()) co_return std::nullopt;
    }
    co_return m;
  }
  asio::awaitable<Expected<void, ssh::SshError>> write(std::span<const std::uint8_t> bytes, Cancel cancel) override {
    co_return co_await inner_->write(bytes, cancel);
  }
  Expected<void, ssh::SshError> window_change(std::uint32_t cols, std::uint32_t rows, std::uint32_t w,
                                              std::uint32_t h) override {
    // Until the end has been seen, resizes go to the real channel. After it they get the answer of
    // a closed one, and that refusal is what lets next() go on.
    if (!ended_) return inner_->window_change(cols, rows, w, h);
    resized_ = true;
    return std::unexpected(ssh::SshError::of(ssh::SshErrorKind::Disconnected));
  }
  void close() override { inner_->close(); }
  bool ended() const { return ended_; }

private:
  std::shared_ptr<ShellChannel> inner_;
  bool ended_ = false, resized_ = false;
};

TEST(SshSession, AChannelThatEndsAsAResizeGoesOutStillEndsItsTerminal) {
  with_session([](Remote& env, const OpenedTerminal& session, TcpRelay&, Sshd&) -> asio::awaitable<void> {
    // A pointer to a pointer, because the channel does not exist yet: the wrap fills in the inner
    // one when the terminal's channel is opened, and the test reads it from there.
    auto shown = std::make_shared<std::shared_ptr<EndMeetsResize>>();
    ChannelWrap wrap = [shown](std::shared_ptr<ShellChannel> inner, std::shared_ptr<TerminalLink>,
                               Cancel) -> asio::awaitable<Result<std::shared_ptr<ShellChannel>>> {
      *shown = std::make_shared<EndMeetsResize>(std::move(inner));
      co_return std::shared_ptr<ShellChannel>(*shown);
    };
    TerminalSettings settings;
    settings.size = {80, 24, 9, 18};
    auto opened = co_await env.service->add_command_terminal(session.session, "echo up; sleep 1; exit 3", settings, wrap);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key);
    if (!opened) co_return;
    EventLog log(*opened->link);
    EXPECT_TRUE(co_await screen_shows(*opened->link, "up"));
    // The inner pointer is null until the wrap has run, so it is checked first.
    EXPECT_TRUE(co_await eventually([&] { return *shown && (*shown)->ended(); }));
    // The service accepts the resize although the channel will refuse it; the refusal is met
    // later, on the terminal's input side.
    EXPECT_TRUE(env.service->resize(opened->attachment, {100, 30, 9, 18}));
    // The refused resize reports a disconnect, yet the terminal must still end with the code the
    // server sent, 3, and not with a bare loss.
    EXPECT_TRUE(co_await eventually([&] { return !log.of<term::event::ProcessExit>().empty(); }, 10s));
    auto exits = log.of<term::event::ProcessExit>();
    if (!exits.empty()) {
      EXPECT_TRUE(exits[0].has_code);
      EXPECT_EQ(exits[0].code, 3);
    }
    EXPECT_TRUE(env.service->ended(opened->attachment));
    // Only the terminal ended: the session's connection goes on.
    EXPECT_TRUE(co_await connected(env, session.session));
  });
}

// A channel that takes no more input and whose close is never answered (a
// server that hangs on it): the terminal still ends once the reader has
// waited a moment for the channel's end, and the connection goes on.
class DeafChannel final : public ShellChannel {
public:
  explicit DeafChannel(std::shared_ptr<ShellChannel> inner) : inner_(std::move(inner)) {}
  asio::awaitable<std::optional<ShellMessage>> next(Cancel cancel) override { co_return co_await inner_->next(cancel); }
  // Each write fails at once and nothing reaches the server, which is how the test brings on a
  // failed input at a moment of its choosing.
  asio::awaitable<Expected<void, ssh::SshError>> write(std::span<const std::uint8_t>, Cancel) override {
    co_return std::unexpected(ssh::SshError::of(ssh::SshErrorKind::Unsupported));
  }
  Expected<void, ssh::SshError> window_change(std::uint32_t cols, std::uint32_t rows, std::uint32_t w,
                                              std::uint32_t h) override {
    return inner_->window_change(cols, rows, w, h);
  }
  // The close is dropped here, so the server keeps the channel open and no end message comes in
  // answer to it.
  void close() override {}

private:
  std::shared_ptr<ShellChannel> inner_;
};

TEST(SshSession, AFailedWriteEndsItsTerminalThoughTheChannelsCloseIsNotAnswered) {
  with_session([](Remote& env, const OpenedTerminal& session, TcpRelay&, Sshd&) -> asio::awaitable<void> {
    ChannelWrap wrap = [](std::shared_ptr<ShellChannel> inner, std::shared_ptr<TerminalLink>,
                          Cancel) -> asio::awaitable<Result<std::shared_ptr<ShellChannel>>> {
      co_return std::shared_ptr<ShellChannel>(std::make_shared<DeafChannel>(std::move(inner)));
    };
    TerminalSettings settings;
    settings.size = {80, 24, 9, 18};
    // exec puts sleep in the shell's place, so the remote command runs for a minute and cannot end
    // the terminal by itself within the test's limits.
    auto opened = co_await env.service->add_command_terminal(session.session, "echo up; exec sleep 60", settings, wrap);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().key);
    if (!opened) co_return;
    EventLog log(*opened->link);
    EXPECT_TRUE(co_await screen_shows(*opened->link, "up"));
    // One character is enough: its write fails, and the terminal's end has to follow from that
    // alone.
    EXPECT_TRUE(env.service->write_input(opened->attachment, "x", false));
    EXPECT_TRUE(co_await eventually([&] { return env.service->ended(opened->attachment); }, 10s));
    // The server has reported no exit, but listeners must still hear that the terminal is over.
    EXPECT_FALSE(log.of<term::event::ProcessExit>().empty());
    // The other terminal and the connection go on.
    EXPECT_TRUE(co_await connected(env, session.session));
    EXPECT_FALSE(env.service->ended(session.attachment));
  });
}

TEST(SshSession, CutConnectionRecoversWithBanner) {
  with_session([](Remote& env, const OpenedTerminal& session, TcpRelay& relay, Sshd& sshd) -> asio::awaitable<void> {
    const OpenedTerminal* opened = &session;
    auto& link = *opened->link;
    // Turns on the alternate screen, mouse reports and bracketed paste, as a full-screen program
    // does, and leaves them on. The program that would reset them is lost with the connection, so
    // the recovery has to do it.
    EXPECT_TRUE(env.service->write_input(opened->attachment, "printf '\\033[?1049h\\033[?1000h\\033[?2004h'; echo B''EFORE", true));
    EXPECT_TRUE(co_await screen_shows(link, "BEFORE"));
    relay.cut();
    EXPECT_TRUE(co_await screen_shows(link, "── Connection restored, new shell ──"));
    auto backend = std::dynamic_pointer_cast<RemoteSession>(env.service->registry()->find(opened->session)->backend());
    // Waited for and not read once, as the banner may be on the screen before the recovery has
    // been counted.
    EXPECT_TRUE(co_await eventually([&] { return backend->recoveries() == 1; }));
    EXPECT_TRUE(co_await connected(env, opened->session));
    // The banner left the alternate screen and bracketed paste.
    auto sc = link.terminal()->read_screen();
    EXPECT_TRUE(sc.screen && !sc.screen->bracketed_paste);
    EXPECT_TRUE(env.service->write_input(opened->attachment, "echo A''FTER", true));
    EXPECT_TRUE(co_await screen_shows(link, "AFTER\n"));
    // The opening and one redial: a single cut must cost exactly one new connection.
    EXPECT_EQ(relay.accepted(), 2);
  });
}

TEST(SshSession, StalledConnectionMissesKeepAliveAndRecovers) {
  with_session([](Remote& env, const OpenedTerminal& session, TcpRelay& relay, Sshd& sshd) -> asio::awaitable<void> {
    const OpenedTerminal* opened = &session;
    co_await pause(500ms);
    // Taken before the stall, so the time measured includes all of the silence.
    const auto stalled_at = std::chrono::steady_clock::now();
    // A stall leaves the connection open and merely stops its bytes, so no read fails; only an
    // unanswered keep-alive can show that the link is dead.
    relay.stall(true);
    EXPECT_TRUE(co_await eventually(
        [&] { return env.service->status(opened->session)->state == ReconnectState::Probing; }, 5s));
    // Nothing happens before the 3 s deadline of the keep-alive.
    EXPECT_TRUE(co_await eventually(
        [&] { return env.service->status(opened->session)->state != ReconnectState::Probing; }, 6s));
    // A 100 ms margin under the 3 s deadline allows for a probe that was already on its way when
    // the stall began.
    EXPECT_GE(std::chrono::steady_clock::now() - stalled_at, 2900ms);
    // The redial goes through the same relay, so it could not succeed while the relay still holds
    // traffic back.
    relay.stall(false);
    EXPECT_TRUE(co_await screen_shows(*opened->link, "── Connection restored, new shell ──"));
    EXPECT_TRUE(co_await connected(env, opened->session));
  });
}

TEST(SshSession, KeepAliveProbesFollowTheIntervalAndZeroSendsNone) {
  // sshd logs every global request it gets at this level.
  const auto probes = [](const std::string& log) {
    std::size_t n = 0;
    // Each search starts one character after the last match, so every probe in the log is counted
    // once.
    for (std::size_t at = 0; (at = log.find("rtype keepalive@openssh.com", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // A zero interval has to mean no probes at all, not a timer that fires without pause.
  for (const auto interval : {0ms, 300ms}) {
    SCOPED_TRACE(interval.count());
    with_session(
        [&](Remote& env, const OpenedTerminal& session, TcpRelay&, Sshd& sshd) -> asio::awaitable<void> {
          if (interval.count() > 0) {
            // Two probes show that the timer is set again after the first.
            EXPECT_TRUE(co_await eventually([&] { return probes(sshd.log()) >= 2; }, 5s)) << sshd.log();
          } else {
            // Long enough for many probes of a zero timer.
            co_await pause(1500ms);
            EXPECT_EQ(probes(sshd.log()), 0u) << sshd.log();
          }
          EXPECT_TRUE(co_await connected(env, session.session));
        },
        {.extra_config = {"LogLevel DEBUG1"}}, [&](RemoteRequest& r) { r.options.keepalive_interval = interval; });
  }
}

TEST(SshSession, RestartedServerIsRedialledWithBackoff) {
  with_session([](Remote& env, const OpenedTerminal& session, TcpRelay& relay, Sshd& sshd) -> asio::awaitable<void> {
    const OpenedTerminal* opened = &session;
    // Stopped before the cut; with the server still up, the first redial would succeed and no
    // backoff would be seen.
    sshd.server().stop();
    relay.cut();
    EXPECT_TRUE(co_await eventually(
        [&] { return env.service->status(opened->session)->state == ReconnectState::Backoff; }, 10s));
    // The counter is past 1, which shows that a dial has already failed by the time the session
    // waits.
    EXPECT_GE(env.service->status(opened->session)->attempt, 2u);
    // The relay forwards to the port it was made with, so the server has to come back on that same
    // port.
    sshd.server().restart();
    // A longer limit than usual, because a backoff wait under way may have to run out before the
    // next dial.
    EXPECT_TRUE(co_await screen_shows(*opened->link, "── Connection restored, new shell ──", 30s));
    EXPECT_TRUE(co_await connected(env, opened->session));
  });
}

TEST(SshSession, StoppedRecoveryStaysDownAndEveryStateIsHeard) {
  with_session([](Remote& env, const OpenedTerminal& session, TcpRelay& relay, Sshd& sshd) -> asio::awaitable<void> {
    const OpenedTerminal* opened = &session;
    std::mutex mu;
    std::vector<ReconnectState> heard;
    // The callback asks the service for the state and records it only when it differs from the
    // last one, so repeated notices of one state give one entry. The lock allows for calls from
    // another thread.
    env.service->on_health_change([&, id = opened->session](const RecordId& s, const session::StateValue&) {
      EXPECT_EQ(s, id);
      auto st = env.service->status(s);
      std::lock_guard lock(mu);
      if (st && (heard.empty() || heard.back() != st->state)) heard.push_back(st->state);
    });
    auto has = [&](ReconnectState st) {
      std::lock_guard lock(mu);
      return std::find(heard.begin(), heard.end(), st) != heard.end();
    };
    sshd.server().stop();
    relay.cut();
    EXPECT_TRUE(co_await eventually([&] { return has(ReconnectState::Backoff); }, 10s));
    EXPECT_TRUE(has(ReconnectState::Attempting));
    EXPECT_TRUE(env.service->stop_recovery(opened->session));
    EXPECT_TRUE(co_await eventually([&] { return has(ReconnectState::Stopped); }, 5s));
    // The server is back, but a stopped session does not dial again.
    sshd.server().restart();
    // Counted after the session has stopped, so dials made earlier during the recovery do not
    // disturb the comparison.
    const int dials = relay.accepted();
    co_await pause(2500ms);
    EXPECT_EQ(relay.accepted(), dials);
    EXPECT_EQ(env.service->status(opened->session)->state, ReconnectState::Stopped);
    // The callback refers to `mu` and `heard`, which end with this body, while the service is shut
    // down only afterwards and may still report changes.
    env.service->on_health_change({});
  });
}

// How many dials run at once, over every session that shares the counter.
struct DialCount {
  int now = 0, most = 0, total = 0;
};

Dialer counted(Dialer inner, std::shared_ptr<DialCount> n) {
  return [inner = std::move(inner), n](Cancel c) -> asio::awaitable<Expected<std::shared_ptr<SessionTransport>, ssh::SshError>> {
    // `now` stays raised through the pause and the dial itself, so `most` ends up as the largest
    // number that overlapped.
    ++n->now, ++n->total;
    n->most = std::max(n->most, n->now);
    // Long enough for the dials of sessions lost together to meet.
    co_await pause(300ms);
    auto r = co_await inner(c);
    --n->now;
    co_return r;
  };
}

// Sessions that lose their connections together dial again a few at a
// time, and every one of them comes back.
TEST(SshSession, RecoveriesOfSeveralSessionsQueueForTheirDials) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  TcpRelay relay(sshd.port());
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    Remote env(io);
    auto count = std::make_shared<DialCount>();
    std::vector<RecordId> sessions;
    // The sessions are opened one after another, so these first dials say nothing about the queue;
    // the counter is cleared before the cut.
    for (int i = 0; i < 4; ++i) {
      auto request = env.request(relay.port(), sshd.client_key());
      request.dial = counted(std::move(request.dial), count);
      auto opened = co_await env.service->open_session(std::move(request));
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
      if (!opened) co_return;
      sessions.push_back(opened->session);
    }
    *count = {};
    // One cut drops all four connections at once, so their recoveries compete for the dial slots.
    relay.cut();
    EXPECT_TRUE(co_await eventually([&] { return count->total >= 4; }, 30s));
    // No dial may be left running and every session must be back: a session forgotten in the queue
    // would keep this from coming true.
    EXPECT_TRUE(co_await eventually([&] {
      return count->now == 0 && std::ranges::all_of(sessions, [&](const RecordId& s) {
        return env.service->status(s)->state == ReconnectState::Connected;
      });
    }, 30s));
    EXPECT_LE(count->most, int(kRecoveryDialsAtOnce));
    EXPECT_TRUE(env.service->shutdown({}, {}));
  });
}

// A recovery that gives up because the key sign-in is not available any
// more closes the session; one that gives up for a refused sign-in leaves it
// open for the user's retry.
TEST(SshSession, GivingUpForAKeyThatCannotSignInClosesTheSession) {
  struct Case {
    ssh::SshErrorKind refusal;
    bool closes;
  };
  for (const Case c : {Case{ssh::SshErrorKind::KeyLoginUnavailable, true}, Case{ssh::SshErrorKind::AuthFailed, false}}) {
    SCOPED_TRACE(c.closes ? "key sign-in unavailable" : "sign-in refused");
    Sshd sshd;
    KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
    TcpRelay relay(sshd.port());
    run_io([&](asio::io_context& io) -> asio::awaitable<void> {
      Remote env(io);
      auto request = env.request(relay.port(), sshd.client_key());
      // Shared and not captured by value, so that any copies of the dialer agree on whether the
      // first dial has been made.
      auto first = std::make_shared<bool>(true);
      request.dial = [inner = std::move(request.dial), first, refusal = c.refusal](Cancel cancel)
          -> asio::awaitable<Expected<std::shared_ptr<SessionTransport>, ssh::SshError>> {
        // The first dial really connects and opens the session; every later one is answered with
        // the case's error and does not reach the relay.
        if (!std::exchange(*first, false)) co_return std::unexpected(ssh::SshError::of(refusal));
        co_return co_await inner(cancel);
      };
      auto opened = co_await env.service->open_session(std::move(request));
      EXPECT_TRUE(opened) << (opened ? "" : opened.error().key) << sshd.log();
      if (!opened) co_return;
      const RecordId session = opened->session;
      relay.cut();
      if (c.closes) {
        // An empty status means that the service no longer knows the session.
        EXPECT_TRUE(co_await eventually([&] { return !env.service->status(session); }, 15s));
        EXPECT_EQ(env.service->registry()->find(session), nullptr);
        EXPECT_TRUE(env.service->ended(opened->attachment));
      } else {
        EXPECT_TRUE(co_await eventually([&] {
          auto st = env.service->status(session);
          return st && st->state == ReconnectState::Failed;
        }, 15s));
        // Gives a close that follows the failure time to happen, so Failed is shown to be where
        // the session stays.
        co_await pause(300ms);
        EXPECT_NE(env.service->registry()->find(session), nullptr);
      }
      EXPECT_TRUE(env.service->shutdown({}, {}));
    });
  }
}

TEST(SshSession, RetryAfterGivingUpDialsAgain) {
  with_session(
      [](Remote& env, const OpenedTerminal& session, TcpRelay& relay, Sshd&) -> asio::awaitable<void> {
        const OpenedTerminal* opened = &session;
        // With auto_reconnect off the session has to end up Failed without a redial; the count of
        // 1 below shows that none was made.
        relay.cut();
        // Without automatic reconnects the loss is final until the user asks.
        EXPECT_TRUE(co_await eventually(
            [&] { return env.service->status(opened->session)->state == ReconnectState::Failed; }, 10s));
        co_await pause(500ms);
        EXPECT_EQ(relay.accepted(), 1);
        EXPECT_TRUE(env.service->retry(opened->session));
        EXPECT_TRUE(co_await screen_shows(*opened->link, "── Connection restored, new shell ──"));
        EXPECT_TRUE(co_await connected(env, opened->session));
        // The opening and the one dial that the retry asked for.
        EXPECT_EQ(relay.accepted(), 2);
      },
      {}, [](RemoteRequest& r) { r.auto_reconnect = false; });
}

TEST(SshSession, MaxSessionsWithSeveralTerminals) {
  with_session([](Remote& env, const OpenedTerminal& session, TcpRelay& relay, Sshd& sshd) -> asio::awaitable<void> {
    const OpenedTerminal* opened = &session;
    std::vector<OpenedTerminal> splits;
    const TerminalSettings split_size{{80, 24, 9, 18}, 1000};
    // The server allows three channels: the session's own terminal and these two splits fill them,
    // so the next one must be refused.
    for (int i = 0; i < 2; ++i) {
      auto s = co_await env.service->add_terminal(opened->session, split_size);
      EXPECT_TRUE(s) << i;
      if (s) splits.push_back(*s);
    }
    auto over = co_await env.service->add_terminal(opened->session, split_size);
    EXPECT_FALSE(over);
    // The refused terminal leaves no tab behind, and the loop below shows that the open ones still
    // work.
    EXPECT_EQ(env.service->tabs().size(), 3u);
    for (auto& s : splits) {
      EXPECT_TRUE(env.service->write_input(s.attachment, "echo L''IVE", true));
      EXPECT_TRUE(co_await screen_shows(*s.link, "LIVE\n"));
    }
    // A freed slot can be used again.
    env.service->detach(splits.back().attachment);
    // The server frees the slot only when it has handled the channel's close, so the next request
    // has to wait a little.
    co_await pause(300ms);
    auto again = co_await env.service->add_terminal(opened->session, split_size);
    EXPECT_TRUE(again);
    EXPECT_TRUE(co_await connected(env, opened->session));
  }, {.extra_config = {"MaxSessions 3"}});
}

TEST(SshSession, NetworkChangeProbesAndStaysConnected) {
  with_session([](Remote& env, const OpenedTerminal& session, TcpRelay& relay, Sshd&) -> asio::awaitable<void> {
    const OpenedTerminal* opened = &session;
    // The first report gives the service a network to compare with; only the second one is a
    // change.
    env.service->report_network(true, 1, 1);
    env.service->report_network(true, 2, 2);  // another route: a probe within 1 s
    // Longer than the second before the probe and the 3 s keep-alive deadline together, so a probe
    // that got no answer would have shown as a lost connection by now.
    co_await pause(4s);
    EXPECT_TRUE(co_await connected(env, opened->session));
    EXPECT_EQ(relay.accepted(), 1);
  });
}

TEST(SshSession, LostWhileOfflineWaitsForTheNetwork) {
  with_session([](Remote& env, const OpenedTerminal& session, TcpRelay& relay, Sshd&) -> asio::awaitable<void> {
    const OpenedTerminal* opened = &session;
    env.service->report_network(true, 1, 1);
    co_await pause(100ms);
    // Reported before the cut, so the service already knows it is offline when the connection
    // drops.
    env.service->report_network(false, 1, 2);
    relay.cut();
    EXPECT_TRUE(co_await eventually(
        [&] { return env.service->status(opened->session)->state == ReconnectState::NetworkWait; }, 10s));
    // Half a second in which a session that ignored the offline state would have dialled.
    co_await pause(500ms);
    EXPECT_EQ(env.service->status(opened->session)->state, ReconnectState::NetworkWait);
    EXPECT_EQ(relay.accepted(), 1);  // no dial while offline
    // The return of the network is enough to start the dial; no retry is called.
    env.service->report_network(true, 1, 3);
    EXPECT_TRUE(co_await screen_shows(*opened->link, "── Connection restored, new shell ──"));
    EXPECT_TRUE(co_await connected(env, opened->session));
  });
}

// While the machine sleeps a lost connection is dialled with nobody to ask: a
// sign-in that would ask waits for the user (heard once, and no more dials
// meanwhile); the wake-up dials again with the session's own dialer. A session
// opened while asleep starts out asleep too.
TEST(SshSession, ALossWhileAsleepWaitsForTheUserAndTheWakeUpReconnects) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  TcpRelay relay(sshd.port());
  // A password sign-in with no password: it would have to ask. The server's
  // key as it is known behind the relay.
  auto known = sshd.server().known_hosts();
  // Swaps the port in each entry and leaves the space after it in place: with a server on 4022 and
  // a relay on 5000, ":4022 " becomes ":5000 ". Without this the key would not be found under the
  // address that is dialled.
  for (std::size_t at; (at = known.find(":" + std::to_string(sshd.port()) + " ")) != std::string::npos;)
    known.replace(at, std::to_string(sshd.port()).size() + 1, ":" + std::to_string(relay.port()));
  auto asks = testing::signed_in_hop(relay.port(), sshd.client_key(), known);
  // Offers the password method alone and no password to go with it, so this dialer gets as far as
  // the sign-in and cannot finish it without the user.
  asks.services.sign_in = auth_sign_in(
      [] {
        ssh::auth::AuthParams p;
        p.auth_order = {ssh::auth::Method::password};
        return p;
      },
      ssh::auth::SignInUser{}, true);
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    Remote env(io);
    std::mutex mu;
    std::vector<RecordId> heard;
    env.service->on_interrupted([&](const RecordId& s, const std::optional<RecordId>&) {
      std::lock_guard lock(mu);
      heard.push_back(s);
    });
    const auto heard_count = [&] {
      std::lock_guard lock(mu);
      return heard.size();
    };
    const auto state = [&](const RecordId& s) { return env.service->status(s)->state; };
    // Each session has two dialers: its own signs in with the key and can succeed, while the
    // unattended one cannot. Which of them was used therefore shows in the outcome.
    auto request = [&] {
      auto r = env.request(relay.port(), sshd.client_key());
      r.options.unattended_dial = connection_dialer({asks});
      return r;
    };
    auto opened = co_await env.service->open_session(request());
    EXPECT_TRUE(opened) << sshd.log();
    if (!opened) co_return;
    // Before the cut, so that the loss is met as one during sleep and goes to the unattended
    // dialer.
    env.service->report_suspend(kSuspended);
    relay.cut();
    EXPECT_TRUE(co_await eventually([&] { return state(opened->session) == ReconnectState::UserWait; }, 10s))
        << int(state(opened->session)) << " reason " << int(env.service->status(opened->session)->reason) << " kind "
        << int(env.service->status(opened->session)->failure_kind);
    // Time for a second notice or another dial to turn up, if the wait did not hold.
    co_await pause(600ms);
    EXPECT_EQ(heard_count(), 1u);
    if (heard_count() == 1) EXPECT_EQ(heard[0], opened->session);
    // The opening and one unattended dial, which reached the server and stopped at the sign-in.
    EXPECT_EQ(relay.accepted(), 2);

    // Opened while asleep: its first loss waits as well.
    auto second = co_await env.service->open_session(request());
    EXPECT_TRUE(second);
    if (!second) co_return;
    relay.cut();
    EXPECT_TRUE(co_await eventually([&] { return state(second->session) == ReconnectState::UserWait; }, 10s));
    EXPECT_TRUE(co_await eventually([&] { return heard_count() == 2; }, 2s));

    // One report has to wake both waiting sessions, each of which then dials with its key.
    env.service->report_suspend(kResumed);
    EXPECT_TRUE(co_await screen_shows(*opened->link, "── Connection restored, new shell ──"));
    EXPECT_TRUE(co_await connected(env, opened->session));
    EXPECT_TRUE(co_await connected(env, second->session));
    // The reconnects add no notices: one for each loss, two in all.
    EXPECT_EQ(heard_count(), 2u);
    // Cleared while `mu` and `heard` still exist, as the callback refers to them and the shutdown
    // comes next.
    env.service->on_interrupted({});
    auto r = env.service->shutdown({}, {});
    EXPECT_TRUE(r);
  });
}

}  // namespace
}  // namespace korvane::core::session
