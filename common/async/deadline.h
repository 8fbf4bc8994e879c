#pragma once
// A Cancel token for one long operation: a child of the caller's token that
// is also cancelled when the operation's optional time limit passes.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "common/cancel.h"

namespace korvane::async {

using TimeLimit = std::optional<std::chrono::steady_clock::duration>;

class Deadline {
public:
  Deadline(const asio::any_io_executor& ex, const Cancel& parent, TimeLimit limit)
      : token_(limit ? parent.child() : parent) {
    if (!limit) return;  // the caller's token as it is: nothing to allocate
    expired_ = std::make_shared<std::atomic<bool>>(false);
    timer_.emplace(ex, *limit);
    timer_->async_wait([t = token_, e = expired_](std::error_code ec) {
      if (ec) return;
      *e = true;
      t.cancel();
    });
  }
  ~Deadline() {
    if (timer_) timer_->cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  const Cancel& token() const noexcept { return token_; }
  bool stopped() const noexcept { return token_.is_cancelled(); }
  // Stopped by the time limit rather than by the caller.
  bool expired() const noexcept { return expired_ && *expired_; }

private:
  Cancel token_;
  std::shared_ptr<std::atomic<bool>> expired_;
  std::optional<asio::steady_timer> timer_;
};

}  // namespace korvane::async
