// The bridge calls of "shortcuts.json" and the setup marker, on the real core
// runtime with a data folder of the test's own.
#include <gtest/gtest.h>

#include "desktop/tests/core_application.h"

#include <sys/stat.h>

#include <fstream>

#include <asio/bind_executor.hpp>

#include "common/async/runtime.h"
#include "desktop/bridge/setup_marker.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/tests/core_fixture.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/shortcut_tasks.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/settings/keyboard_page.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::workspace {
namespace {

using ::korvane::desktop::testing::pump_until;
using bridge::CoreBridge;
using bridge::CoreState;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ShortcutTasks : public testing::CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    core_->config.data_dir = dir_ / "data";
  }
  void write_file(const std::string& text) {
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data" / "shortcuts.json", std::ios::binary) << text;
  }
  void settle() { ASSERT_TRUE(pump_until([&] { return ws_->pending_tasks() == 0; })); }

  testsupport::TempDir dir_{"korvane-shortcut-tasks"};
};

TEST_F(ShortcutTasks, TheLoadAppliesTheFileWithoutAWaitAndDropsConflicts) {
  // search would take menu's default (later actions count with theirs), close_tab
  // new_tab's new keys, select_all has no keystroke form: those three keep their defaults.
  write_file(R"({"close_tab":"ctrl-shift-j","find":"super-j","new_tab":"ctrl-shift-j","search":"ctrl-shift-m",)"
             R"("select_all":"alt-x","unknown":"super-u"})");
  start_shortcut_load(*ws_, *bridge_);
  EXPECT_EQ(ws_->wait_count(), 0u);
  settle();
  EXPECT_EQ(ws_->wait_count(), 0u);
  EXPECT_FALSE(ws_->wait_pending());
  EXPECT_EQ(current_shortcut(ws_->shortcuts(), ShortcutAction::find), (Shortcut{"j", false, true}));
  EXPECT_EQ(current_shortcut(ws_->shortcuts(), ShortcutAction::new_tab), (Shortcut{"j", true, false}));
  for (auto a : {ShortcutAction::search, ShortcutAction::close_tab, ShortcutAction::select_all})
    EXPECT_EQ(current_shortcut(ws_->shortcuts(), a), default_shortcut(a)) << action_name(a);
  EXPECT_EQ(ws_->shortcuts().size(), 2u);
}

TEST_F(ShortcutTasks, AMissingDamagedOrFolderlessLoadKeepsTheDefaults) {
  ShortcutMap before;
  set_shortcut(before, ShortcutAction::find, {"j", false, true});
  struct Row {
    const char* name;
    std::function<void()> setup;
  };
  const std::vector<Row> rows = {
      {"missing", [] {}},
      {"damaged", [&] { write_file(R"({"find":"super-j"} x)"); }},
      {"no data folder", [&] { core_->config.data_dir.clear(); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    r.setup();
    ws_->set_shortcuts(before);
    start_shortcut_load(*ws_, *bridge_);
    settle();
    // The load replaces the overrides as a whole: nothing loaded is the defaults.
    EXPECT_TRUE(ws_->shortcuts().empty());
  }
}

TEST_F(ShortcutTasks, ASaveReplacesTheOverridesOnlyWhenItLanded) {
  // The keyboard page hears the answer as the window wires it.
  settings::KeyboardSettingsPage page(*ws_, {});
  auto to_page = [&page](Workspace&, std::optional<std::string> error) { page.saved(std::move(error)); };
  ws_->open_settings(2);
  ShortcutMap next;
  set_shortcut(next, ShortcutAction::new_tab, {"n", true, true});
  page.change("new_tab");
  page.saved("old");
  start_shortcut_save(*ws_, *bridge_, next, to_page);
  settle();
  EXPECT_EQ(ws_->shortcuts(), next);
  EXPECT_FALSE(page.problem());
  EXPECT_FALSE(page.capture());
  EXPECT_EQ(slurp(dir_ / "data" / "shortcuts.json"), R"({"new_tab":"ctrl-shift-super-n"})");
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Refusals: a key no file may hold, a data folder that is a file, no data folder.
  struct Row {
    const char* name;
    std::function<void()> setup;
    Shortcut keys;
    ErrorCode code;
  };
  const std::vector<Row> rows = {
      {"bad key", [] {}, {"K", true, false}, ErrorCode::invalid_input},
      {"folder is a file", [&] {
         std::ofstream(dir_ / "plain") << "x";
         core_->config.data_dir = dir_ / "plain" / "data";
       }, {"y", true, false}, ErrorCode::local_io},
      {"no data folder", [&] { core_->config.data_dir.clear(); }, {"y", true, false}, ErrorCode::invalid_input},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    r.setup();
    ShortcutMap refused = next;
    set_shortcut(refused, ShortcutAction::find, r.keys);
    page.change("find");
    start_shortcut_save(*ws_, *bridge_, refused, to_page);
    settle();
    EXPECT_EQ(ws_->shortcuts(), next);
    ASSERT_TRUE(page.problem());
    EXPECT_EQ(*page.problem(), error_text(i18n::Language::English, CodedError::core(r.code)));
    EXPECT_EQ(page.capture(), ShortcutAction::find);
    EXPECT_EQ(slurp(dir_ / "data" / "shortcuts.json"), R"({"new_tab":"ctrl-shift-super-n"})");
  }
}

TEST_F(ShortcutTasks, AWorkspaceGoneBeforeTheLoadRunsNothing) {
  write_file(R"({"find":"super-j"})");
  start_shortcut_load(*ws_, *bridge_);
  ws_.reset();
  // The task dies with the workspace; the runtime's answer finds no one (ASan checks the rest).
  auto t = bridge_->call([](std::shared_ptr<CoreState>, Cancel) -> asio::awaitable<Result<int>> { co_return 1; });
  bool done = false;
  t.async_result(asio::bind_executor(bridge::ui_executor(), [&](Result<int>) { done = true; }));
  EXPECT_TRUE(pump_until([&] { return done; }));
}

// The answer, or nothing for an error.
std::optional<bool> shown(const fs::path& data, bool skip = false) {
  auto r = bridge::show_setup_file(data, skip);
  return r ? std::optional(*r) : std::nullopt;
}

TEST(SetupMarker, DismissedOnceShownAgainWhenDeleted) {
  testsupport::TempDir dir("korvane-setup-marker");
  const auto data = dir / "a" / "data";
  EXPECT_EQ(shown(data), true);
  EXPECT_EQ(shown(data, /*skip=*/true), false);
  ASSERT_TRUE(bridge::dismiss_setup_file(data));
  ASSERT_TRUE(bridge::dismiss_setup_file(data));  // twice is fine
  EXPECT_EQ(fs::file_size(data / "setup-dismissed"), 0u);
  EXPECT_EQ(shown(data), false);
  fs::remove(data / "setup-dismissed");
  EXPECT_EQ(shown(data), true);
  // A data folder that is a file: neither call can tell, both say so.
  std::ofstream(dir / "plain") << "x";
  auto looked = bridge::show_setup_file(dir / "plain");
  ASSERT_FALSE(looked);
  EXPECT_EQ(looked.error().key, "core.local_io");
  auto made = bridge::dismiss_setup_file(dir / "plain" / "data");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().key, "core.local_io");
}

TEST(SetupMarker, AnExistingVaultIsNoFirstRun) {
  testsupport::TempDir dir("korvane-setup-vault");
  const auto data = dir / "data";
  // Not a vault: a folder whose name is no vault id, or a file of a vault's name.
  fs::create_directories(data / "vault" / "not-an-id");
  EXPECT_EQ(shown(data), true);
  const auto id = RecordId::make().to_string();
  std::ofstream(data / "vault" / id) << "x";
  EXPECT_EQ(shown(data), true);
  fs::remove(data / "vault" / id);
  fs::create_directories(data / "vault" / id);
  EXPECT_EQ(shown(data), false);
  // Dismissed before, with a vault since: no first run either way.
  ASSERT_TRUE(bridge::dismiss_setup_file(data));
  EXPECT_EQ(shown(data), false);
}

}  // namespace
}  // namespace korvane::desktop::workspace
