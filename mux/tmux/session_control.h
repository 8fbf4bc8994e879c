#pragma once
// What a session does around its control client: keeping tmux's sizes in
// step with the views, asking whether the remembered session still exists,
// and deciding what follows the end of a client.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "common/async/watch.h"
#include "common/cancel.h"
#include "mux/tmux/client.h"
#include "mux/tmux/listing.h"
#include "mux/transport.h"

namespace korvane::mux::tmux::control {

inline constexpr std::uint16_t kMaxCells = 10000;  // tmux's own limit for a window

// Sizes of the views by tmux target ("@3", or any key without per-window sizing).
class Resizer {
public:
  using Size = std::pair<std::uint16_t, std::uint16_t>;  // columns, rows
  explicit Resizer(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  void set(std::string target, Size size);
  void remove(const std::string& target);
  // Sends the pending client size, then after each change, 100 ms later,
  // every size in target order: per window from tmux 3.3 on, else as the
  // client size. Sizes are kept within 1 to 10000 cells. Ends with the token.
  asio::awaitable<void> run(std::optional<Size> pending, Cancel cancel);
  std::uint64_t passes() const { return passes_; }

private:
  std::shared_ptr<Client> client_;
  async::Watch<std::map<std::string, Size>> sizes_;
  std::map<std::string, Size> current_;
  std::uint64_t passes_ = 0;
};

enum class Existence : std::uint8_t { no = 0, yes = 1, unknown = 2 };
// Lists the sessions with one command: is `expected` (id and creation time) among them?
asio::awaitable<Existence> remote_session_exists(RemoteTransport& transport, std::string tmux_path,
                                                 std::optional<std::string> socket, ExpectedSession expected);

// What follows the end of a control client.
struct EndStep {
  enum class Kind : std::uint8_t { nothing, closed, reattach, gone, fall_back } kind = Kind::nothing;
  std::chrono::milliseconds delay{0};  // before a reattach
};
// `connection_closed` and `exists` are asked only where they matter: the
// caller passes what it learned (exists: unknown when not asked).
EndStep decide_end(Outcome outcome, bool connection_closed, Existence exists, RestartLimiter& limiter,
                   RestartLimiter::Clock::time_point now);

// What the watch of an attached session last found: whether it answered at
// all, and its panes with the active pair. Written and read under its lock.
class WatchCell {
public:
  void record(ProbeAnswer answer);
  bool seen() const;
  std::optional<ProbeAnswer> last() const;
  std::uint64_t answers() const;  // how many probes were recorded

private:
  mutable std::mutex m_;
  std::optional<ProbeAnswer> last_;
  std::uint64_t answers_ = 0;
};

inline constexpr std::chrono::seconds kWatchEvery{15};

// Probes the target's session with one command every `every` (5 s and
// 64 KiB each) and records each answer that reads in the cell, until the
// token fires; a probe under way is then dropped unrecorded. A failed probe
// records nothing and the next follows after the pause.
asio::awaitable<void> watch_session(std::shared_ptr<RemoteTransport> transport, SessionTarget target,
                                    Cancel cancel, std::shared_ptr<WatchCell> cell,
                                    std::chrono::steady_clock::duration every = kWatchEvery);

}  // namespace korvane::mux::tmux::control
