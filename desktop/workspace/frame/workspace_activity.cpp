// The workspace and the user: input and the idle lock, the active window,
// and whether the Sessions page is being watched.
#include "desktop/workspace/frame/workspace.h"

#include <utility>

namespace korvane::desktop::workspace {

bool Workspace::input_event() {
  note_activity();
  return wait_applies();
}

void Workspace::set_locked(bool v) {
  const bool was = std::exchange(locked_, v);
  opening_ = false;
  if (v && !was && dialog_) {
    // Nothing of the vault or a session is drawn over the lock screen: a
    // session's question waits in its queue, any other dialog is left.
    auto d = std::move(*dialog_);
    dialog_.reset();
    if (d.kind == DialogKind::Prompt && !d.expired()) queue_for(d.session_id)->push_front(std::move(d));
    // Locking answers no update question: it is asked again after the unlock.
    else if (d.kind == DialogKind::UpdateAsk) queue_update_dialog(UpdateEntry::Ask, std::move(d));
    else if (d.kind == DialogKind::SupportEnded) queue_update_dialog(UpdateEntry::SupportEnded, std::move(d));
    else d.cancel();
  }
  if (!v && was) show_dialog();
  notify();
}

void Workspace::set_opening(bool v) {
  if (!locked_ || opening_ == v) return;
  opening_ = v;
  notify();
}

void Workspace::set_window_active(bool on) {
  if (std::exchange(window_active_, on) == on) return;
  notify();
}

// The user watches the sessions while their page is in front of an active
// window with nothing to wait for; the core hears of each change only.
void Workspace::follow_watching() {
  const bool in_front = sessions_shown_ && !active_tab_ && !current_host_page_;
  const bool watching = in_front && wait_count_ == 0 && window_active_;
  if (watching == watching_cache_) return;
  watching_cache_ = watching;
  if (hooks_.watching) hooks_.watching(*this, watching);
}

}  // namespace korvane::desktop::workspace
