#pragma once
// What a control client shares between its tasks, the session and the user
// interface: the queue, the model, the statistics, the status and the sink.
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/watch.h"
#include "mux/records.h"
#include "mux/tmux/formats.h"
#include "mux/tmux/parser.h"
#include "mux/tmux/queue.h"

namespace korvane::mux::tmux::control {

inline constexpr std::size_t kMaxErrorText = 4096;

struct Model {
  std::string session_id;
  std::string session_name;
  std::vector<WindowInfo> windows;
  std::uint64_t session_created = 0;
  std::uint32_t attached_clients = 0;
  bool operator==(const Model&) const = default;
};

struct ClientInfo {
  std::string version;
  std::uint32_t server_pid = 0;
  std::string client_name;
  std::uint32_t client_pid = 0;
  std::string socket_path;
  std::string buffer_name;  // "korvane-{client pid}"; each paste adds its own number
};

struct ControlStats {
  std::uint64_t unknown = 0, malformed = 0, output_bytes = 0, output_dropped = 0, config_errors = 0;
  std::uint64_t blocks = 0, foreign_blocks = 0, bad_rows = 0, restores = 0, pauses = 0;
};

struct ClientEvent {
  enum class Kind : std::uint8_t {
    pane_closed, pane_mode, sessions_changed, message, model_changed, pane_resized, pane_status, ended,
  };
  Kind kind = Kind::model_changed;
  std::string pane;
  bool flag = false;
  std::string text;
  std::uint16_t width = 0, height = 0;
  std::shared_ptr<const Model> model;
  PaneStatus status;
};

// Where the client's output and events go. output() is awaited: a slow
// consumer slows the reader and, through tmux's flow control, tmux.
class PaneSink {
public:
  virtual ~PaneSink() = default;
  virtual asio::awaitable<void> output(std::string_view pane, std::string_view bytes) = 0;
  virtual void event(const ClientEvent& e) = 0;
};

enum class Outcome : std::uint8_t { running, detached, exited, lost, failed };

struct Status {
  bool ready = false;
  Outcome outcome = Outcome::running;
  std::string text;  // the exit reason or the failure text
};

struct Shared {
  explicit Shared(Queue::Writer writer) : queue(std::move(writer)) {}

  Queue queue;
  mutable std::mutex model_m;
  Model model;
  mutable std::mutex stats_m;
  ControlStats stats;
  mutable std::mutex info_m;
  ClientInfo info;
  std::optional<Version> version;
  mutable std::mutex stderr_m;
  std::string stderr_text;  // at most kMaxErrorText bytes
  async::Watch<bool> stderr_ended{false};
  // Over SSH the error text is kept by the channel: read where it lives.
  std::function<asio::awaitable<std::string>()> channel_error;
  std::shared_ptr<PaneSink> sink;
  async::Watch<Status> status;
  async::Watch<std::size_t> restores_pending;
  std::atomic<std::uint32_t> history_limit{2000};
  std::atomic<bool> restore_enabled{true};
  std::atomic<bool> status_polling{false};
  std::atomic<bool> observed{true};
  std::atomic<std::uint64_t> paste_number{0};

  Model snapshot() const {
    std::lock_guard l(model_m);
    return model;
  }
  void set_ready() {
    auto s = status.get().value;
    if (s.ready) return;
    s.ready = true;
    status.set(std::move(s));
  }
};

// "tmux refused the command" over the error lines, or the error-stream text
// when there are none; cleaned to 500 characters.
MuxError refusal_error(const Shared& shared, const std::vector<std::string>* lines,
                       MuxError::Kind kind = MuxError::Kind::refused);

}  // namespace korvane::mux::tmux::control
