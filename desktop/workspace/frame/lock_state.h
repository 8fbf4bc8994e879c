#pragma once
// The vault's state as the window holds it: open, locked, opening, and the
// last input the idle lock counts from.
#include "desktop/workspace/frame/ui_clock.h"
#include "desktop/workspace/frame/window_base.h"

namespace korvane::desktop::workspace {

class LockState : public virtual WindowBase {
public:
  virtual void set_vault_open(bool open) = 0;
  virtual void set_locked(bool v) = 0;
  // The pages come up under the lock screen while the host rows are on their way.
  virtual void set_opening(bool v) = 0;
  virtual MonoClock::time_point last_input_at() const = 0;

protected:
  ~LockState() = default;
};

}  // namespace korvane::desktop::workspace
