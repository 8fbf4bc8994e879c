// The settings frame over the workspace: the navigation rows, entering,
// switching and leaving, Escape, and the view each section loads.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <set>
#include <string>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/settings/keyboard_page.h"
#include "desktop/workspace/settings/settings_frame.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::settings {
namespace {
using testing::FakeClock;
using testing::FakeFocus;

// Members are destroyed in reverse order, so the frame goes before the workspace it was built on,
// and the workspace before the focus host whose address it was given. Keep that order when adding
// members.
struct Fixture {
  FakeFocus focus;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<SettingsFrame> frame;
  // The set stands for the page files that exist. The default has neither SyncPage.qml nor
  // ExportPage.qml, so rows 4 and 5 come out dimmed unless a test passes its own set.
  explicit Fixture(std::set<std::string> views = {"SettingsGeneral.qml", "SecurityPage.qml"},
                   i18n::Language lang = i18n::Language::English) {
    ws = std::make_unique<Workspace>(lang, std::make_unique<FakeClock>(), korvane::desktop::ui::workspace_pages);
    ws->set_focus_host(&focus);
    // The predicate copies the set, since the constructor's parameter is gone by the time the
    // frame asks again.
    frame = std::make_unique<SettingsFrame>(*ws, [views](std::string_view f) { return views.contains(std::string(f)); });
  }
  // Flattens one field of every row into strings, so booleans compare as "true" and "false". An
  // unknown field name gives empty strings rather than an error.
  std::vector<std::string> column(const char* field) const {
    std::vector<std::string> out;
    for (const auto& r : frame->rows()) out.push_back(r.toMap().value(field).toString().toStdString());
    return out;
  }
};

TEST(SettingsFrame, RowsInOrderWithTheCurrentOneMarked) {
  Fixture f;
  EXPECT_EQ(f.frame->section(), -1);
  EXPECT_EQ(f.column("id"), (std::vector<std::string>{"settings.nav.general", "settings.nav.terminal",
                                                      "settings.nav.keyboard", "settings.nav.security",
                                                      "settings.nav.sync_and_devices", "settings.nav.export_data"}));
  EXPECT_EQ(f.column("text"), (std::vector<std::string>{"General", "Terminal", "Keyboard", "Security",
                                                        "Sync and devices", "Export data"}));
  f.ws->open_settings(2);
  EXPECT_EQ(f.column("current"), (std::vector<std::string>{"false", "false", "true", "false", "false", "false"}));
  // The sync and export pages are not in this program: their rows are dimmed.
  EXPECT_EQ(f.column("live"), (std::vector<std::string>{"true", "true", "true", "true", "false", "false"}));
  // Only the two optional files are present here, yet rows 0 to 3 stay live: their state does not
  // depend on the file check, while rows 4 and 5 do.
  Fixture g({"SyncPage.qml", "ExportPage.qml"}, i18n::Language::German);
  EXPECT_EQ(g.column("live"), (std::vector<std::string>{"true", "true", "true", "true", "true", "true"}));
  EXPECT_EQ(g.column("text")[4], "Sync und Geräte");
  EXPECT_EQ(g.frame->close_text().toStdString(), "Zurück zur App");
}

TEST(SettingsFrame, ViewIsLoadedOnlyWhenItsFileExists) {
  Fixture f;
  QObject security_model;
  f.frame->set_page_model(SettingsSection::Security, &security_model);
  struct Row {
    int section;
    const char* view;
    QObject* model;
  };
  // Section 1 has no file in the set, so it opens with an empty view. Section 0 has a view but a
  // null model, because a model was set for Security alone.
  for (const Row& r : {Row{0, "SettingsGeneral.qml", nullptr}, Row{1, "", nullptr},
                       Row{3, "SecurityPage.qml", &security_model}}) {
    f.ws->open_settings(r.section);
    EXPECT_EQ(f.frame->view().toStdString(), r.view) << r.section;
    EXPECT_EQ(f.frame->page_model_q(), r.model) << r.section;
  }
  // A dimmed row takes no click; the page shown stays.
  f.frame->select(4);
  // SyncPage.qml is missing, so row 4 is refused and section 3 from the last pass of the loop
  // remains.
  EXPECT_EQ(f.frame->section(), 3);
  f.ws->close_settings();
  EXPECT_EQ(f.frame->view().toStdString(), "");
  EXPECT_EQ(f.frame->page_model_q(), nullptr);
}

TEST(SettingsFrame, OpeningResetsEachTimeAndTheSameRowChangesNothing) {
  Fixture f;
  // The spy starts before the first opening. Two calls to open_settings(0) give 2, and the later
  // total of 3 leaves room for one more signal across select(1) and select(0).
  QSignalSpy opened(f.ws.get(), &Workspace::settingsOpened);
  f.frame->error_line().set("stale");
  f.ws->open_settings(0);
  EXPECT_FALSE(f.frame->error_line().text());
  f.ws->open_settings(0);
  EXPECT_EQ(opened.count(), 2);
  EXPECT_EQ(f.focus.current, kRootFocus);
  f.frame->select(1);
  EXPECT_EQ(f.ws->page().toStdString(), "settings-1");
  // A marker no real focus change would write: if selecting the current row moved the focus again,
  // the marker would be overwritten.
  f.focus.current = "somewhere";
  const auto notified = f.ws->notify_count();
  f.frame->select(1);
  EXPECT_EQ(f.ws->notify_count(), notified);
  EXPECT_EQ(f.focus.current, "somewhere");
  // General through the navigation is the full opening again.
  f.frame->select(0);
  EXPECT_EQ(opened.count(), 3);
  // Out of range: nothing.
  f.frame->select(6);
  // With six rows, 6 is the first index past the end. -1 is also the value section() has while
  // closed, so passing it must not close the settings.
  f.frame->select(-1);
  EXPECT_EQ(f.frame->section(), 0);
}

TEST(SettingsFrame, LeavingDropsThePagesStateWhicheverWayItHappens) {
  struct Case {
    const char* name;
    std::function<void(Workspace&, SettingsFrame&)> leave;
    const char* focus;
  };
  // The focus expected afterwards depends on the destination: the back row, Escape and the tab
  // return to the terminal, the host list puts it in its search field.
  const std::vector<Case> cases = {
      {"back row", [](Workspace&, SettingsFrame& fr) { fr.close(); }, kTerminalFocus},
      {"escape", [](Workspace& w, SettingsFrame&) { EXPECT_TRUE(w.key_bubble(Qt::Key_Escape, 0)); }, kTerminalFocus},
      {"hosts", [](Workspace& w, SettingsFrame&) { w.show_hosts(); }, kHostSearch},
      {"tab", [](Workspace& w, SettingsFrame&) { w.activate_tab(0); }, kTerminalFocus},
  };
  for (const auto& c : cases) {
    Fixture f;
    // An active tab has to exist before the settings open, so that leaving them has a terminal to
    // return to.
    f.ws->add_tab("s0", "a");
    f.ws->activate_tab(0);
    f.ws->open_settings(2);
    KeyboardSettingsPage keyboard(*f.ws, {});
    keyboard.change("next_tab");
    // A text passed to saved() sets the problem and leaves the recording running, so both pieces
    // of state are present and the checks after leaving prove that each was dropped.
    keyboard.saved("taken");
    ASSERT_EQ(keyboard.capture(), ShortcutAction::next_tab);
    // Created after the opening, so it counts this departure alone. Exactly one signal is
    // expected, even where leaving also changes the page.
    QSignalSpy closed(f.ws.get(), &Workspace::settingsClosed);
    c.leave(*f.ws, *f.frame);
    EXPECT_EQ(closed.count(), 1) << c.name;
    EXPECT_FALSE(f.frame->shown()) << c.name;
    EXPECT_FALSE(keyboard.capture()) << c.name;
    EXPECT_FALSE(keyboard.problem()) << c.name;
    EXPECT_EQ(f.focus.current, c.focus) << c.name;
  }
}

TEST(SettingsFrame, EscapeBelongsToTheDialogThePageAndTheWaitFirst) {
  {
    Fixture f;
    f.ws->open_settings(3);
    ModalDialog d;
    d.title_key = "draft.title";
    f.ws->raise_dialog(std::move(d));
    EXPECT_TRUE(f.ws->key_bubble(Qt::Key_Escape, 0));
    EXPECT_FALSE(f.ws->dialog());
    EXPECT_EQ(f.frame->section(), 3);  // the dialog went, the page stays
  }
  {
    Fixture f;
    int asked = 0;
    // The hook returns true on its first call and false afterwards: the first Escape is consumed
    // by the page, the second falls through to the frame and closes the settings.
    f.ws->hooks().settings_escape = [&](Workspace&) { return ++asked == 1; };
    f.ws->open_settings(3);
    EXPECT_TRUE(f.ws->key_bubble(Qt::Key_Escape, 0));
    EXPECT_EQ(f.frame->section(), 3);  // the page closed its sub-form
    EXPECT_TRUE(f.ws->key_bubble(Qt::Key_Escape, 0));
    EXPECT_EQ(f.frame->section(), -1);
  }
  {
    Fixture f;
    f.ws->open_settings(1);
    f.ws->begin_wait();
    EXPECT_TRUE(f.ws->key_pressed(Qt::Key_Escape, 0, 0, {}));  // swallowed under the wait
    // The bubbling handler is called directly as well, because it must hold Escape back by itself
    // while a wait runs. It reports the key as taken, yet section 1 stays.
    EXPECT_TRUE(f.ws->key_bubble(Qt::Key_Escape, 0));
    EXPECT_EQ(f.frame->section(), 1);
    f.ws->end_wait();
  }
  {
    // Outside the settings Escape is not the frame's.
    Fixture f;
    EXPECT_FALSE(f.ws->key_bubble(Qt::Key_Escape, 0));
  }
}

}  // namespace
}  // namespace korvane::desktop::workspace::settings
