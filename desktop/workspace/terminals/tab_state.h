#pragma once
// What the window's other parts read of the terminals page's state: a tab's
// extras beside the frame's own tab (its order, host, route and name), and the
// failure of a host's attempt the page shows.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/coded_error.h"
#include "common/record_id.h"

namespace korvane::desktop::workspace {

// A herdr pane's tab: what opens the pane again once its stream ended.
struct HerdrTab {
  std::string key, pane;
  bool observe = false;  // opened to watch, not to control
};

struct TabInfo {
  std::int64_t order = 0;
  std::uint32_t local_number = 0;  // 0: not a local shell
  std::optional<RecordId> host;
  std::string route;  // empty for a local shell
  std::string user_name;  // the tab menu's rename; empty: the original title
  bool recording = false;
  bool tmux = false;  // a tmux tab
  std::optional<HerdrTab> herdr;  // a herdr pane's tab
};

struct ConnectionFailure {
  CodedError error;
  std::string endpoint;
  RecordId host;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> attempts;  // (attempt, maximum) of a password sign-in
};

}  // namespace korvane::desktop::workspace
