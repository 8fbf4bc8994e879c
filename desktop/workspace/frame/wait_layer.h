#pragma once
// The wait layer: counted waits over the window while core work runs.
#include <cstdint>

#include "desktop/workspace/frame/window_base.h"

namespace korvane::desktop::workspace {

class WaitLayer : public virtual WindowBase {
public:
  virtual void begin_wait() = 0;
  // Pairs with one begin_wait; settle_wait then hides the layer at zero.
  virtual void end_wait() = 0;
  virtual void settle_wait() = 0;
  virtual std::uint64_t wait_count() const = 0;

protected:
  ~WaitLayer() = default;
};

}  // namespace korvane::desktop::workspace
