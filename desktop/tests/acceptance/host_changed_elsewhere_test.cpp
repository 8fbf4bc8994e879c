// A host edited on one computer while another device of the vault changes it:
// two homes share a vault through a folder, both programs run. The first
// opens the host's editor and types; the second renames the host and syncs;
// once the first has taken that change in (its own sync runs on its own),
// its save writes nothing and asks. "Keep editing" keeps the draft, "Reopen
// the host" shows the other device's values, and "Save my changes" saves the
// draft over them, which the other device then lists.
#include <filesystem>

#include "desktop/tests/acceptance/desk.h"
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/security_steps.h"
#include "desktop/tests/acceptance/sync_steps.h"

namespace korvane::acceptance {
namespace {

constexpr const char* kChanged = "This host has changed. Reopen the host to edit its current settings.";

// The names of the host list's rows, top to bottom.
std::vector<std::string> listed_names(const Look& l) {
  std::vector<std::string> out;
  for (const auto* i : l.starting("host-name-"))
    if (i->visible) out.push_back(i->text);
  return out;
}

// The entries of the home's live vault journal (a merge of the other
// device's change writes one).
std::size_t journal_entries(const Home& home) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& v : fs::directory_iterator(data_dir_of(home) / "vault", ec)) {
    if (!v.is_directory() || v.path().filename().string().find(".bak") != std::string::npos) continue;
    for (const auto& e : fs::directory_iterator(v.path() / "journal", ec))
      if (e.is_regular_file()) ++n;
  }
  return n;
}

// From wherever the program is to its host list showing `names`.
std::optional<Look> host_list_with(Program& p, const std::vector<std::string>& names) {
  auto at = p.wait([](const Look& l) {
    return (l.shown("close-settings") || l.shown("hosts")) && !l.shown("wait-layer") && !l.shown("lock-screen");
  }, "the settings or the workspace", 60s);
  if (!at) return std::nullopt;
  p.click(*at, at->shown("close-settings") ? "close-settings" : "hosts");
  return p.wait([&](const Look& l) { return l.shown("host-list-page") && listed_names(l) == names; },
                "the host list with the expected names", 60s);
}

// The list's only host opened in its editor, its name replaced by `name` (not saved).
std::optional<Look> edit_name(Program& p, const Look& list, const std::string& name) {
  const auto* edit = first_row_button(list, "edit-");
  if (!edit) return std::nullopt;
  p.click(*edit);
  auto editor = p.wait([](const Look& l) { return l.shown("host-name") && l.shown("save"); }, "the host's editor");
  if (!editor) return std::nullopt;
  p.click(*editor, "host-name");
  p.key("ctrl+a");
  p.type(name);
  return p.wait([&](const Look& l) { return l.text("host-name") == name; }, "the name typed");
}

// The program's Sync now on the settings' sync page, ended without an error.
bool sync_now(Program& p) {
  if (!open_settings_sync(p) || !click_on_page(p, "sync-now", "sync-settings")) return false;
  auto run = p.wait([](const Look& l) {
    return (l.text("sync-target-state").starts_with("Last synced") || !l.text("sync-error").empty()) &&
           !l.shown("wait-layer");
  }, "the run's outcome", 60s);
  return run && run->text("sync-error").empty();
}

// The other device renames the host, saves and syncs: its list then shows `to`.
bool rename_and_sync(Program& p, const std::string& from, const std::string& to) {
  auto list = host_list_with(p, {from});
  if (!list) return false;
  auto typed = edit_name(p, *list, to);
  if (!typed) return false;
  p.click(*typed, "save");
  if (!p.wait([&](const Look& l) { return l.shown("host-list-page") && listed_names(l) == std::vector{to}; },
              "saved under the new name"))
    return false;
  return sync_now(p);
}

class HostChangedElsewhere : public ::testing::Test {
protected:
  void SetUp() override { KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root"); }
};

TEST_F(HostChangedElsewhere, TheEditorsSaveAsksAndEachAnswerDoesWhatItSays) {
  ts::TempDir share("korvane-sync-share");
  auto home_a = std::make_shared<Home>(), home_b = std::make_shared<Home>();
  RemoteUser far;
  std::string phrase;
  ASSERT_TRUE(first_home_syncs(home_a, "changed-a-setup", share.path(), phrase));

  Program a(World::get(), "changed-a", {.home = home_a});
  {
    HostSteps steps{a, far};
    ASSERT_TRUE(steps.add_host("web", World::get().sshd().port(), false)) << a.report();
    ASSERT_TRUE(a.wait([](const Look& l) { return l.text("saved-hosts-title") == "web saved"; }, "saved")) << a.report();
    ASSERT_TRUE(sync_now(a)) << a.report();
  }
  Program b(World::get(), "changed-b", {.home = home_b});
  ASSERT_TRUE(open_settings_sync(b)) << b.report();
  ASSERT_TRUE(send_folder(b, share.path())) << b.report();
  ASSERT_TRUE(join_by_words(b, phrase)) << b.report();
  ASSERT_TRUE(b.wait([](const Look& l) { return l.text("sync-message") == "This device has joined your vault."; },
                     "joined", 90s))
      << b.report();

  // Round one: the first computer's editor is open on "web" while the other renames it.
  a.to_front();
  auto list = host_list_with(a, {"web"});
  ASSERT_TRUE(list) << a.report();
  ASSERT_TRUE(edit_name(a, *list, "web-mine")) << a.report();
  const auto before = journal_entries(*home_a);
  b.to_front();
  ASSERT_TRUE(rename_and_sync(b, "web", "web-b1")) << b.report();
  ASSERT_TRUE(ts::wait_until([&] { return journal_entries(*home_a) > before; }, 60s, 200ms))
      << "the first computer took the change in on its own";

  a.to_front();
  auto editing = a.wait([](const Look& l) { return l.shown("save-connect"); }, "the editor still open");
  ASSERT_TRUE(editing) << a.report();
  EXPECT_EQ(editing->text("host-name"), "web-mine");
  const auto at_save = journal_entries(*home_a);
  a.click(*editing, "save-connect");
  auto asked = a.wait([](const Look& l) { return l.shown("changed-elsewhere-dialog") && !l.shown("wait-layer"); },
                      "the question");
  ASSERT_TRUE(asked) << a.report();
  EXPECT_EQ(asked->text("changed-elsewhere-title"), kChanged);
  EXPECT_TRUE(asked->shown("changed-elsewhere-reopen"));
  a.screenshot("host-changed-elsewhere");
  // Nothing written and nothing dialled: no sign-in question, no tab.
  EXPECT_FALSE(asked->shown("prompt-dialog"));
  EXPECT_EQ(journal_entries(*home_a), at_save);

  a.click(*asked, "changed-elsewhere-keep");
  auto kept = a.wait([](const Look& l) { return !l.shown("changed-elsewhere-dialog"); }, "the question closed");
  ASSERT_TRUE(kept) << a.report();
  EXPECT_EQ(kept->text("host-name"), "web-mine");
  EXPECT_EQ(kept->text("host-message"), kChanged);

  a.click(*kept, "save");
  auto again = a.wait([](const Look& l) { return l.shown("changed-elsewhere-reopen"); }, "asked again");
  ASSERT_TRUE(again) << a.report();
  a.click(*again, "changed-elsewhere-reopen");
  auto reopened = a.wait([](const Look& l) { return !l.shown("changed-elsewhere-dialog") && l.text("host-name") == "web-b1"; },
                         "the other device's values in the editor");
  ASSERT_TRUE(reopened) << a.report();
  EXPECT_EQ(reopened->text("host-message"), "");
  a.click(*reopened, "cancel-edit");
  ASSERT_TRUE(a.wait([](const Look& l) { return l.shown("host-list-page") && listed_names(l) == std::vector<std::string>{"web-b1"}; },
                     "left unchanged, as the other device named it"))
      << a.report();

  // Round two: the draft saved over the other device's next change.
  auto list2 = host_list_with(a, {"web-b1"});
  ASSERT_TRUE(list2) << a.report();
  ASSERT_TRUE(edit_name(a, *list2, "web-a2")) << a.report();
  const auto before2 = journal_entries(*home_a);
  b.to_front();
  ASSERT_TRUE(rename_and_sync(b, "web-b1", "web-b2")) << b.report();
  ASSERT_TRUE(ts::wait_until([&] { return journal_entries(*home_a) > before2; }, 60s, 200ms));
  a.to_front();
  auto editing2 = a.wait([](const Look& l) { return l.shown("save") && l.text("host-name") == "web-a2"; }, "the draft");
  ASSERT_TRUE(editing2) << a.report();
  a.click(*editing2, "save");
  auto asked2 = a.wait([](const Look& l) { return l.shown("changed-elsewhere-save"); }, "the question");
  ASSERT_TRUE(asked2) << a.report();
  a.click(*asked2, "changed-elsewhere-save");
  auto saved = a.wait([](const Look& l) {
    return l.shown("host-list-page") && listed_names(l) == std::vector<std::string>{"web-a2"} && l.shown("saved-hosts-notice");
  }, "saved over it");
  ASSERT_TRUE(saved) << a.report();
  ASSERT_TRUE(sync_now(a)) << a.report();

  // The far side of the sync: the other device lists the draft's name.
  b.to_front();
  ASSERT_TRUE(sync_now(b)) << b.report();
  ASSERT_TRUE(host_list_with(b, {"web-a2"})) << b.report();
  EXPECT_EQ(a.qml_warnings(), "");
  EXPECT_EQ(b.qml_warnings(), "");
  EXPECT_EQ(b.quit(), 0);
  EXPECT_EQ(a.quit(), 0);
}

}  // namespace
}  // namespace korvane::acceptance
