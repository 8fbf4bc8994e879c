#pragma once
// The tmux control-mode client: tmux started with "-u -C" on a byte stream
// (an SSH exec channel without a pty), a writer, an error-stream collector and
// one reader task on the stream's executor, a handshake, and the operations
// the session drives the client with.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/cancel.h"
#include "mux/error.h"
#include "mux/records.h"
#include "mux/tmux/encode.h"
#include "mux/tmux/key_batch.h"
#include "mux/tmux/shared.h"

namespace korvane { class ByteStream; }
namespace korvane::mux { class RemoteTransport; }

namespace korvane::mux::tmux::control {

struct ExpectedSession {
  std::string id;  // "$" and digits
  std::uint64_t created = 0;
};

struct StartOptions {
  std::shared_ptr<PaneSink> sink;
  // The clients this device started on the host before: left-behind ones are detached.
  std::vector<OwnClient> own_clients;
  std::optional<ExpectedSession> expected;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size;  // columns, rows
  std::uint32_t history_limit = 2000;
  bool restore = true;
  Cancel cancel;
};

struct Inbox;

class Client {
public:
  // Speaks control mode over `io`, on which tmux was started with "-u -C";
  // `err` (may be null) is its error stream, or `error_text` reads what
  // another holder kept of it. Ends with the handshake.
  static asio::awaitable<MuxResult<std::shared_ptr<Client>>> start(
      std::unique_ptr<ByteStream> io, std::unique_ptr<ByteStream> err, StartOptions options,
      std::function<asio::awaitable<std::string>()> error_text = {});
  // Opens an exec stream for `command` (encode::control_command) and starts
  // over it; tmux's refusal text comes from the stream's kept error output.
  static asio::awaitable<MuxResult<std::shared_ptr<Client>>> run(RemoteTransport& transport, std::string command,
                                                                 StartOptions options);

  Client(std::shared_ptr<Shared> shared, std::shared_ptr<Inbox> inbox);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Model layout_snapshot() const { return s_->snapshot(); }
  ClientInfo info() const;
  Status status() const { return s_->status.get().value; }
  // This device's record of the client, for the device-local state.
  OwnClient own_client(std::int64_t now_ms) const;
  const std::shared_ptr<Shared>& shared() const { return s_; }
  // The final failure as a multiplexer error.
  MuxError failure() const;
  // Until the reader has ended.
  asio::awaitable<Status> wait_end();
  asio::awaitable<MuxResult<void>> wait_ready();

  // Arguments are taken by value: they live in the coroutine, whatever the caller passed.
  asio::awaitable<MuxResult<void>> send_keys(std::string pane, std::string bytes);
  // Typed keys: every batch goes out at once and no answer is awaited. tmux
  // runs commands in order and the keys need nothing from the answer, so
  // typing never waits on a round trip (a slow link would else deliver one
  // batch per trip). The first refusal is returned; the other batches still go.
  MuxResult<void> send_batches(std::vector<KeyBatches::Batch> batches);
  asio::awaitable<MuxResult<void>> paste(std::string pane, std::string text);
  asio::awaitable<MuxResult<void>> resize(std::uint16_t columns, std::uint16_t rows);
  asio::awaitable<MuxResult<Answer>> send_line(std::string command);
  // One operation on the session, with the ids of what it created.
  asio::awaitable<MuxResult<CreatedIds>> command(MuxCommand command);
  MuxResult<void> zoom_pane(std::string_view pane);
  MuxResult<void> extend_history(std::string_view pane, std::uint32_t lines);
  MuxResult<void> set_visible_panes(std::unordered_set<std::string> panes);
  // Asks tmux to detach this client and waits for the end, at most 2 s.
  asio::awaitable<void> detach();
  // Ends the reader at once.
  void stop();

private:
  std::shared_ptr<Shared> s_;
  std::shared_ptr<Inbox> inbox_;
};

// Keeps at most 3 restarts within 60 s, 500 ms apart: the delay before the
// next restart, or nothing when the session should fall back instead.
class RestartLimiter {
public:
  using Clock = std::chrono::steady_clock;
  std::optional<std::chrono::milliseconds> admit(Clock::time_point now);

private:
  std::vector<Clock::time_point> starts_;
};

}  // namespace korvane::mux::tmux::control
