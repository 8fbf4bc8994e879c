/*
 * Holds the main window's state and settles which page, dialog or wait layer has the screen and
 * the keyboard. Moves such as activate_tab() and show_hosts() pass through guarded(), which may
 * hold them behind an unsaved-draft question and hand them to answer_draft_dialog() as a
 * continuation. Dialogs share the single slot dialog_; prompts that cannot show yet wait in a
 * tab's queue or in loose_dialogs_ until show_dialog() takes them. Waits are counted, so every
 * begin needs its matching end. State changes reach the view through notify(), which first tidies
 * up, corrects the focus and saves a changed layout.
 */
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/frame/host_list_control.h"
#include "desktop/workspace/frame/terminal_control.h"

#include <QVariantMap>

#include <algorithm>
#include <cassert>
#include <limits>

#include "desktop/workspace/menus/menu_bar.h"
#include "desktop/workspace/menus/menu_items.h"

namespace korvane::desktop::workspace {

using namespace std::chrono_literals;

// The first input time is read through the member clock_, since the parameter has been moved from
// by then. This relies on clock_ being declared before last_input_at_ in the class.
Workspace::Workspace(i18n::Language language, std::unique_ptr<UiClock> clock, PageFactory pages, QObject* parent)
    : WindowEvents(parent), language_(language), clock_(std::move(clock)), last_input_at_(clock_->now()) {
  // In this order: the pages first (the host rows read the tabs' state), the frame reads them.
  pages_ = pages(*this);
  assert(pages_.terminal_control && pages_.terminals && pages_.host_list_control && pages_.host_list);
  menu_bar_ = std::make_unique<MenuBar>(*this);
  layout_ = std::make_unique<WorkspaceLayout>(*this);
}

void Workspace::set_local_shells(std::function<void()> open,
                                 std::function<Result<std::string>(std::optional<std::string>)> open_in) {
  // Both hooks are emptied first, so passing an empty function takes away a hook set earlier
  // instead of leaving a wrapper around nothing to call.
  hooks_.new_local_shell = nullptr;
  hooks_.open_local_shell_in = nullptr;
  if (open) hooks_.new_local_shell = [open = std::move(open)](Workspace&) { open(); };
  if (open_in)
    hooks_.open_local_shell_in = [open_in = std::move(open_in)](Workspace&, std::optional<std::string> cwd) {
      return open_in(std::move(cwd));
    };
}

Workspace::~Workspace() {
  // Pending window tasks go first: their core calls are cancelled and their
  // continuations released without running.
  tasks_.clear();
}

std::optional<std::string> Workspace::focused() const {
  return focus_host_ ? focus_host_->focused() : std::nullopt;
}
void Workspace::focus(const std::string& id) {
  if (focus_host_) focus_host_->focus(id);
}
void Workspace::blur() {
  if (focus_host_) focus_host_->blur();
}

// ---------------------------------------------------------------- wait layer

// A dialog yields to the wait layer only while a host page is open and the slot
// holds an ordinary, idle dialog.
bool Workspace::dialog_yields() const {
  return current_host_page_ && dialog_ && dialog_->kind == DialogKind::Ordinary && dialog_->busy == 0;
}

bool Workspace::backdrop_shown() const { return dialog_ && !dialog_yields(); }

// True from the first begin_wait() on, even before the layer is drawn, so terminals refuse the
// keys during the delay too. The conditions after the count mirror `covered` in sync_wait_focus();
// the two must change together.
bool Workspace::wait_applies() const {
  return wait_count_ > 0 && !locked_ && !erase_running_ && !erase_result_ && !(export_page_ && export_confirmation_) &&
         !backdrop_shown();
}

void Workspace::begin_wait() {
  // Only the step from 0 to 1 sets anything up; a nested wait just raises the count and keeps the
  // focus memo of the first.
  if (++wait_count_ >= 2) return;
  follow_watching();
  std::optional<std::string> back;
  // With the palette open, the element to return to is the one focused before the palette, not the
  // palette's own field, which is about to go.
  if (palette_open_) back = std::exchange(focus_before_palette_, std::nullopt);
  if (!back) back = focused();
  focus_before_wait_ = std::move(back);
  wait_focus_released_ = false;
  // A layer still up from the wait before is taken over at once, and a delay still pending below
  // is left to run, so back-to-back waits do not start the 200 ms again.
  if (wait_shown_) return sync_wait_focus();
  if (wait_delay_task_) return;
  wait_delay_task_ = clock_->after(200ms, [this] {
    wait_delay_task_.reset();
    // The wait may have ended within the 200 ms; the layer then never appears.
    if (wait_count_ == 0) return;
    wait_shown_ = true;
    sync_wait_focus();
    notify();
  });
}

void Workspace::end_wait() {
  if (!lower_wait()) return;
  // Dialogs that came during the wait (a question of the core) get the slot now.
  if (!dialog_) {
    show_dialog();
    if (dialog_) notify();
  }
}

// True when the last wait ended.
bool Workspace::lower_wait() {
  // Every end pairs with one begin; a second end of the same wait is a bug.
  assert(wait_count_ > 0 && "end_wait without a matching begin_wait");
  // Where asserts are compiled out this keeps the unsigned count from wrapping below zero, which
  // would leave the window waiting for good.
  if (wait_count_ == 0) return false;
  if (--wait_count_ > 0) return false;
  follow_watching();
  auto back = std::exchange(focus_before_wait_, std::nullopt);
  // Focus moves back only if the layer still holds it; whatever took it meanwhile keeps it. A quit
  // question raised over the layer remembers the layer as its way back, so its memo is replaced
  // with the element from before the wait.
  if (focused() == std::optional<std::string>(kWaitFocus)) {
    if (back) focus(*back);
    else blur();
  } else if (dialog_ && dialog_->kind == DialogKind::Quit &&
             dialog_->focus_before == std::optional<std::string>(kWaitFocus)) {
    dialog_->focus_before = std::move(back);
  }
  return true;
}

void Workspace::begin_action() {
  // The menu goes first, so the wait remembers the element focused before it.
  if (menu_open()) close_menu_bar();
  // Must come before the palette closes: set_palette_open(false) clears focus_before_palette_,
  // which begin_wait() takes as the element to return to.
  begin_wait();
  set_error_text(std::nullopt);
  if (palette_open_) set_palette_open(false);
}

// Lowers the count without showing a held-back dialog or hiding the layer; finish_task() does
// both.
void Workspace::end_task_wait() { lower_wait(); }

// Read after the continuation: one that began another wait keeps the layer,
// and a dialog held back comes only once no wait is left.
void Workspace::finish_task() {
  settle_wait();
  show_dialog();
}

void Workspace::settle_wait() {
  // A continuation that began a new wait has the count above zero again, so the layer and the
  // pending delay stay as they are.
  if (wait_count_ != 0) return;
  wait_shown_ = false;
  wait_delay_task_.reset();
  wait_focus_released_ = false;
}

void Workspace::sync_wait_focus() {
  if (wait_count_ == 0) return;
  const bool covered = locked_ || erase_running_ || erase_result_ || (export_page_ && export_confirmation_) ||
                       backdrop_shown();
  const auto now = focused();
  const bool on_layer = now == std::optional<std::string>(kWaitFocus);
  // Something in front covers the layer, so the layer must not hold the focus. The released flag
  // records that the focus was given up here and that the memo may no longer be filled from the
  // current focus.
  if (covered) {
    if (on_layer) {
      if (focus_before_wait_) focus(*focus_before_wait_);
      else blur();
    }
    wait_focus_released_ = true;
    return;
  }
  if (!wait_shown_) return;
  if (on_layer) {
    wait_focus_released_ = false;
    return;
  }
  // The memo taken when the wait began (the palette's element, say) wins over
  // whatever holds focus when the layer first shows.
  if (!wait_focus_released_ && !focus_before_wait_) focus_before_wait_ = now;
  focus(kWaitFocus);
  wait_focus_released_ = false;
}

// ---------------------------------------------------------------- dialogs

std::deque<ModalDialog>* Workspace::queue_for(const std::string& session_id) {
  // Never returns null: an empty id, or a session without a tab, gets the loose queue. The pointer
  // may lead into an element of tabs_, so it must not be kept across adding or closing a tab.
  if (!session_id.empty())
    for (auto& t : tabs_)
      if (t.session_id == session_id) return &t.dialogs;
  return &loose_dialogs_;
}

void Workspace::put_in_slot(ModalDialog d) {
  // The close question holds the dialog it covers: neither refused nor put back in line.
  if (d.kind == DialogKind::Quit && d.displaced) {
    dialog_ = std::move(d);
    return;
  }
  if (dialog_) {
    auto& old = *dialog_;
    // Only a live prompt of a different session survives being replaced. A prompt of session A
    // replaced by a dialog of session B goes back to A's queue; replaced by another dialog of A,
    // it is cancelled.
    if (old.kind == DialogKind::Prompt && !old.expired() && old.session_id != d.session_id) {
      // Another session still waits for this answer: it goes back in line.
      auto* q = queue_for(old.session_id);
      // It goes to the front because it was already being asked, ahead of the prompts queued
      // behind it.
      q->push_front(std::move(old));
    } else {
      old.cancel();
    }
  }
  dialog_ = std::move(d);
}

void Workspace::raise_dialog(ModalDialog d) {
  if (menu_open()) close_menu_bar();
  put_in_slot(std::move(d));
  focus_active_terminal();
  notify();
}

// True means the prompt was taken, either shown or queued; false means it was neither, so the
// caller still has to deal with the question.
bool Workspace::offer_prompt(ModalDialog d, bool queue) {
  if (d.expired()) return false;
  // A question of no session is the running action's own (a passphrase, a PIN): the wait
  // waits for its answer, so it comes over the layer. A session's waits for the wait to end.
  if (dialog_ || (wait_count_ > 0 && !d.session_id.empty()) || locked_) {
    if (!queue) return false;
    queue_for(d.session_id)->push_back(std::move(d));
    notify();
    return true;
  }
  raise_dialog(std::move(d));
  return true;
}

void Workspace::dismiss_dialog() {
  if (!dialog_) return;
  auto d = std::move(*dialog_);
  // The slot is empty before cancel() runs, so a cancel path that looks at the slot or raises
  // another dialog does not meet the one being dismissed.
  dialog_.reset();
  // Dismissing the quit question puts the prompt it covered back into the slot, unless that has
  // expired; the question's own cancel() runs only when nothing comes back.
  if (d.kind == DialogKind::Quit && d.displaced && !d.displaced->expired()) {
    dialog_ = std::move(*d.displaced);
  } else {
    d.cancel();
  }
  focus_active_terminal();
  show_dialog();
  notify();
}

void Workspace::take_dialog(DialogKind kind) {
  // The kind check ignores an answer that arrives after another kind of dialog has taken the slot.
  if (!dialog_ || dialog_->kind != kind) return;
  dialog_.reset();
  focus_active_terminal();
  show_dialog();
  notify();
}

void Workspace::show_dialog() {
  // Does nothing while the slot is taken, a wait runs or the window is locked, so it can be called
  // after any change that might free the slot.
  if (dialog_ || wait_count_ != 0 || locked_) return;
  auto take_from = [&](std::deque<ModalDialog>& q) {
    // Expired prompts are dropped before the front is read, so a dead question never takes the
    // slot.
    std::erase_if(q, [](const ModalDialog& d) { return d.expired(); });
    if (q.empty()) return false;
    dialog_ = std::move(q.front());
    q.pop_front();
    focus_active_terminal();
    return true;
  };
  // The active tab's own queue comes first, and only on the main page; then the loose queue, then
  // the update dialogs. Prompts of a background tab stay queued until that tab is activated.
  if (page() == "main" && active_tab_ && *active_tab_ < tabs_.size() && !tabs_[*active_tab_].session_id.empty() &&
      take_from(tabs_[*active_tab_].dialogs))
    return;
  if (take_from(loose_dialogs_)) return;
  show_next_update_dialog();
}

void Workspace::drop_expired_prompts() {
  for (auto& t : tabs_) std::erase_if(t.dialogs, [](const ModalDialog& d) { return d.expired(); });
  std::erase_if(loose_dialogs_, [](const ModalDialog& d) { return d.expired(); });
  for (auto& e : sessions_)
    if (e.pending_dialog && e.pending_dialog->expired()) e.pending_dialog.reset();
  if (dialog_ && dialog_->kind == DialogKind::Quit && dialog_->displaced && dialog_->displaced->expired()) {
    dialog_->displaced.reset();
    dialog_->focus_before.reset();
  }
  if (dialog_ && dialog_->expired()) {
    // An expired dialog leaves without its cancel() being run, unlike one the user dismisses.
    dialog_.reset();
    focus_active_terminal();
    show_dialog();
  }
  notify();
}

bool Workspace::terminal_may_take_keys() const {
  // A page in front of the tabs (the settings, an import, the host editor)
  // keeps the keys: a hidden terminal that took them would swallow what the
  // user types into the page.
  return !dialog_ && !menu_open() && !palette_open_ && !popup_open_ && !locked_ && !wait_applies() &&
         page() == QLatin1String("main") && layout_->content() == QLatin1String("terminal");
}

void Workspace::set_popup_open(bool open) {
  if (popup_open_ == open) return;
  // Set before the focus moves, as focus_active_terminal() returns early while popup_open_ is
  // still true.
  popup_open_ = open;
  if (!open) focus_active_terminal();
}

// The order of the checks decides who gets the keys: dialog, popup, menu, full page, editor,
// active tab, and the root when nothing else applies. A popup keeps the focus it has, so nothing
// is moved for it.
void Workspace::focus_active_terminal() {
  if (dialog_) return focus(kDialogFocus);
  if (popup_open_) return;
  // The open menu owns the keys: the root takes them to it (a tmux tab's
  // view would hand the focus on to its pane, which may not take them).
  if (menu_open()) return focus(kRootFocus);
  if (settings_section_ != kNoSettings || import_page_ || export_page_) return focus(kRootFocus);
  if (host_editor_ || group_editor_ || snippet_editor_ || tunnel_editor_) return focus("editor-first-input");
  if (active_tab_ && *active_tab_ < tabs_.size()) {
    // In a split the member frames carry the names: the active one takes the keys.
    const auto key = tabs_[*active_tab_].tab_key;
    if (terminal_control().in_shown_split(key))
      return focus("split-member-" + std::to_string(key));
    return focus(kTerminalFocus);
  }
  focus(kRootFocus);
}

// ---------------------------------------------------------------- navigation

bool Workspace::has_unsaved_draft() const {
  for (auto* e : {&host_editor_, &group_editor_, &snippet_editor_, &tunnel_editor_})
    if (*e && (*e)->changed) return true;
  // A busy new-key form does not count as a draft, so it never holds a move back.
  return new_key_form_ && !new_key_form_->busy && new_key_form_->changed;
}

// Returns true when the move was held back, and the caller must then stop at once. On false
// nothing was kept and the caller carries on with the move itself.
bool Workspace::guarded(Continuation move) {
  if (!has_unsaved_draft()) return false;
  // With a dialog up or a wait running there is no room for the question: the move is still
  // refused, and it is dropped, not remembered.
  if (dialog_ || wait_count_ != 0) return true;
  if (menu_open()) close_menu_bar();
  ModalDialog d;
  d.kind = DialogKind::UnsavedDraft;
  d.title_key = "draft.title";
  d.body = i18n::tr(language_, "draft.body");
  d.continuation = std::move(move);
  d.focus_before = focused();
  dialog_ = std::move(d);
  focus(kDialogFocus);
  notify();
  return true;
}

void Workspace::activate_tab(int index) {
  if (index < 0 || std::size_t(index) >= tabs_.size()) return;
  // The continuation finds the tab by key, because indexes can shift while the question is open.
  // If the tab is gone by then, nothing happens.
  const auto key = tabs_[index].tab_key;
  if (guarded([key](Workspace& w) {
        for (std::size_t i = 0; i < w.tabs_.size(); ++i)
          if (w.tabs_[i].tab_key == key) return w.activate_tab(int(i));
      }))
    return;
  snippet_editor_.reset();
  // Runs before host_editor_ is reset below, so an open host page can still park its editor.
  clear_page_state();
  // Checked again because the leave_files hook inside clear_page_state() is outside code that may
  // have changed tabs_.
  if (std::size_t(index) >= tabs_.size()) return;
  keys_page_shown_ = false;
  group_editor_.reset();
  host_editor_.reset();
  drop_settings();
  active_tab_ = std::size_t(index);
  if (menu_open()) close_menu_bar();
  // Must follow the change of active_tab_, as the new tab's queue is the one to be looked at.
  show_dialog();
  // A dialog of the tab, or one already in the slot, keeps the keys.
  focus_active_terminal();
  notify();
}

void Workspace::show_hosts() {
  if (guarded([](Workspace& w) { w.show_hosts(); })) return;
  snippet_editor_.reset();
  group_editor_.reset();
  keys_page_shown_ = false;
  clear_page_state();
  drop_settings();
  active_tab_.reset();
  host_editor_.reset();
  if (menu_open()) close_menu_bar();
  focus(kHostSearch);
  notify();
}

void Workspace::show_keys() {
  if (guarded([](Workspace& w) { w.show_keys(); })) return;
  show_hosts();  // ends the other pages and editors; nothing unsaved is left
  // Set after show_hosts(), which clears this flag.
  keys_page_shown_ = true;
  notify();
}

void Workspace::clear_page_state() {
  // The flag is cleared before the hook is called, so the hook runs once per visit and already
  // sees the Files page as left.
  if (std::exchange(files_shown_, false) && hooks_.leave_files) hooks_.leave_files(*this);
  known_hosts_shown_ = sessions_shown_ = false;
  tunnel_editor_.reset();
  new_key_form_.reset();
  if (!current_host_page_) return;
  auto id = *std::exchange(current_host_page_, std::nullopt);
  for (auto& p : host_pages_) {
    if (p.host_id != id) continue;
    p.parked_editor = std::exchange(host_editor_, std::nullopt);
    // A prompt, or a dialog marked stay_open, remains in the slot; other ordinary dialogs are put
    // away with their host page and return in open_host_page().
    if (dialog_ && is_ordinary(dialog_->kind) && dialog_->kind != DialogKind::Prompt && !dialog_->stay_open) {
      p.parked_dialog = std::move(*dialog_);
      dialog_.reset();
    }
  }
}

void Workspace::show_known_hosts() {
  if (known_hosts_shown_ && !active_tab_ && !current_host_page_) return;
  if (guarded([](Workspace& w) { w.show_known_hosts(); })) return;
  show_hosts();
  known_hosts_shown_ = true;
  notify();
}

void Workspace::attempt_refused(const RecordId& host) { terminal_control().attempt_refused(host); }

void Workspace::open_host_page(const std::string& host_id) {
  auto it = std::find_if(host_pages_.begin(), host_pages_.end(), [&](auto& p) { return p.host_id == host_id; });
  if (it == host_pages_.end()) {
    host_pages_.push_back({host_id, std::nullopt, std::nullopt});
    // push_back may move the vector's storage, so the iterator is taken anew.
    it = host_pages_.end() - 1;
  }
  current_host_page_ = host_id;
  active_tab_.reset();
  drop_settings();
  if (it->parked_editor) host_editor_ = std::exchange(it->parked_editor, std::nullopt);
  // With the slot taken the parked dialog stays parked for a later visit.
  if (!dialog_ && it->parked_dialog) dialog_ = std::exchange(it->parked_dialog, std::nullopt);
  notify();
}

void Workspace::close_host_editor() {
  // The continuation is empty because discarding already ends in finish_host_editor(), called by
  // answer_draft_dialog().
  if (guarded([](Workspace&) {})) return;
  finish_host_editor();
}

void Workspace::finish_host_editor() {
  // The editor is taken out first; otherwise the guards in activate_tab() and show_hosts() would
  // ask about the very draft being finished.
  auto ed = std::exchange(host_editor_, std::nullopt);
  const ReturnTo to = ed ? ed->return_to : ReturnTo{};
  ed.reset();
  if (to.kind == ReturnTo::keys) {
    keys_page_shown_ = true;
    active_tab_.reset();
    return notify();
  }
  if (to.kind == ReturnTo::tab)
    for (std::size_t i = 0; i < tabs_.size(); ++i)
      if (tabs_[i].session_id == to.session_id) return activate_tab(int(i));
  // Also reached when the tab to return to has been closed meanwhile.
  show_hosts();
}

void Workspace::lock_with_draft_guard() {
  if (!has_unsaved_draft()) {
    // has_unsaved_draft() sees only editors in front, so the parked ones are searched here.
    // Opening the host's page brings its draft back into host_editor_, where the guard below finds
    // it.
    for (auto& p : host_pages_) {
      if (!p.parked_editor || !p.parked_editor->changed) continue;
      if (wait_count_ != 0) return;
      if (dialog_ && !(current_host_page_ && is_ordinary(dialog_->kind))) return;
      open_host_page(p.host_id);
      break;
    }
  }
  if (!has_unsaved_draft()) {
    if (menu_open()) close_menu_bar();
    if (hooks_.lock_now) hooks_.lock_now(*this);
    return;
  }
  // The answer runs this function again, which looks for the next draft. With two hosts holding
  // changed drafts, discarding the first leads to a question about the second, and the lock
  // follows only then.
  guarded([](Workspace& w) { w.lock_with_draft_guard(); });
}

void Workspace::answer_draft_dialog(int choice) {
  if (!dialog_ || dialog_->kind != DialogKind::UnsavedDraft) return;
  // Taken out of the slot before the answer is acted on, since guarded() refuses every move while
  // a dialog is up.
  auto d = std::move(*dialog_);
  dialog_.reset();
  if (d.focus_before) focus(*d.focus_before);
  else focus_active_terminal();
  auto cont = std::move(d.continuation);
  if (choice == 2) {
    for (auto* e : {&host_editor_, &group_editor_, &snippet_editor_, &tunnel_editor_}) {
      if (!*e) continue;
      // The held move goes to the editor's save and is not run here, so the move depends on what
      // that save does with it.
      if ((*e)->save) (*e)->save(*this, std::move(cont));
      return notify();
    }
  } else if (choice == 3) {
    // Only the first open editor in this order is discarded. The continuation passes the guard
    // again, so a changed draft left in another editor is asked about next.
    if (host_editor_) finish_host_editor();
    else if (group_editor_) group_editor_.reset(), focus_active_terminal();
    else if (snippet_editor_) snippet_editor_.reset();
    else if (tunnel_editor_) tunnel_editor_.reset();
    else new_key_form_.reset();
    if (cont) cont(*this);
  }
  notify();
}

void Workspace::new_local_shell() {
  if (guarded([](Workspace& w) { w.new_local_shell(); })) return;
  clear_page_state();
  if (hooks_.new_local_shell) hooks_.new_local_shell(*this);
}

void Workspace::new_tab() {
  if (!hooks_.open_new_tab) return new_local_shell();
  hooks_.open_new_tab(*this);
}

SessionTab& Workspace::add_tab(std::string session_id, std::string title, TabEntry entry) {
  SessionTab t;
  // Keys count up and are never reused, so a key kept for a closed tab cannot match a later one.
  t.tab_key = next_tab_key_++;
  t.session_id = std::move(session_id);
  t.title = std::move(title);
  // The saved workspace knows the tab by this id across restarts.
  if (entry.tab_id.empty()) entry.tab_id = RecordId::make().to_string();
  entry.title = t.title;
  t.entry = std::move(entry);
  tabs_.push_back(std::move(t));
  notify();
  // The reference points into tabs_ and is good only until the next tab is added or closed.
  return tabs_.back();
}

void Workspace::close_tab(std::uint64_t tab_key) {
  auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](auto& t) { return t.tab_key == tab_key; });
  if (it == tabs_.end()) return;
  const auto idx = std::size_t(it - tabs_.begin());
  // Its queued prompts still wait for answers: they move to the loose queue.
  for (auto& d : it->dialogs) loose_dialogs_.push_back(std::move(d));
  tabs_.erase(it);
  if (active_tab_) {
    // Closing the active tab selects the one that slides into its place, or the new last one: with
    // three tabs and index 2 closed, min(2, 1) gives 1. Closing index 0 while 2 is active takes
    // the second branch and also gives 1, still the same tab.
    if (*active_tab_ == idx) active_tab_ = tabs_.empty() ? std::nullopt : std::optional(std::min(idx, tabs_.size() - 1));
    else if (*active_tab_ > idx) --*active_tab_;
  }
  notify();
}

QString Workspace::page() const {
  // The first match wins, so an erase covers the lock and the lock covers the rest. While opening_
  // is set the lock no longer hides the page beneath it.
  if (erase_result_ || erase_running_) return QStringLiteral("erase");
  if (locked_ && !opening_) return QStringLiteral("lock");
  if (export_page_) return QStringLiteral("export");
  if (settings_section_ != kNoSettings) return QStringLiteral("settings-%1").arg(settings_section_);
  if (import_page_) return QStringLiteral("import");
  return QStringLiteral("main");
}

void Workspace::set_palette_open(bool open, std::optional<std::string> focus_before) {
  palette_open_ = open;
  focus_before_palette_ = open ? std::move(focus_before) : std::nullopt;
  notify();
}

// ---------------------------------------------------------------- requests

void Workspace::handle_instance_request(std::optional<std::string> link, bool local) {
  if (local) new_local_shell();
  if (link && hooks_.open_link) hooks_.open_link(*this, std::move(*link));
  notify();
}

// ---------------------------------------------------------------- persistence


void Workspace::persist_state() {
  if (!hooks_.save_layout) return;
  auto p = terminal_control().layout_picture();
  // Runs on each notify(), so an unchanged layout must stop here, or every small change would
  // cause a save.
  if (last_saved_ && *last_saved_ == p) return;
  // Recorded before the hook runs, so a nested call made from the hook with the same layout saves
  // nothing.
  last_saved_ = p;
  hooks_.save_layout(*this, p);
}

void Workspace::request_quit() {
  // Nothing would be lost: at once; else the question, whose answer quits.
  if (terminal_control().confirm_close()) quit();
}

void Workspace::quit() {
  // Set before the hooks run, so whatever they trigger already sees the quit as decided.
  quitting_ = true;
  persist_state();
  if (hooks_.quit) hooks_.quit(*this);
}

// ---------------------------------------------------------------- change hook

void Workspace::after_change() {
  // Split clean-up: a split needs two members.
  for (auto& t : tabs_)
    if (t.entry.split_axis && tabs_.size() < 2) t.entry.split_axis.reset();
  // A tab removed without close_tab() could leave the index past the end; the selection is dropped
  // before the steps below read it.
  if (active_tab_ && *active_tab_ >= tabs_.size()) active_tab_.reset();
  // A dialog, the lock or an erase may just have come or gone, so the layer's hold on the focus is
  // worked out anew after each change.
  sync_wait_focus();
  follow_watching();
  persist_state();
}

void Workspace::notify() {
  // One hook per change, not per frame; nested notifies fold into the outer one.
  if (in_after_change_) return;
  in_after_change_ = true;
  after_change();
  // Cleared before changed() is emitted, so a slot that calls notify() gets a full pass of its own
  // and is not folded into this one.
  in_after_change_ = false;
  ++notify_count_;
  emit changed();
}

// ---------------------------------------------------------------- tasks

std::uint64_t Workspace::add_task(std::unique_ptr<PendingTask> t) {
  auto id = next_task_++;
  tasks_.emplace(id, std::move(t));
  return id;
}

std::unique_ptr<CoreActions::PendingTask> Workspace::take_task(std::uint64_t id) {
  auto it = tasks_.find(id);
  // Null means the task was already taken or cleared; a task can be taken only once, and the
  // caller then owns it.
  if (it == tasks_.end()) return nullptr;
  auto t = std::move(it->second);
  tasks_.erase(it);
  return t;
}

// ---------------------------------------------------------------- view texts

QVariantList Workspace::tabs_q() const {
  QVariantList out;
  for (auto& t : tabs_) {
    QVariantMap e;
    // Sent as text because a QML number holds whole numbers exactly only up to 2^53, while the key
    // has 64 bits.
    e[QStringLiteral("key")] = QString::number(t.tab_key);
    e[QStringLiteral("title")] = QString::fromStdString(t.title);
    out.push_back(e);
  }
  return out;
}

QString Workspace::tr(const QString& key) const { return QString::fromStdString(i18n::tr(language_, key.toStdString())); }

QString Workspace::dialog_title() const {
  if (!dialog_) return {};
  // A literal title wins over the translated title_key.
  return QString::fromStdString(dialog_->title.empty() ? i18n::tr(language_, dialog_->title_key) : dialog_->title);
}

QString Workspace::dialog_kind() const {
  if (!dialog_) return {};
  switch (dialog_->kind) {
    case DialogKind::UnsavedDraft: return QStringLiteral("draft");
    case DialogKind::Prompt: return QStringLiteral("prompt");
    case DialogKind::Quit: return QStringLiteral("quit");
    case DialogKind::CloseTabs: return QStringLiteral("close");
    case DialogKind::Disconnect: return QStringLiteral("disconnect");
    default: return dialog_->on_confirm ? QStringLiteral("confirm") : QStringLiteral("dialog");
  }
}

// Role 3 confirms, role 1 picks the secondary choice, and any other role ends in dismiss_dialog()
// with its cancel path. Draft, close and disconnect questions are passed on before this general
// handling.
void Workspace::submit_dialog(int role) {
  if (dialog_ && dialog_->kind == DialogKind::UnsavedDraft) return answer_draft_dialog(role);
  if (dialog_ && dialog_->kind == DialogKind::CloseTabs) return terminal_control().answer_close_tab(role == 3);
  if (dialog_ && dialog_->kind == DialogKind::Disconnect) return terminal_control().answer_disconnect(role == 3);
  if (dialog_ && dialog_->kind == DialogKind::Quit && role == 3) {
    // The question it covered is refused as the program goes.
    if (auto held = dialog_->displaced) held->cancel();
    take_dialog(DialogKind::Quit);
    return quit();
  }
  if (dialog_ && dialog_->on_secondary && role == 1) {
    // The callback is moved out first, because take_dialog() destroys the dialog that owns it; it
    // runs once that dialog has left the slot.
    auto chosen = std::move(dialog_->on_secondary);
    take_dialog(dialog_->kind);
    chosen(*this);
    return notify();
  }
  if (dialog_ && dialog_->on_confirm && role == 3) {
    auto confirmed = std::move(dialog_->on_confirm);
    take_dialog(dialog_->kind);
    confirmed(*this);
    return notify();
  }
  dismiss_dialog();
}

// ---------------------------------------------------------------- layout

WorkspaceLayout& Workspace::layout() { return *layout_; }
// These accessors dereference pages_ unchecked, and pages_ is filled only when the factory
// returns, so a page must not use them while it is being built.
HostListPage& Workspace::host_list() { return *pages_.host_list; }
HostListControl& Workspace::host_list_control() { return *pages_.host_list_control; }
const HostListControl& Workspace::host_list_control() const { return *pages_.host_list_control; }
TerminalTabs& Workspace::terminals() { return *pages_.terminals; }
TerminalControl& Workspace::terminal_control() { return *pages_.terminal_control; }
const TerminalControl& Workspace::terminal_control() const { return *pages_.terminal_control; }
const TerminalTabs& Workspace::terminals() const { return *pages_.terminals; }
std::string Workspace::shown_title(const SessionTab& t) const { return terminal_control().shown_title(t); }
QObject* Workspace::layout_q() { return layout_.get(); }
QObject* Workspace::host_list_q() { return pages_.host_list_object.get(); }
QObject* Workspace::terminals_q() { return pages_.terminals_object.get(); }
QObject* Workspace::menu_bar_q() { return menu_bar_.get(); }
// The menu bar is made after the pages, so this too must not be called from a page's construction,
// not even indirectly through raise_dialog() or show_hosts().
bool Workspace::menu_open() const { return menu_bar_->is_open(); }
void Workspace::close_menu_bar() { menu_bar_->close(); }

}  // namespace korvane::desktop::workspace
