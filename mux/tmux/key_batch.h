#pragma once
// Typed keys of a pane gathered for a few milliseconds, so that fast typing
// and key repeat reach tmux as one send-keys command instead of one command
// per key. The bytes may be a password typed at a prompt: every buffer is
// zeroed before it is let go.
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/secret.h"

namespace korvane::mux::tmux::control {

class KeyBatches {
public:
  using Clock = std::chrono::steady_clock;
  // From a batch's first key; later keys never move it.
  static constexpr std::chrono::milliseconds kWindow{4};

  struct Batch {
    std::string pane;
    SecretString bytes;
  };

  KeyBatches() = default;
  KeyBatches(KeyBatches&&) = default;
  KeyBatches& operator=(KeyBatches&&) = default;
  ~KeyBatches() = default;  // the buffers zero themselves

  // Keys typed for `pane` at `at`: they join the pane's open batch while its
  // window lasts and it has room, else they start one.
  void add(const std::string& pane, std::string_view bytes, Clock::time_point at);
  // When the earliest batch is due; none when nothing waits.
  std::optional<Clock::time_point> due() const;
  // The batches due at `now` in the order they were started (so one pane's
  // keys keep their order), neighbours of one pane joined while they fit one
  // command; every batch with `all`.
  std::vector<Batch> take(Clock::time_point now, bool all = false);
  bool empty() const { return open_.empty(); }
  // Forgets what waits (its bytes zeroed).
  void drop() { open_.clear(); }

private:
  struct Open {
    Batch batch;
    Clock::time_point deadline;
  };
  std::deque<Open> open_;
};

}  // namespace korvane::mux::tmux::control
