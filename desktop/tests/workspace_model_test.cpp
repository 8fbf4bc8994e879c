// The workspace model without QML: navigation and the draft guard, the modal
// slot and its queues, the wait layer on a fake clock, activity and idle lock,
// the menu bar.
#include <gtest/gtest.h>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/menus/menu_items.h"
#include "desktop/workspace/frame/restored_tabs.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/menus/menu_bar.h"
#include "desktop/workspace/prompts/prompt_dialog.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace {
namespace {
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeFocus;

// Members are destroyed in reverse order, so ws goes before the focus host it was given a pointer
// to; keep focus declared above ws. The lock hook captures this, so a Fixture has to stay where it
// was built: moving one would leave the hook pointing at the old object.
struct Fixture {
  FakeClock* clock;
  FakeFocus focus;
  std::unique_ptr<Workspace> ws;
  int locks = 0;
  Fixture() {
    auto c = std::make_unique<FakeClock>();
    // The raw pointer is taken before the clock is moved into the workspace, because c is null
    // afterwards. It lets a test advance time, and it is valid for as long as ws holds the clock.
    clock = c.get();
    ws = std::make_unique<Workspace>(i18n::Language::English, std::move(c), korvane::desktop::ui::workspace_pages);
    ws->set_focus_host(&focus);
    // Stands in for the real lock step: it counts the call and sets the locked flag. Tests of the
    // draft guard read locks to tell a lock that ran from one that was held back.
    ws->hooks().lock_now = [this](Workspace& w) {
      ++locks;
      w.set_locked(true);
    };
  }
};

// A draft with unsaved changes, which is what makes the guard hold a move. It has no save
// callback; a test that answers the dialog with save has to set one.
DraftEditor changed_editor() {
  DraftEditor e;
  e.changed = true;
  return e;
}

// ---------------------------------------------------------------- wait layer

// The core hears whether the Sessions page is watched: in front, in the
// active window, with nothing to wait for; once per change.
TEST(WorkspaceWatching, TheSessionsPageInFrontOfTheActiveWindowIsWatched) {
  Fixture f;
  std::vector<bool> told;
  f.ws->hooks().watching = [&](Workspace&, bool on) { told.push_back(on); };
  f.ws->show_sessions();
  EXPECT_TRUE(told.empty()) << "an inactive window watches nothing";
  f.ws->set_window_active(true);
  // Repeating the same state must add nothing to told, which is why the next check expects a
  // single entry after two calls.
  f.ws->set_window_active(true);
  EXPECT_EQ(told, (std::vector<bool>{true}));
  // One wait is enough to end the watching, although no time passes and the layer never becomes
  // visible. The watching resumes at end_wait, without a settle_wait.
  f.ws->begin_wait();
  f.ws->end_wait();
  f.ws->open_host_page("01890a5d-ac96-774b-bcce-b302099a8057");
  f.ws->show_sessions();
  f.ws->set_window_active(false);
  f.ws->set_window_active(true);
  f.ws->show_keys();
  // Read in pairs after the first true: false and true for the wait, for the host page and the
  // return to Sessions, and for the window losing and regaining activity. The last false comes
  // from show_keys, which puts another page in front.
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false, true, false, true, false}));
}

TEST(WorkspaceWait, EmptyAt100BusyAfter200) {
  Fixture f;
  f.focus.current = "host-search";
  f.ws->begin_wait();
  EXPECT_TRUE(f.ws->wait_applies());  // input swallowed from the start
  // The steps add up: at 100 ms the layer swallows input but is invisible, and at 100 + 100 = 200
  // ms it is shown and takes the focus.
  f.clock->advance(100ms);
  EXPECT_FALSE(f.ws->wait_shown());
  EXPECT_EQ(f.focus.current, "host-search");  // the empty layer does not take focus
  f.clock->advance(100ms);
  EXPECT_TRUE(f.ws->wait_shown());
  EXPECT_EQ(f.focus.current, kWaitFocus);
  f.ws->end_wait();
  EXPECT_EQ(f.focus.current, "host-search");
  // Ending the wait already gave the focus back. Settling is the separate step after which the
  // layer is neither shown nor applied.
  f.ws->settle_wait();
  EXPECT_FALSE(f.ws->wait_shown());
  EXPECT_FALSE(f.ws->wait_applies());
}

TEST(WorkspaceWait, QuickWaitNeverShows) {
  Fixture f;
  f.ws->begin_wait();
  f.clock->advance(150ms);
  f.ws->end_wait();
  f.ws->settle_wait();
  EXPECT_FALSE(f.ws->wait_pending());
  // 150 ms is short of the 200 ms threshold, so the layer was never shown. Going on to 650 ms
  // proves that the ended wait left no timer behind that could still bring it up.
  f.clock->advance(500ms);
  EXPECT_FALSE(f.ws->wait_shown());
}

TEST(WorkspaceWait, OverlappingWaitsCountTwoOneZero) {
  Fixture f;
  f.focus.current = "x";
  f.ws->begin_wait();
  f.ws->begin_wait();
  f.clock->advance(250ms);
  EXPECT_EQ(f.ws->wait_count(), 2u);
  f.ws->end_wait();
  // Settling with one wait still open must not take the layer down. The count goes 2, 1, 0, and
  // the layer and its focus go with the last step.
  f.ws->settle_wait();
  EXPECT_EQ(f.ws->wait_count(), 1u);
  EXPECT_TRUE(f.ws->wait_shown());
  EXPECT_EQ(f.focus.current, kWaitFocus);
  f.ws->end_wait();
  f.ws->settle_wait();
  EXPECT_EQ(f.ws->wait_count(), 0u);
  EXPECT_FALSE(f.ws->wait_shown());
  // The focus to restore is the one from before the first wait. Had the second begin_wait or the
  // shown layer overwritten it, "x" would be lost here.
  EXPECT_EQ(f.focus.current, "x");
}

TEST(WorkspaceWait, LingeringLayerShowsAtOnce) {
  Fixture f;
  f.ws->begin_wait();
  f.clock->advance(300ms);
  f.ws->end_wait();  // lingering: not settled yet
  // This wait begins before settle_wait, while the old layer is still up. It takes that layer over
  // with no new 200 ms delay, so the screen does not flicker between two waits in a row.
  f.ws->begin_wait();
  EXPECT_TRUE(f.ws->wait_shown());
  EXPECT_EQ(f.focus.current, kWaitFocus);
}

TEST(WorkspaceWait, PaletteFocusComesBack) {
  Fixture f;
  f.focus.current = "terminal-view";
  // The second argument names where the focus goes once the palette is gone. The wait starts while
  // the palette's input has the focus, yet end_wait returns to this id and not to the input.
  f.ws->set_palette_open(true, "terminal-view");
  f.focus.current = "palette-input";
  f.ws->begin_wait();
  f.clock->advance(300ms);
  f.ws->end_wait();
  EXPECT_EQ(f.focus.current, "terminal-view");
}

TEST(WorkspaceWait, DialogOverShownLayerTakesAndGivesFocus) {
  Fixture f;
  f.focus.current = "x";
  f.ws->begin_wait();
  f.clock->advance(300ms);
  ModalDialog d;
  f.ws->raise_dialog(std::move(d));
  EXPECT_TRUE(f.ws->backdrop_shown());
  EXPECT_FALSE(f.ws->wait_applies());
  EXPECT_EQ(f.focus.current, kDialogFocus);
  // Focus unwinds in layers: x, then the wait, then the dialog. The wait is still open when the
  // dialog goes, so the focus falls back to the wait layer first and reaches "x" only at end_wait.
  f.ws->dismiss_dialog();
  EXPECT_EQ(f.focus.current, kWaitFocus);
  f.ws->end_wait();
  EXPECT_EQ(f.focus.current, "x");
}

TEST(WorkspaceWaitDeathTest, EndWithoutBeginIsAProgrammingError) {
  Fixture f;
  // In a debug build the statement runs in a child process that is expected to die with this
  // message. With NDEBUG it runs in place and must survive, so the count is checked afterwards: an
  // unmatched end has to leave it at 0 and not wrap below zero.
  EXPECT_DEBUG_DEATH(f.ws->end_wait(), "end_wait without a matching begin_wait");
#ifdef NDEBUG
  EXPECT_EQ(f.ws->wait_count(), 0u);
#endif
}

// Which layer covers what, from the root view's rules.
TEST(WorkspaceWait, CoverTable) {
  // Each setup runs after one begin_wait, so a wait is open in every row. backdrop and wait are
  // the expected answers of backdrop_shown and wait_applies. No row has both: either the dialog's
  // backdrop covers the window, or the wait layer does, or neither does because a lock, erase or
  // export page is in front.
  struct Row {
    const char* name;
    std::function<void(Workspace&)> setup;
    bool backdrop, wait;
  };
  const std::vector<Row> rows = {
      {"plain wait", [](Workspace&) {}, false, true},
      {"locked", [](Workspace& w) { w.set_locked(true); }, false, false},
      {"erase", [](Workspace& w) { w.set_erase(true, false); }, false, false},
      {"export confirmation", [](Workspace& w) { w.set_export_page(true, true); }, false, false},
      {"dialog", [](Workspace& w) { w.raise_dialog({}); }, true, false},
      {"dialog on host page",
       [](Workspace& w) {
         // An ordinary dialog raised on a host page gets no backdrop and leaves the wait layer in
         // force, unlike the same dialog on the plain workspace in the row above.
         w.open_host_page("h");
         w.raise_dialog({});
       },
       false, true},
      {"busy dialog on host page",
       [](Workspace& w) {
         w.open_host_page("h");
         ModalDialog d;
         // Being busy flips both answers for a host page's dialog: it now gets the backdrop, and
         // the wait layer no longer applies.
         d.busy = 1;
         w.raise_dialog(std::move(d));
       },
       true, false},
      {"dialog over lock screen",
       [](Workspace& w) {
         w.set_locked(true);
         w.raise_dialog({});
       },
       true, false},
  };
  for (auto& r : rows) {
    Fixture f;
    f.ws->begin_wait();
    r.setup(*f.ws);
    EXPECT_EQ(f.ws->backdrop_shown(), r.backdrop) << r.name;
    EXPECT_EQ(f.ws->wait_applies(), r.wait) << r.name;
    // A click during a wait is counted, then swallowed only where the layer applies.
    auto before = f.ws->last_input_at();
    // Without this step the fake clock would stand still and the new input time could not be
    // greater than the old one. The time must move on even in rows where the layer swallows the
    // click.
    f.clock->advance(1s);
    EXPECT_EQ(f.ws->input_event(), r.wait) << r.name;
    EXPECT_GT(f.ws->last_input_at(), before) << r.name;
  }
}

// ---------------------------------------------------------------- activity, lock

// The timed and screen locks are tested with the lock step (vault_lock_test).

// ---------------------------------------------------------------- navigation

// (draft, dialog, wait, menu) x move: the move is made, held in the draft dialog, or ignored.
TEST(WorkspaceNavigation, GuardTable) {
  enum Outcome { moved, held, ignored };
  struct Row {
    bool draft, dialog, wait, menu;
    Outcome out;
  };
  // An open dialog or a running wait outranks the draft: with either one the move is ignored and
  // no question is asked. A draft alone holds the move. An open menu never changes the outcome;
  // moved and held both close it.
  const std::vector<Row> rows = {
      {false, false, false, false, moved}, {false, false, false, true, moved}, {true, false, false, false, held},
      {true, false, false, true, held},    {true, true, false, false, ignored}, {true, false, true, false, ignored},
      {true, true, true, true, ignored},
  };
  const std::vector<std::pair<const char*, std::function<void(Workspace&)>>> moves = {
      {"activate tab", [](Workspace& w) { w.activate_tab(1); }},
      {"show hosts", [](Workspace& w) { w.show_hosts(); }},
      {"settings", [](Workspace& w) { w.open_settings(2); }},
      {"lock", [](Workspace& w) { w.lock_with_draft_guard(); }},
  };
  for (auto& r : rows) {
    for (auto& [name, move] : moves) {
      Fixture f;
      f.ws->set_vault_open(true);
      f.ws->add_tab("s0", "a");
      f.ws->add_tab("s1", "b");
      f.ws->activate_tab(0);
      f.ws->open_settings(0);
      // The draft, dialog and wait are put in place after the tabs and the settings page are set
      // up. Set earlier, they would hold or swallow the setup's own moves.
      if (r.draft) f.ws->snippet_editor() = changed_editor();
      if (r.dialog) f.ws->raise_dialog({});
      if (r.wait) f.ws->begin_wait();
      if (r.menu) f.ws->menu_bar().toggle();
      const auto section = f.ws->settings_section();
      move(*f.ws);
      const std::string label = std::string(name) + " draft=" + std::to_string(r.draft) + " dialog=" +
                                std::to_string(r.dialog) + " wait=" + std::to_string(r.wait);
      if (r.out == moved) {
        // The moves leave different traces, so any one of them counts: a changed section for
        // leaving settings, section 2 for the settings move, or one lock counted by the fixture's
        // hook.
        EXPECT_TRUE(f.ws->settings_section() != section || f.locks == 1 || f.ws->settings_section() == 2) << label;
        EXPECT_FALSE(f.ws->menu_open()) << label;
      } else if (r.out == held) {
        ASSERT_TRUE(f.ws->dialog()) << label;
        EXPECT_EQ(f.ws->dialog()->kind, DialogKind::UnsavedDraft) << label;
        EXPECT_EQ(f.ws->settings_section(), section) << label;
        EXPECT_FALSE(f.ws->menu_open()) << label;
        EXPECT_EQ(f.locks, 0) << label;
      } else {
        EXPECT_EQ(f.ws->settings_section(), section) << label;
        EXPECT_EQ(f.locks, 0) << label;
        // An ignored move must not replace the dialog already in the slot with the draft question.
        // With a wait and no dialog, the slot has to stay empty.
        if (r.dialog) EXPECT_NE(f.ws->dialog()->kind, DialogKind::UnsavedDraft) << label;
        else EXPECT_FALSE(f.ws->dialog()) << label;
      }
    }
  }
}

TEST(WorkspaceNavigation, DraftAnswers) {
  // Keep editing drops the move; discard runs it; save hands it to the editor's save.
  for (int choice : {0, 2, 3}) {
    Fixture f;
    f.ws->add_tab("s0", "a");
    int saves = 0;
    auto ed = changed_editor();
    // The held move arrives as the continuation c, and the editor decides when to run it. The
    // draft is reset first, so the move finds no changed editor left. c may be empty, hence the
    // check.
    ed.save = [&](Workspace& w, Continuation c) {
      ++saves;
      w.group_editor().reset();
      if (c) c(w);
    };
    f.ws->group_editor() = ed;
    f.focus.current = "group-name";
    f.ws->activate_tab(0);
    ASSERT_TRUE(f.ws->dialog());
    f.ws->answer_draft_dialog(choice);
    EXPECT_FALSE(f.ws->dialog());
    EXPECT_EQ(saves, choice == 2 ? 1 : 0);
    // add_tab does not activate the tab, so an active tab proves that the held move ran. That is
    // so for 2 (save) and 3 (discard), but not for 0 (keep editing).
    EXPECT_EQ(f.ws->active_tab().has_value(), choice != 0) << choice;
    if (choice == 0) EXPECT_EQ(f.focus.current, "group-name");
  }
}

TEST(WorkspaceNavigation, HeldTabMoveFindsTheTabByKey) {
  Fixture f;
  f.ws->add_tab("s0", "a");
  f.ws->add_tab("s1", "b");
  f.ws->add_tab("s2", "c");
  f.ws->tunnel_editor() = changed_editor();
  f.ws->activate_tab(2);
  // The key is read before the close shifts the list. Once "a" is gone only indexes 0 and 1 exist,
  // so a held move that had remembered index 2 would point past the end, while the key still finds
  // "c".
  const auto key = f.ws->tabs()[2].tab_key;
  f.ws->close_tab(f.ws->tabs()[0].tab_key);  // tab "c" moves to index 1
  f.ws->answer_draft_dialog(3);
  ASSERT_TRUE(f.ws->active_tab());
  EXPECT_EQ(f.ws->tabs()[*f.ws->active_tab()].tab_key, key);

  // Closed meanwhile: nothing happens.
  Fixture g;
  g.ws->add_tab("s0", "a");
  g.ws->add_tab("s1", "b");
  g.ws->tunnel_editor() = changed_editor();
  g.ws->activate_tab(1);
  g.ws->close_tab(g.ws->tabs()[1].tab_key);
  g.ws->answer_draft_dialog(3);
  EXPECT_FALSE(g.ws->active_tab());
}

TEST(WorkspaceNavigation, OutOfRangeTabDoesNothing) {
  Fixture f;
  f.ws->add_tab("s0", "a");
  // With one tab, 0 is the single valid index. 1 is the first past the end, and -1 checks that a
  // negative index is refused and not turned into a huge unsigned one.
  f.ws->activate_tab(1);
  f.ws->activate_tab(-1);
  EXPECT_FALSE(f.ws->active_tab());
}

TEST(WorkspaceNavigation, NewKeyFormHasNoSaveAndDiscardRunsTheMove) {
  Fixture f;
  f.ws->add_tab("s0", "a");
  f.ws->new_key_form() = changed_editor();
  f.ws->activate_tab(0);
  ASSERT_TRUE(f.ws->dialog());
  f.ws->answer_draft_dialog(2);  // no editor to save: the move is dropped
  EXPECT_FALSE(f.ws->active_tab());
  // The save answer dropped the move but kept the form and its changes, so the same move is held a
  // second time and needs its own answer.
  f.ws->activate_tab(0);
  f.ws->answer_draft_dialog(3);
  EXPECT_FALSE(f.ws->new_key_form());
  EXPECT_EQ(f.ws->active_tab(), std::optional<std::size_t>(0));
}

TEST(WorkspaceNavigation, HostPageParksItsDialog) {
  Fixture f;
  f.ws->open_host_page("h1");
  ModalDialog d;
  d.title_key = "dialog.delete_host.title";
  f.ws->raise_dialog(std::move(d));
  // A dialog on a host page does not block leaving it, whereas one raised over settings makes the
  // same move a no-op. The dialog leaves the slot with its page and returns when the page with the
  // same id is opened again.
  f.ws->show_hosts();
  EXPECT_FALSE(f.ws->dialog());
  f.ws->open_host_page("h1");
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->title_key, "dialog.delete_host.title");
}

TEST(WorkspaceNavigation, LockBringsAChangedParkedEditorForward) {
  Fixture f;
  f.ws->set_vault_open(true);
  f.ws->open_host_page("h1");
  f.ws->host_editor() = changed_editor();
  // A changed editor would make show_hosts stop at the draft question. Marked clean, it lets the
  // page be parked, and the changed draft is then planted directly in the parked page.
  f.ws->host_editor()->changed = false;  // parked clean first
  f.ws->show_hosts();
  f.ws->host_pages()[0].parked_editor = changed_editor();
  // No visible page has a changed draft now, so the guard must also look through the parked pages.
  // It reopens "h1" so that the user sees which draft the question is about, and the lock hook
  // stays uncalled.
  f.ws->lock_with_draft_guard();
  EXPECT_EQ(f.locks, 0);
  EXPECT_EQ(f.ws->current_host_page(), std::optional<std::string>("h1"));
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->kind, DialogKind::UnsavedDraft);
}

TEST(WorkspaceNavigation, HostEditorReturnsToItsTab) {
  Fixture f;
  f.ws->add_tab("s0", "a");
  f.ws->add_tab("s1", "b");
  DraftEditor e;
  // The string is the session id given to add_tab, not an index. No tab was active before, so
  // index 1 can only come from this return target.
  e.return_to = {ReturnTo::tab, "s1"};
  f.ws->host_editor() = e;
  f.ws->close_host_editor();
  EXPECT_EQ(f.ws->active_tab(), std::optional<std::size_t>(1));
}

// A page in front of the active tab keeps the keys from its terminal (a tmux
// pane behind it asks for them on each change); once the page goes, the
// terminal may take them again.
TEST(WorkspaceNavigation, APageInFrontOfTheActiveTabKeepsTheKeysFromItsTerminal) {
  struct Row {
    const char* page;
    std::function<void(Workspace&)> open, close;
  };
  const std::vector<Row> rows = {
      {"settings", [](Workspace& w) { w.open_settings(1); }, [](Workspace& w) { w.close_settings(); }},
      {"import review", [](Workspace& w) { w.set_import_page(true); }, [](Workspace& w) { w.set_import_page(false); }},
      {"host editor",
       [](Workspace& w) {
         // Setting host_editor is enough to put the editor in front. The return target leads back
         // to the tab that was active, so this row can share the checks after close with the other
         // two.
         DraftEditor e;
         e.return_to = {ReturnTo::tab, "s0"};
         w.host_editor() = e;
       },
       [](Workspace& w) { w.close_host_editor(); }},
  };
  for (const auto& r : rows) {
    Fixture f;
    f.ws->set_vault_open(true);
    f.ws->add_tab("s0", "a");
    f.ws->activate_tab(0);
    ASSERT_TRUE(f.ws->terminal_may_take_keys()) << r.page;
    r.open(*f.ws);
    EXPECT_FALSE(f.ws->terminal_may_take_keys()) << r.page;
    r.close(*f.ws);
    EXPECT_EQ(f.ws->active_tab(), std::optional<std::size_t>(0)) << r.page;
    EXPECT_TRUE(f.ws->terminal_may_take_keys()) << r.page;
  }
}

// ---------------------------------------------------------------- dialogs

ModalDialog prompt(std::string session, std::shared_ptr<bool> live, std::string title = "p") {
  ModalDialog d;
  d.kind = DialogKind::Prompt;
  d.session_id = std::move(session);
  d.title_key = std::move(title);
  d.live = [live] { return *live; };
  return d;
}

// Forcing a dialog into the slot, by what the slot holds.
TEST(WorkspaceDialogs, SlotAndQueueForPromptsOfTwoSessions) {
  auto live_a = std::make_shared<bool>(true);
  struct Row {
    const char* name;
    std::string incoming_session;
    DialogKind incoming = DialogKind::Ordinary;
    bool slot_live = true;
    bool requeued;
  };
  const std::vector<Row> rows = {
      {"other session's dialog", "B", DialogKind::Ordinary, true, true},
      {"other session's prompt", "B", DialogKind::Prompt, true, true},
      {"workspace dialog", "", DialogKind::Ordinary, true, true},
      {"same session's dialog", "A", DialogKind::Ordinary, true, false},
      {"same session's prompt", "A", DialogKind::Prompt, true, false},
      {"expired prompt of another", "B", DialogKind::Ordinary, false, false},
  };
  for (auto& r : rows) {
    Fixture f;
    f.ws->add_tab("A", "a");
    f.ws->add_tab("B", "b");
    auto live = std::make_shared<bool>(true);
    // The prompt goes in while it is live and may expire afterwards. The incoming dialog takes the
    // slot in every row; what differs is whether the old prompt is kept. It returns to its own
    // tab's queue when it is live and the newcomer belongs to another session or to none. A
    // newcomer of the same session, or an expired prompt, leaves the queue empty.
    f.ws->raise_dialog(prompt("A", live, "first"));
    *live = r.slot_live;
    ModalDialog in;
    in.kind = r.incoming;
    in.session_id = r.incoming_session;
    in.title_key = "second";
    f.ws->raise_dialog(std::move(in));
    EXPECT_EQ(f.ws->dialog()->title_key, "second") << r.name;
    EXPECT_EQ(f.ws->tabs()[0].dialogs.size(), r.requeued ? 1u : 0u) << r.name;
    if (!r.requeued) continue;
    // Session A's tab shows its prompt again once the slot frees.
    f.ws->activate_tab(0);
    f.ws->dismiss_dialog();
    ASSERT_TRUE(f.ws->dialog()) << r.name;
    EXPECT_EQ(f.ws->dialog()->title_key, "first") << r.name;
  }
}

TEST(WorkspaceDialogs, ReplacedVaultDialogRunsItsCancelPath) {
  Fixture f;
  int cancelled = 0;
  ModalDialog v;
  v.kind = DialogKind::UnlockVault;
  v.on_cancel = [&] { ++cancelled; };
  f.ws->raise_dialog(std::move(v));
  f.ws->raise_dialog({});
  // Being pushed out of the slot counts as a cancel, so whoever waits on the vault dialog gets an
  // answer. Dismissing the dialog that replaced it must not run the callback again.
  EXPECT_EQ(cancelled, 1);
  f.ws->dismiss_dialog();
  EXPECT_EQ(cancelled, 1);
}

// A page's question with a confirm button: confirming runs its action once,
// with the slot already free (the action may raise the next dialog);
// cancelling runs nothing.
TEST(WorkspaceDialogs, ConfirmRunsItsActionOnceCancelNever) {
  Fixture f;
  int confirmed = 0;
  bool slot_free = false;
  auto ask = [&] {
    ModalDialog d;
    d.title = "Delete?";
    d.confirm_key = "action.delete";
    d.on_confirm = [&](Workspace& w) {
      ++confirmed;
      // Looking at the slot from inside the action shows the order: the dialog is removed first
      // and the action runs second. The other way round, a dialog raised by the action would be
      // removed with the old one.
      slot_free = !w.dialog();
    };
    f.ws->raise_dialog(std::move(d));
  };
  ask();
  EXPECT_EQ(f.ws->dialog_kind(), "confirm");
  EXPECT_EQ(f.ws->dialog_confirm(), "action.delete");
  f.ws->submit_dialog(int(DialogRole::cancel));
  EXPECT_FALSE(f.ws->dialog());
  EXPECT_EQ(confirmed, 0);
  ask();
  f.ws->submit_dialog(int(DialogRole::confirm));
  EXPECT_EQ(confirmed, 1);
  EXPECT_TRUE(slot_free);
  EXPECT_FALSE(f.ws->dialog());
  f.ws->submit_dialog(int(DialogRole::confirm));  // nothing left in the slot
  EXPECT_EQ(confirmed, 1);
  // A dialog without an action keeps its kind and its single button.
  f.ws->raise_dialog({});
  EXPECT_EQ(f.ws->dialog_kind(), "dialog");
}

TEST(WorkspaceDialogs, WaitingDialogsWaitForTheLastWait) {
  Fixture f;
  f.ws->add_tab("A", "a");
  f.ws->activate_tab(0);
  auto live = std::make_shared<bool>(true);
  f.ws->begin_wait();
  f.ws->begin_wait();
  // true means that the question was accepted, not that it is on screen: it sits in a queue while
  // a wait is open. With two waits, show_dialog after the first end_wait still shows nothing.
  EXPECT_TRUE(f.ws->offer_prompt(prompt("A", live), true));
  EXPECT_FALSE(f.ws->dialog());
  f.ws->end_wait();
  f.ws->show_dialog();
  EXPECT_FALSE(f.ws->dialog());
  f.ws->end_wait();
  f.ws->show_dialog();
  EXPECT_TRUE(f.ws->dialog());
}

// The running action's own question (no session asks it: a key file's
// passphrase, a device's PIN) is what its wait waits for: it comes over the
// layer at once, and the layer is back when it is answered.
TEST(WorkspaceDialogs, AnActionsOwnQuestionComesOverItsWait) {
  Fixture f;
  f.ws->add_tab("A", "a");
  f.ws->activate_tab(0);
  auto live = std::make_shared<bool>(true);
  f.ws->begin_wait();
  EXPECT_TRUE(f.ws->wait_applies());
  // With no session the prompt goes straight into the slot, although a wait is open and nobody
  // calls show_dialog. If it were queued like a session's question, the action would wait for an
  // answer that could not be given.
  EXPECT_TRUE(f.ws->offer_prompt(prompt("", live, "passphrase"), true));
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->title_key, "passphrase");
  EXPECT_FALSE(f.ws->wait_applies()) << "the question covers the layer";
  // A session's question asked meanwhile waits for both.
  EXPECT_TRUE(f.ws->offer_prompt(prompt("a", live, "session's"), true));
  f.ws->dismiss_dialog();
  EXPECT_FALSE(f.ws->dialog());
  EXPECT_TRUE(f.ws->wait_applies());
  f.ws->end_wait();
  f.ws->show_dialog();
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->title_key, "session's");
}

// While the vault opens, the pages come up under the lock screen: the page is
// the main one, yet the workspace stays locked (a session's question waits)
// until the unlock ends, or goes back to the lock when the open fails.
TEST(WorkspaceDialogs, OpeningShowsThePagesUnderTheLockAndKeepsEverythingElseLocked) {
  Fixture f;
  f.ws->set_opening(true);  // not locked: nothing to open
  EXPECT_FALSE(f.ws->opening());
  f.ws->add_tab("A", "a");
  f.ws->activate_tab(0);
  f.ws->set_locked(true);
  auto live = std::make_shared<bool>(true);
  EXPECT_TRUE(f.ws->offer_prompt(prompt("A", live), true));
  EXPECT_EQ(f.ws->page(), "lock");

  f.ws->set_opening(true);
  EXPECT_TRUE(f.ws->opening());
  EXPECT_TRUE(f.ws->locked());
  EXPECT_EQ(f.ws->page(), "main");
  // Even a direct request to show the queue is refused here: the page reads "main", but locked()
  // still holds, and that decides.
  f.ws->show_dialog();
  EXPECT_FALSE(f.ws->dialog());  // the question waits under the lock screen

  f.ws->set_opening(false);  // the open failed
  EXPECT_EQ(f.ws->page(), "lock");
  f.ws->set_opening(true);
  // Unlocking ends the opening state and also brings up the queued question by itself, with no
  // show_dialog call. Locking again must clear the opening state too, so it cannot outlast the
  // lock.
  f.ws->set_locked(false);  // the rows are in
  EXPECT_FALSE(f.ws->opening());
  EXPECT_EQ(f.ws->page(), "main");
  ASSERT_TRUE(f.ws->dialog());  // and the question shows
  f.ws->set_locked(true);
  EXPECT_FALSE(f.ws->opening());
  EXPECT_EQ(f.ws->page(), "lock");
}

TEST(WorkspaceDialogs, ExpiredPromptsAreNeverShown) {
  Fixture f;
  f.ws->add_tab("A", "a");
  f.ws->activate_tab(0);
  auto dead = std::make_shared<bool>(true);
  auto live = std::make_shared<bool>(true);
  // This dialog keeps the slot busy so that both prompts are queued. "stale" is still live when
  // offered, since a dead prompt would be refused at once, and expires in the queue. Liveness is
  // therefore checked again when the slot frees, and "fresh" is shown.
  f.ws->raise_dialog({});
  f.ws->offer_prompt(prompt("A", dead, "stale"), true);
  f.ws->offer_prompt(prompt("A", live, "fresh"), true);
  *dead = false;
  f.ws->dismiss_dialog();
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->title_key, "fresh");
  // An open prompt that expires closes by itself.
  *live = false;
  f.ws->drop_expired_prompts();
  EXPECT_FALSE(f.ws->dialog());
  // A withdrawn question is refused before it is shown.
  EXPECT_FALSE(f.ws->offer_prompt(prompt("A", dead), true));
}

TEST(WorkspaceDialogs, UpdateQueueOrder) {
  Fixture f;
  f.ws->queue_update_dialog(UpdateEntry::SupportEnded);
  f.ws->queue_update_dialog(UpdateEntry::Update);
  f.ws->queue_update_dialog(UpdateEntry::Ask);
  f.ws->queue_update_dialog(UpdateEntry::Update);
  // The order is fixed by kind and not by arrival, and a repeated entry is dropped: four calls
  // leave three entries. Ask is first, so show_dialog raises the UpdateAsk dialog.
  EXPECT_EQ(f.ws->update_dialogs(),
            (std::deque<UpdateEntry>{UpdateEntry::Ask, UpdateEntry::Update, UpdateEntry::SupportEnded}));
  f.ws->show_dialog();
  ASSERT_TRUE(f.ws->dialog());
  EXPECT_EQ(f.ws->dialog()->kind, DialogKind::UpdateAsk);
  EXPECT_EQ(f.focus.current, kDialogFocus);
}

// ---------------------------------------------------------------- menu bar

TEST(WorkspaceMenu, BarWithoutTabAndKeys) {
  Fixture f;
  EXPECT_EQ(f.ws->menu_bar().visible_menus(), (std::vector<std::uint8_t>{0, 2, 4}));
  f.focus.current = "host-search";
  f.ws->menu_bar().toggle();
  EXPECT_TRUE(f.ws->menu_open());
  EXPECT_EQ(f.focus.current, "keyboard.action.new_local");  // item position 1
  // Without a tab menus 1 and 3 are hidden, so the arrow keys step through 0, 2 and 4: right goes
  // from 0 to 2, and left goes from 2 to 0 and then round to 4.
  EXPECT_TRUE(f.ws->menu_bar().key("right", false, false, false, false));
  EXPECT_EQ(f.ws->menu_bar().open_menu_index(), 2);
  EXPECT_TRUE(f.ws->menu_bar().key("left", false, false, false, false));
  EXPECT_TRUE(f.ws->menu_bar().key("left", false, false, false, false));
  EXPECT_EQ(f.ws->menu_bar().open_menu_index(), 4);  // wraps past File to Help
  EXPECT_TRUE(f.ws->menu_bar().key("up", false, false, false, false));
  EXPECT_EQ(f.focus.current, "menu.help.about");  // wraps to the last
  EXPECT_TRUE(f.ws->menu_bar().key("tab", false, false, false, false));
  EXPECT_EQ(f.focus.current, "keyboard.caption");
  EXPECT_FALSE(f.ws->menu_bar().key("down", true, false, false, false));  // Ctrl held: not ours
  f.ws->menu_bar().open_menu(0, 99);
  EXPECT_EQ(f.focus.current, "menu.file.quit");  // past the end: the last
  f.ws->menu_bar().toggle();
  EXPECT_FALSE(f.ws->menu_open());
  // The focus from before the bar opened survives the moves between menus and the direct open_menu
  // call, and closing the bar returns to it.
  EXPECT_EQ(f.focus.current, "host-search");
}

TEST(WorkspaceMenu, SeparatorsShortcutsAndTexts) {
  EXPECT_TRUE(menu_item_has_separator(MenuItem::new_host));
  EXPECT_TRUE(menu_item_has_separator(MenuItem::quit));
  EXPECT_TRUE(menu_item_has_separator(MenuItem::licenses));
  ShortcutMap m;
  const auto en = i18n::Language::English;
  EXPECT_EQ(menu_item_shortcut(MenuItem::copy, m, en), "Ctrl Shift C");
  EXPECT_EQ(menu_item_shortcut(MenuItem::full_screen, m, en), "F11");
  EXPECT_EQ(menu_item_shortcut(MenuItem::quit, m, en), "Ctrl Shift Q");
  // The map was empty until now, so the texts above are the defaults. An entry replaces the
  // default for its action completely: Ctrl and Shift are gone, and the last flag shows as the
  // super key.
  set_shortcut(m, ShortcutAction::copy, {"home", false, true});
  EXPECT_EQ(menu_item_shortcut(MenuItem::copy, m, en), i18n::tr(en, "keyboard.key.super") + " Home");
  EXPECT_EQ(menu_item_shortcut(MenuItem::lock, m, en), "");
  EXPECT_EQ(login_route_text(en, {"a", "b", "c"}, 0),
            std::optional<std::string>("Step 1 of 3: a \u2192 b \u2192 c"));
  // The index counts from 0 and the text from 1, so index 0 of three names reads "Step 1 of 3".
  // Index 1 of a single name is past the end and gives no text.
  EXPECT_EQ(login_route_text(en, {"a"}, 1), std::nullopt);
  // Names from servers are shown safely.
  EXPECT_EQ(login_route_text(en, {"a\x1b"}, 0), std::optional<std::string>("Step 1 of 1: a\\u{1b}"));
  EXPECT_EQ(i18n::plural(en, "security.known_hosts.added", 1), "1 key added");
  EXPECT_EQ(i18n::plural(en, "security.known_hosts.added", 0), "0 keys added");
}

TEST(WorkspaceMenu, CopyWithoutTabDoesNothingAndClosesTheBar) {
  Fixture f;
  f.ws->menu_bar().toggle();
  f.ws->menu_bar().click_item(int(MenuItem::copy));
  EXPECT_FALSE(f.ws->menu_open());
}

// ---------------------------------------------------------------- persistence

TEST(WorkspacePersistence, SavesOnlyChangedPictures) {
  Fixture f;
  std::vector<LayoutPicture> saved;
  f.ws->hooks().save_layout = [&](Workspace&, const LayoutPicture& p) { saved.push_back(p); };
  f.ws->notify();
  f.ws->notify();
  EXPECT_EQ(saved.size(), 1u);
  f.ws->add_tab("s0", "a");
  EXPECT_EQ(saved.size(), 2u);
  // Writing to the entry directly saves nothing; the next notify compares the pictures and finds
  // the difference. The count goes 1 for the first notify, 2 for add_tab, which saves without a
  // notify from the test, and 3 for the new title, with each repeat adding none.
  f.ws->tabs()[0].entry.title = "renamed";
  f.ws->notify();
  f.ws->notify();
  EXPECT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved.back().tabs[0].title, "renamed");
  int quits = 0;
  f.ws->hooks().quit = [&](Workspace&) { ++quits; };
  f.ws->quit();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(saved.size(), 3u);  // unchanged at quit: not saved again
  // The saved record keeps the tab a local shell.
  const auto file = saved_workspace(saved.back(), RecordId::make());
  ASSERT_EQ(file.windows.size(), 1u);
  ASSERT_EQ(file.windows[0].tabs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<vault::records::LocalTerminalTab>(file.windows[0].tabs[0].content));
}

TEST(WorkspacePersistence, SplitOfOneTabIsCleanedUp) {
  Fixture f;
  TabEntry e;
  // A split axis on a tab with no second pane is not kept: add_tab clears it from the entry.
  e.split_axis = 0;
  f.ws->add_tab("s0", "a", e);
  EXPECT_FALSE(f.ws->tabs()[0].entry.split_axis);
}

TEST(WorkspaceRequests, LocalThenLink) {
  Fixture f;
  std::vector<std::string> order;
  f.ws->hooks().new_local_shell = [&](Workspace&) { order.push_back("local"); };
  f.ws->hooks().open_link = [&](Workspace&, std::string l) { order.push_back(l); };
  f.ws->handle_instance_request("korvane://settings/sync", true);
  // A request with no link and no new shell adds nothing, so order still has the two entries of
  // the first call, with the shell ahead of the link.
  f.ws->handle_instance_request(std::nullopt, false);
  EXPECT_EQ(order, (std::vector<std::string>{"local", "korvane://settings/sync"}));
}

}  // namespace
}  // namespace korvane::desktop::workspace
