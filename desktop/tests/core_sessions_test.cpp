// The "+" path over the real sessions: a local bash in a pty behind a tab.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "common/async/runtime.h"
#include "core/connect/prepare.h"
#include "core/hostbook/tests/run_on_core.h"
#include "core/hostbook/trust/trust_plan.h"
#include "core/session/scheduler.h"
#include "core/session/tests/manual_scheduler.h"
#include "desktop/tests/core_application.h"
#include "core/connect/tests/vault_key_file.h"
#include "desktop/tests/prompt_fakes.h"
#include "testsupport/sshd.h"
#include "testsupport/tcp_relay.h"
#include "vault/storage/tests/vault_fixture.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_list.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "testsupport/testsupport.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {

// Runs CoreSessions against a real shell and checks what reaches the Workspace: tabs, failures and
// change notices. The local test gets its tab within the call itself; the two saved-host tests
// dial a real sshd from a vault record, so their waits pump Qt events until a tab or a failure
// appears. Terminal text is read straight from the session's terminal by polling. In each test
// CoreSessions sits in an inner block, so it is gone before the service is shut down, and the
// service is shut down before the io threads are stopped and joined.
std::string screen(term::Terminal& t) {
  auto a = t.read_screen();
  // An answer without a screen reads as empty text, so a polling caller finds no match and tries
  // again.
  return a.screen ? a.screen->text : std::string();
}

// Polls every 20 ms for up to 10 seconds on the calling thread. It does not run the Qt event loop:
// a condition that depends on queued UI work has to call processEvents itself.
template <class F>
bool wait_until(F&& f) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return f();
}

TEST(CoreSessions, NewLocalShellOpensATabWhoseTerminalShowsTheShell) {
  KORVANE_REQUIRE_PEER(std::filesystem::exists("/bin/bash"), "/bin/bash");
  testsupport::TempDir home{"korvane-desktop-local"};
  // The temporary stream closes at the end of this statement, so the list is on disk before the
  // service reads it.
  std::ofstream(home.path() / "shells") << "/bin/bash\n";
  pty::ShellSources src;
  // A fixed environment keeps the test independent of the account that runs it; the shell's own
  // settings cannot change the prompt or the path.
  src.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}, {"SHELL", "/bin/bash"}, {"PS1", "$ "}};
  src.shells_file = home.path() / "shells";
  src.account_shell = "/bin/bash";
  auto scheduler = std::make_shared<core::session::testing::ManualScheduler>();
  // Work handed to this callback runs at once on the calling thread, and true reports it as taken.
  core::session::SessionService service(scheduler, [](std::function<void()> fn) {
    fn();
    return true;
  }, src);
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  pty::ShellRequest shell;
  shell.shell = "/bin/bash";
  shell.login = false;
  shell.args = {"--norc", "--noprofile"};  // the machine's start-up files stay out
  {
    // The size is 100 columns by 30 rows. The sessions refer to both the service and the
    // workspace, so this block must end before either of them goes.
    CoreSessions sessions(service, ws, shell, {100, 30, 8, 16});
    // The test sets no hook itself: constructing CoreSessions is what connects the workspace's
    // new-shell action to it. The tab is expected as soon as this returns, with no wait.
    ws.new_local_shell();
    ASSERT_FALSE(sessions.last_error()) << sessions.last_error()->key;
    ASSERT_EQ(ws.tabs().size(), 1u);
    const auto id = ws.tabs()[0].session_id;
    auto term = sessions.terminal(id);
    ASSERT_NE(term, nullptr);
    EXPECT_TRUE(sessions.live(id));

    // The quotes split the word so that the echoed command line holds TY''PED while the shell
    // prints TYPED. Searching for TYPED therefore matches the output and not the typing.
    ASSERT_TRUE(sessions.write_input(id, "stty size; echo TY''PED", true));
    EXPECT_TRUE(wait_until([&] { return screen(*term).find("TYPED\n") != std::string::npos; })) << screen(*term);
    // stty prints rows before columns, so 100 by 30 appears as "30 100".
    EXPECT_NE(screen(*term).find("30 100"), std::string::npos) << screen(*term);

    // Now 90 columns by 20 rows, which stty must report as "20 90".
    ASSERT_TRUE(sessions.resize(id, {90, 20, 8, 16}));
    // The terminal tells the pty 50 ms after the last size change.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A new marker is needed because TYPED is still on the screen and would satisfy the wait at
    // once.
    ASSERT_TRUE(sessions.write_input(id, "stty size; echo RE''SIZED", true));
    EXPECT_TRUE(wait_until([&] { return screen(*term).find("RESIZED\n") != std::string::npos; })) << screen(*term);
    EXPECT_NE(screen(*term).find("20 90"), std::string::npos) << screen(*term);
    // Input for an unknown session id is refused with false and does not fall through to the open
    // one.
    EXPECT_FALSE(sessions.write_input("no-such-session", "x"));
  }
  EXPECT_TRUE(service.shutdown({}, {}));
  scheduler->run_due();
}

using ::korvane::desktop::testing::TrustingUi;

struct CoreSessionsHost : vault::test_access::VaultFixture {};

TEST_F(CoreSessionsHost, OpeningASavedHostAddsATabShowingTheRemoteShell) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  // The processEvents calls below need an application object.
  desktop::testing::ensure_core_application();
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  // This has to come before the next line, which moves the vault out of the fixture; afterwards it
  // is reached through the book.
  ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
  auto book = std::make_shared<core::hostbook::HostBook>(std::move(s), core::hostbook::trust::known_hosts_matcher());

  // The vault holds the client key the server accepts for root.
  const auto key_id = core::connect::testing::store_key_file(*book, sshd.make_client_key("root").private_key);
  vault::records::Host host;
  host.id = RecordId::make();
  host.name = "box";
  host.address = "127.0.0.1";
  host.params.port = std::uint16_t(sshd.port());
  host.params.user = "root";
  host.params.key_ids = std::vector<RecordId>{key_id};
  ASSERT_TRUE(core::hostbook::testing::run(book->save_host(host, std::nullopt, {}, 1700000000000)));

  // Two core threads, as the program runs them: the session and its
  // connection must keep to one strand.
  asio::io_context io;
  // Without the guard, run() would return as soon as the context had no work, and the worker
  // threads would end before the first dial.
  auto work = asio::make_work_guard(io);
  std::thread worker([&] { io.run(); });
  std::thread worker2([&] { io.run(); });
  auto ui = std::make_shared<TrustingUi>();
  core::session::SessionService service(core::session::executor_scheduler(io.get_executor()),
                                        [](std::function<void()> fn) {
                                          fn();
                                          return true;
                                        },
                                        pty::ShellSources{});
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  {
    CoreSessions sessions(service, ws, pty::ShellRequest{}, {100, 30, 8, 16});
    // The opener holds its own shared references to the book and the prompt UI, since it is called
    // later, off the UI thread.
    sessions.set_host_opener(
        [book, ui](RecordId id, core::session::TerminalSettings t, std::optional<Bytes>) {
          return core::connect::prepare_remote(core::connect::ConnectContext{book, ui}, id, t);
        },
        bridge::CoreBridge(*async::core_runtime(), std::make_shared<bridge::CoreState>()));
    sessions.open_session(host.id);
    EXPECT_TRUE(ws.tabs().empty());  // the dial runs off the UI thread
    // The result comes back through the UI event loop, so leaving out processEvents would time
    // out. Stopping on a failure as well lets the next assertion print its key without waiting out
    // the 10 seconds.
    ASSERT_TRUE(wait_until([&] {
      QCoreApplication::processEvents();
      return !ws.tabs().empty() || ws.terminals().failure();
    }));
    ASSERT_FALSE(ws.terminals().failure()) << ws.terminals().failure()->error.key;
    ASSERT_EQ(ws.tabs().size(), 1u);
    EXPECT_EQ(ui->asked.load(), 1);
    const auto id = ws.tabs()[0].session_id;
    auto term = sessions.terminal(id);
    ASSERT_NE(term, nullptr);
    // The same split-word trick; whoami also proves that the login was made as root.
    ASSERT_TRUE(sessions.write_input(id, "echo RE''MOTE $(whoami)", true));
    EXPECT_TRUE(wait_until([&] { return screen(*term).find("REMOTE root\n") != std::string::npos; })) << screen(*term);

    // A host nothing listens for: its failure names the endpoint the list shows for it.
    vault::records::Host gone = host;
    // A fresh id makes the copy a second record; keeping the old one would address the host that
    // is already connected.
    gone.id = RecordId::make();
    gone.name = "gone";
    gone.params.port = std::uint16_t(testsupport::free_port());
    ASSERT_TRUE(core::hostbook::testing::run(book->save_host(gone, std::nullopt, {}, 1700000000000)));
    const std::string endpoint = "root@127.0.0.1:" + std::to_string(*gone.params.port);
    ws.host_list().set_host_book({host, gone}, {}, {}, Endpoints{{gone.id, endpoint}});
    sessions.open_session(gone.id);
    // No failure was present after the first dial, so one that appears here belongs to the second.
    ASSERT_TRUE(wait_until([&] {
      QCoreApplication::processEvents();
      return ws.terminals().failure().has_value();
    }));
    EXPECT_EQ(ws.terminals().failure()->error.code, ErrorCode::connection_refused);
    EXPECT_EQ(ws.terminals().failure()->endpoint, endpoint);
    // A failed dial adds no tab and leaves the working one in place.
    EXPECT_EQ(ws.tabs().size(), 1u);
  }
  // The io threads are still running here, so work that the shutdown posts to them can complete.
  EXPECT_TRUE(service.shutdown({}, {}));
  // Dropping the guard lets run() return once the work is done; the pause gives it time, and
  // stop() ends whatever remains. Both threads must be joined before io and the threads themselves
  // are destroyed.
  work.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  io.stop();
  worker.join();
  worker2.join();
}

// Keep-alive probes go back and forth on an idle connection; the window has
// nothing new to show for them and must not redraw. A lost connection must.
TEST_F(CoreSessionsHost, KeepAlivesLeaveTheWindowAloneALossRedrawsIt) {
  KORVANE_REQUIRE_PEER(testsupport::Sshd::available(), "OpenSSH sshd");
  desktop::testing::ensure_core_application();
  testsupport::Sshd sshd({.host_key_types = {"ed25519"}});
  // The relay stands between client and server, so the test can cut the link while sshd stays up,
  // and can count connections.
  testsupport::TcpRelay relay(sshd.port());
  ASSERT_TRUE(vault::test_access::confirm_recovery(*s));
  auto book = std::make_shared<core::hostbook::HostBook>(std::move(s), core::hostbook::trust::known_hosts_matcher());
  const auto key_id = core::connect::testing::store_key_file(*book, sshd.make_client_key("root").private_key);
  vault::records::Host host;
  host.id = RecordId::make();
  host.name = "box";
  host.address = "127.0.0.1";
  // The host is saved with the relay's port, not sshd's, so every dial passes through the relay.
  host.params.port = std::uint16_t(relay.port());
  host.params.user = "root";
  host.params.key_ids = std::vector<RecordId>{key_id};
  // The shortest interval keeps the quiet stretch below as brief as possible.
  host.params.keepalive_interval_s = core::connect::kMinKeepalive;
  ASSERT_TRUE(core::hostbook::testing::run(book->save_host(host, std::nullopt, {}, 1700000000000)));

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread worker([&] { io.run(); });
  auto ui = std::make_shared<TrustingUi>();
  core::session::SessionService service(core::session::executor_scheduler(io.get_executor()),
                                        [](std::function<void()> fn) {
                                          fn();
                                          return true;
                                        },
                                        pty::ShellSources{});
  Workspace ws(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  {
    CoreSessions sessions(service, ws, pty::ShellRequest{}, {100, 30, 8, 16});
    sessions.set_host_opener(
        [book, ui](RecordId id, core::session::TerminalSettings t, std::optional<Bytes>) {
          return core::connect::prepare_remote(core::connect::ConnectContext{book, ui}, id, t);
        },
        bridge::CoreBridge(*async::core_runtime(), std::make_shared<bridge::CoreState>()));
    sessions.open_session(host.id);
    ASSERT_TRUE(wait_until([&] {
      QCoreApplication::processEvents();
      return !ws.tabs().empty() || ws.terminals().failure();
    }));
    ASSERT_FALSE(ws.terminals().failure()) << ws.terminals().failure()->error.key;
    const auto id = ws.tabs()[0].session_id;
    auto term = sessions.terminal(id);
    ASSERT_NE(term, nullptr);
    ASSERT_TRUE(sessions.write_input(id, "echo RE''ADY", true));
    // Events are pumped here too, so that redraws caused by this output are delivered before the
    // count is taken.
    ASSERT_TRUE(wait_until([&] {
      QCoreApplication::processEvents();
      return screen(*term).find("READY\n") != std::string::npos;
    })) << screen(*term);

    // Past two probe intervals with nothing typed: not one change announced.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < settle) QCoreApplication::processEvents();
    // Taken only after half a second of pumping, so that late notices for the READY output fall
    // before the baseline.
    const auto quiet = ws.notify_count();
    // Two intervals and a second to spare: an interval of 5 would give 11 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2 * core::connect::kMinKeepalive + 1);
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ws.notify_count(), quiet);
    EXPECT_EQ(sessions.tab_status(id), kConnected);
    EXPECT_EQ(relay.accepted(), 1);  // the probes were answered on the one connection

    // The relay drops the connection: the tab shows its recovery, announced.
    relay.cut();
    // Remembers that recovery was seen at any poll, because the state can pass before the next
    // one.
    bool recovering = false;
    EXPECT_TRUE(wait_until([&] {
      QCoreApplication::processEvents();
      recovering = recovering || sessions.tab_status(id) == kReconnecting || sessions.recovery(id).kind != RecoveryView::none;
      // Both are required: a notice since the baseline, and a sign of recovery. A reconnect too
      // quick to be caught between polls still shows as a second connection accepted by the relay.
      return ws.notify_count() > quiet && (recovering || relay.accepted() > 1);
    }));
    EXPECT_GT(ws.notify_count(), quiet);
  }
  EXPECT_TRUE(service.shutdown({}, {}));
  work.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  io.stop();
  worker.join();
}

}  // namespace
}  // namespace korvane::desktop::workspace
