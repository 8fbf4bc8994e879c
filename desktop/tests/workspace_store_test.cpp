// The saved layout over a host book on a real vault: local shells, a split
// and the active tab survive a quit and a restart of the workspace; a damaged
// file starts empty; a host tab of the last run is kept until it reopens.
#include <gtest/gtest.h>

#include "desktop/tests/core_application.h"

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/hostbook/tests/book_fixture.h"
#include "core/session/tests/manual_scheduler.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/hosts/host_list_page.h"
#include "desktop/workspace/terminals/terminal_tabs.h"
#include "desktop/workspace/frame/workspace_store.h"
#include "testsupport/testsupport.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {
using namespace std::chrono_literals;

// Runs the workspace with real bash shells over a host book in a test vault and checks what its
// saved layout brings back. Each AppRun stands for one run of the program, while the fixture keeps
// the core state and the book, so a second AppRun reads what the first one saved. A test calls
// start(), then restore(), changes the tabs and calls quit(), after which saved() reads the layout
// straight from the book. Shell output and restore results arrive through the event loop, so the
// tests pump it until a condition holds.
std::string screen(term::Terminal& t) {
  auto a = t.read_screen();
  return a.screen ? a.screen->text : std::string();
}

using ::korvane::desktop::testing::pump_until;

// One run of the program: the sessions, the workspace and its store.
struct AppRun {
  // Members are built in this order: the service needs the scheduler, and sessions and store are
  // built over the objects above them.
  std::shared_ptr<core::session::testing::ManualScheduler> scheduler =
      std::make_shared<core::session::testing::ManualScheduler>();
  core::session::SessionService service;
  Workspace ws{i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages};
  std::unique_ptr<CoreSessions> sessions;
  std::unique_ptr<WorkspaceStore> store;

  // The service gets an executor that runs each function at once on the calling thread. The store
  // gets a coroutine that hands out the shared book, whatever core state it is passed.
  AppRun(const pty::ShellSources& src, bridge::CoreBridge bridge, std::shared_ptr<core::hostbook::HostBook> book)
      : service(scheduler, [](std::function<void()> fn) { fn(); return true; }, src) {
    pty::ShellRequest shell;
    shell.shell = "/bin/bash";
    shell.login = false;
    shell.args = {"--norc", "--noprofile"};  // the machine's start-up files stay out
    sessions = std::make_unique<CoreSessions>(service, ws, shell, term::GridSize{100, 30, 8, 16});
    store = std::make_unique<WorkspaceStore>(
        ws, std::move(bridge),
        [book](std::shared_ptr<bridge::CoreState>) -> asio::awaitable<Result<WorkspaceStore::Book>> { co_return book; });
  }
  // Turns the store's callback into a plain return value by pumping until the callback has filled
  // out. If it never comes within the wait, the caller gets an internal error instead of a hang.
  Result<void> restore() {
    std::optional<Result<void>> out;
    store->restore([&](Result<void> r) { out = std::move(r); });
    if (!pump_until([&] { return out.has_value(); })) return fail(CodedError::internal());
    return *out;
  }
  ~AppRun() {
    // Store and sessions go first because both were built over the workspace, and the sessions
    // over the service too. Only then is the service shut down, and work that falls due on the
    // manual scheduler is run by hand, as no clock drives it.
    store.reset();
    sessions.reset();
    EXPECT_TRUE(service.shutdown({}, {}));
    scheduler->run_due();
  }
};

class WorkspaceStoreTest : public core::hostbook::testing::BookFixture {
protected:
  static void SetUpTestSuite() {
    ::korvane::desktop::testing::ensure_core_application();
    // Follows the creation of the Qt application, and runs once for the whole suite.
    bridge::init_ui_executor();
  }
  void SetUp() override {
    KORVANE_REQUIRE_PEER(std::filesystem::exists("/bin/bash"), "/bin/bash");
    BookFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so this check keeps the
    // code below from using a book that was not made.
    if (HasFatalFailure()) return;
    auto rt = async::core_runtime();
    ASSERT_TRUE(rt);
    core_ = std::make_shared<bridge::CoreState>();
    core_->runtime = *rt;
    // The book leaves the base fixture here, so the tests reach it through shared_ from now on.
    shared_ = std::move(book);
    std::ofstream(home_.path() / "shells") << "/bin/bash\n";
    // A fixed environment with its own home folder and prompt keeps the shells independent of the
    // account that runs the tests.
    src_.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.path().string()}, {"SHELL", "/bin/bash"}, {"PS1", "$ "}};
    src_.shells_file = home_.path() / "shells";
    src_.account_shell = "/bin/bash";
  }
  // Each run gets a new bridge, but over the same core state and book. A restart here is a new
  // workspace, not a vault opened again.
  std::unique_ptr<AppRun> start() { return std::make_unique<AppRun>(src_, bridge::CoreBridge(core_->runtime, core_), shared_); }
  // The quit: the last layout handed over, then the core's bounded flush.
  void quit(AppRun& r) {
    r.store->final_save();
    // The flush is a callable held by the core state, so it must be set before it is called.
    // Running it to its end means that saved() afterwards sees the final layout.
    ASSERT_TRUE(core_->flush_workspace);
    EXPECT_TRUE(core::hostbook::testing::run(core_->flush_workspace()));
  }
  vault::workspace::Workspace saved() {
    auto w = core::hostbook::testing::run(shared_->load_workspace());
    EXPECT_TRUE(w) << w.error().key;
    // A failed load is recorded above, and the caller goes on with an empty workspace, which its
    // own size checks then catch.
    return w.value_or(vault::workspace::Workspace{});
  }

  testsupport::TempDir home_{"korvane-layout-restore"};
  pty::ShellSources src_;
  std::shared_ptr<bridge::CoreState> core_;
  std::shared_ptr<core::hostbook::HostBook> shared_;
};

TEST_F(WorkspaceStoreTest, LocalTabsSplitAndActiveTabSurviveAQuitAndARestart) {
  // The space in the name shows that the folder survives reporting, saving and restarting as one
  // path.
  const auto folder = home_.path() / "work dir";
  std::filesystem::create_directories(folder);
  std::vector<std::string> titles;
  {
    // This run lives in its own block, so it is torn down completely before the second one starts.
    // The titles are kept outside for comparison.
    auto run = start();
    ASSERT_TRUE(run->restore());
    EXPECT_TRUE(run->ws.tabs().empty());
    run->ws.new_local_shell();
    run->ws.new_local_shell();
    ASSERT_EQ(run->ws.tabs().size(), 2u);
    // The second shell moves and says so (OSC 7), as shells with a prompt hook do.
    const auto second = run->ws.tabs()[1].session_id;
    ASSERT_TRUE(run->sessions->write_input(
        second, "cd '" + folder.string() + "' && printf '\\033]7;file://localhost%s\\007' \"$PWD\"; echo MO''VED", true));
    auto term = run->sessions->terminal(second);
    // The terminal also shows the typed command, but there the word reads MO''VED. The shell drops
    // the empty quotes, so "MOVED" with a line end can only come from the command having run.
    ASSERT_TRUE(pump_until([&] { return screen(*term).find("MOVED\n") != std::string::npos; })) << screen(*term);
    // The folder must be known before the quit, or the layout would have none to save for this
    // tab.
    ASSERT_TRUE(pump_until([&] { return run->sessions->working_directory(second).has_value(); }));
    run->ws.terminals().split_active_tab(1);
    ASSERT_TRUE(run->ws.terminals().split());
    // Going back to the first tab makes the saved active tab differ from the one opened last.
    run->ws.activate_tab(0);
    for (auto& t : run->ws.tabs()) titles.push_back(t.title);
    quit(*run);
  }
  const auto file = saved();
  ASSERT_EQ(file.windows.size(), 1u);
  ASSERT_EQ(file.windows[0].tabs.size(), 2u);
  // The file names the active tab by its id, not by its position.
  EXPECT_EQ(file.windows[0].active_tab, file.windows[0].tabs[0].tab_id);

  auto run = start();
  ASSERT_TRUE(run->restore());
  ASSERT_EQ(run->ws.tabs().size(), 2u);
  EXPECT_EQ(run->ws.tabs()[0].title, titles[0]);
  EXPECT_EQ(run->ws.tabs()[1].title, titles[1]);
  EXPECT_EQ(run->ws.active_tab(), 0u);
  const auto& split = run->ws.terminals().split();
  ASSERT_TRUE(split);
  EXPECT_EQ(split->axis, SplitAxis::down);
  EXPECT_EQ(split->members.size(), 2u);
  // The second shell starts where the first run's shell last was.
  const auto second = run->ws.tabs()[1].session_id;
  ASSERT_TRUE(run->sessions->write_input(second, "echo \"AT:$PWD\"", true));
  auto term = run->sessions->terminal(second);
  // The echoed command shows a literal $PWD, so the full path after "AT:" can only be the shell's
  // own output.
  ASSERT_TRUE(pump_until([&] { return screen(*term).find("AT:" + folder.string()) != std::string::npos; }))
      << screen(*term);
  // Restoring saved nothing half-way: the file still holds both tabs and the split.
  const auto again = saved();
  ASSERT_EQ(again.windows.size(), 1u);
  ASSERT_EQ(again.windows[0].tabs.size(), 2u);
  // The split is recorded on both of its tabs, not just on the one that was active.
  EXPECT_TRUE(again.windows[0].tabs[0].split && again.windows[0].tabs[1].split);
}

TEST_F(WorkspaceStoreTest, DamagedLayoutStartsEmptyAndTheNextLayoutIsSaved) {
  // Plain text takes the place of the sealed layout. The restore still succeeds, with no tabs, and
  // the old bytes are kept under a new name starting with "workspace.json.damaged-".
  vault::test_access::write_bytes(dir / "workspace.json", "not a sealed file");
  auto run = start();
  ASSERT_TRUE(run->restore());
  EXPECT_TRUE(run->ws.tabs().empty());
  bool aside = false;
  for (auto& name : vault::test_access::names_in(dir)) aside |= name.starts_with("workspace.json.damaged-");
  EXPECT_TRUE(aside);
  run->ws.new_local_shell();
  // One new shell and a quit must give a readable file again, with that single tab in it.
  quit(*run);
  const auto file = saved();
  ASSERT_EQ(file.windows.size(), 1u);
  EXPECT_EQ(file.windows[0].tabs.size(), 1u);
}

TEST_F(WorkspaceStoreTest, HostTabOfTheLastRunStartsConnectingAndStaysSavedUntilItOpens) {
  // A fresh id that is not added to the book as a host, so the tab has nothing to connect to.
  const RecordId host = RecordId::make();
  vault::records::WorkspaceTab web{RecordId::make(), "web", std::nullopt, vault::records::TerminalTab{host, std::nullopt}, std::nullopt};
  vault::records::WorkspaceTab local{RecordId::make(), "Local 1", std::nullopt, vault::records::LocalTerminalTab{}, std::nullopt};
  vault::workspace::Workspace w{{vault::records::WorkspaceWindow{RecordId::make(), {web, local}, std::nullopt, std::nullopt}}};
  // The layout has to be on file before the run starts, so the test waits for the flush and not
  // just for the save to be accepted.
  ASSERT_TRUE(core::hostbook::testing::flushed(std::move(*shared_->save_workspace(w))));

  auto run = start();
  ASSERT_TRUE(run->restore());
  // Two tabs were saved but only the local one opens at once. The host tab waits in
  // restored_tabs() and does not count among the open ones.
  ASSERT_EQ(run->ws.tabs().size(), 1u);
  ASSERT_EQ(run->ws.terminals().restored_tabs().size(), 1u);
  EXPECT_EQ(run->ws.terminals().restored_tabs()[0].host, host);
  // Its session was asked for; hosts cannot be reached from here yet, and that shows.
  ASSERT_TRUE(run->ws.terminals().failure());
  EXPECT_EQ(run->ws.terminals().failure()->host, host);
  quit(*run);
  const auto file = saved();
  ASSERT_EQ(file.windows.size(), 1u);
  // The quit writes open and waiting tabs together. Saving only the open ones would lose "web"
  // after a single failed connection.
  ASSERT_EQ(file.windows[0].tabs.size(), 2u);
  // Still in its place, ahead of the local tab that opened at once.
  const auto* kept = std::get_if<vault::records::TerminalTab>(&file.windows[0].tabs[0].content);
  // get_if gives null when the tab holds another kind of content, so this check must come before
  // the host id is read.
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->host_id, host);
  EXPECT_TRUE(std::holds_alternative<vault::records::LocalTerminalTab>(file.windows[0].tabs[1].content));
}

}  // namespace
}  // namespace korvane::desktop::workspace
