#pragma once
// The multiplexer records the tmux control client fills and the manager keeps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

enum class MuxBackend : std::uint8_t { tmux, herdr_tui, herdr_core, plain };
enum class RemoteSessionState : std::uint8_t { needs_input, running, detached, ended };
enum class AgentKind : std::uint8_t { claude_code, codex, gemini_cli, open_code, other };
enum class AgentState : std::uint8_t { working, blocked, done, idle, error, unknown };
enum class StatusSource : std::uint8_t { herdr_api, herdr_core_api, tmux_format, osc7501 };
enum class RequestKind : std::uint8_t { permission, question, auth, unclassified };
enum class RequestAction : std::uint8_t { approve, deny, reply, open };

// A status word of herdr, tmux's program state or an agent's own report;
// "clear" and every unknown word (case matters) are unknown.
AgentState agent_state_from_word(std::string_view word) noexcept;

struct PendingRequest {
  std::string request_id;
  RequestKind kind = RequestKind::unclassified;
  std::string summary;
  std::int64_t since = 0;
  std::optional<std::string> fingerprint;
  std::optional<std::string> profile_id;
  std::vector<RequestAction> actions;
  bool operator==(const PendingRequest&) const = default;
};

struct AgentInfo {
  std::string agent_id;
  std::string pane;
  AgentKind kind = AgentKind::other;
  std::string app;
  std::string display_name;
  AgentState state = AgentState::unknown;
  std::int64_t state_since = 0;
  StatusSource source = StatusSource::tmux_format;
  std::optional<std::string> last_line;
  std::optional<std::uint8_t> progress;
  std::optional<PendingRequest> pending;
  bool operator==(const AgentInfo&) const = default;
};

// One multiplexer session as the sessions view shows it.
struct RemoteSession {
  std::string host_id;  // canonical record id text
  MuxBackend backend = MuxBackend::tmux;
  std::string name;
  std::vector<WindowInfo> windows;
  RemoteSessionState state = RemoteSessionState::running;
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
