#pragma once
// The multiplexer records the tmux control client fills and the manager keeps.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::mux {

struct Rect {
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

enum class SplitDir : std::uint8_t { left_right, top_bottom };

// A tmux layout tree: pane leaves ("%" and digits) and splits with children in order.
struct LayoutNode {
  enum class Kind : std::uint8_t { pane, split };
  Kind kind = Kind::pane;
  std::string pane;  // pane leaves
  Rect rect;
  SplitDir dir = SplitDir::left_right;  // splits
  std::vector<LayoutNode> children;     // splits

  struct Leaf {
    std::string pane;
    Rect rect;
    bool operator==(const Leaf&) const = default;
  };
  // Pane leaves depth first, in stored order.
  void collect_panes(std::vector<Leaf>& out) const;
  std::vector<Leaf> panes() const {
    std::vector<Leaf> out;
    collect_panes(out);
    return out;
  }
  bool operator==(const LayoutNode&) const = default;
};

struct FloatingPane {
  std::string pane;
  Rect rect;
  std::int64_t z = 0;
  bool operator==(const FloatingPane&) const = default;
};

struct TmuxLayout {
  std::vector<FloatingPane> floating;
  std::optional<LayoutNode> root;
  bool operator==(const TmuxLayout&) const = default;
};

struct PaneInfo {
  std::string id;  // "%" and digits
  std::uint32_t index = 0;
  std::string title;
  bool active = false;
  bool dead = false;
  bool in_mode = false;
  bool floating = false;
  std::uint16_t width = 0, height = 0;
  std::optional<std::int32_t> exit_status;
  std::optional<std::string> current_command;
  std::optional<std::string> current_directory;
  bool operator==(const PaneInfo&) const = default;
};

struct WindowInfo {
  std::string id;  // "@" and digits
  std::uint32_t index = 0;
  std::string name;
  bool active = false;
  bool zoomed = false;
  std::optional<TmuxLayout> layout;
  std::optional<TmuxLayout> visible_layout;
  std::string flags;
  std::vector<PaneInfo> panes;
  bool operator==(const WindowInfo&) const = default;
};

// A control client this device started on a host, so a later attach can
// detach it when it was left behind. The server's pid tells a client of a
// restarted server (same name, reused pid) apart.
struct OwnClient {
  std::string name;
  std::uint32_t pid = 0;
  std::uint32_t server_pid = 0;
  std::int64_t recorded_ms = 0;
  bool operator==(const OwnClient&) const = default;
};

struct AgentInfo {
  std::string pane;
  std::string state;
  bool operator==(const AgentInfo&) const = default;
};

// One multiplexer session as the sessions view shows it.
struct RemoteSession {
  std::string host_id;
  std::string backend;  // "tmux", "herdr", "hc", "ssh"
  std::string name;
  std::vector<WindowInfo> windows;
  std::string state;  // "running", "needs_input"
  std::vector<AgentInfo> agents;
  std::int64_t last_seen = 0;
  std::string last_seen_device;
  std::string key;
  std::string scope;
  bool live = false;
  bool open_here = false;
  std::uint32_t attached_clients = 0;
  std::optional<std::int64_t> created;  // milliseconds
  bool notify_on_done = false;
  bool operator==(const RemoteSession&) const = default;
};

}  // namespace korvane::mux
