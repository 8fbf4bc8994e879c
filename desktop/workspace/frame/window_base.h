#pragma once
// What every part of the window offers a page: the interface language, the
// redraw after a change, the UI clock and whether the vault is open or locked.
// The parts (navigation.h, modal_slot.h, wait_layer.h, notices.h,
// tabs_summary.h, saved_hosts.h) each add their own few calls; a page holds
// only the parts it uses, never the whole Workspace.
#include "desktop/i18n/text.h"
#include "desktop/workspace/frame/ui_clock.h"

namespace korvane::desktop::workspace {

class WindowEvents;

class WindowBase {
public:
  virtual i18n::Language language() const = 0;
  // The interface language switched while running: every text follows.
  virtual void set_language(i18n::Language l) = 0;
  // Runs after every change, before the view redraws.
  virtual void notify() = 0;
  virtual UiClock& clock() = 0;
  // Where the window's signals come from (changed, languageChanged, ...).
  virtual WindowEvents& events() = 0;
  virtual bool vault_open() const = 0;
  virtual bool locked() const = 0;

protected:
  ~WindowBase() = default;
};

}  // namespace korvane::desktop::workspace
