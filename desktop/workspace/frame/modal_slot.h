#pragma once
// The window's single modal slot, and the popups that own the keyboard while open.
#include <optional>

#include "desktop/workspace/frame/dialog.h"
#include "desktop/workspace/frame/window_base.h"

namespace korvane::desktop::workspace {

class ModalSlot : public virtual WindowBase {
public:
  virtual const std::optional<ModalDialog>& dialog() const = 0;
  // Puts a dialog into the slot. A live prompt of another session goes back to
  // the front of its queue; a replaced vault dialog runs its cancel path.
  virtual void raise_dialog(ModalDialog d) = 0;
  // A prompt offered by the prompt task: refused (false) when expired or the
  // slot is busy or a wait runs; queued for its tab when `queue` is set.
  virtual bool offer_prompt(ModalDialog d, bool queue) = 0;
  virtual void dismiss_dialog() = 0;
  // Takes an answered dialog of that kind out of the slot (its cancel path does not run).
  virtual void take_dialog(DialogKind kind) = 0;
  virtual void show_dialog() = 0;
  // An update dialog waits in its own queue until the slot is free and nothing
  // else (the lock, a wait, a page of its own) is in front, and show_dialog
  // takes it; a second entry of a kind replaces the first one's dialog.
  virtual void queue_update_dialog(UpdateEntry e, ModalDialog d) = 0;
  // Takes a waiting entry out of the queue unshown (its cancel path does not run).
  virtual void drop_update_dialog(UpdateEntry e) = 0;
  virtual void drop_expired_prompts() = 0;
  // A popup or field of the view that owns the keyboard while open.
  virtual void set_popup_open(bool open) = 0;

protected:
  ~ModalSlot() = default;
};

}  // namespace korvane::desktop::workspace
