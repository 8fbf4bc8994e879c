#pragma once
// The tabs as the pages read them: which there are, which is in front, the
// saved host behind one, and the keyboard's way back to the active terminal.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/record_id.h"
#include "desktop/workspace/frame/frame_types.h"
#include "desktop/workspace/frame/window_base.h"

namespace korvane::desktop::workspace {

class TabsSummary : public virtual WindowBase {
public:
  virtual std::vector<SessionTab>& tabs() = 0;
  virtual std::optional<std::size_t> active_tab() const = 0;
  virtual void activate_tab(int index) = 0;
  // The saved host of a tab's session; none for a local shell or no such tab.
  virtual std::optional<RecordId> host_of_tab(std::uint64_t tab_key) const = 0;
  virtual void focus_active_terminal() = 0;
  // Whether a terminal may hold the keyboard: nothing else owns it now.
  virtual bool terminal_may_take_keys() const = 0;
  // A question of a host's dial was refused by the user.
  virtual void attempt_refused(const RecordId& host) = 0;

protected:
  ~TabsSummary() = default;
};

}  // namespace korvane::desktop::workspace
