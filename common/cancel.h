#pragma once
// Cancel tokens handed to long-running work. Tokens form a tree: cancelling a
// token cancels its descendants, never its ancestors.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace korvane {

class Cancel {
public:
  struct State;

  // A live token without parent.
  Cancel();
  static Cancel make() { return Cancel(); }

  // Another handle on the same token.
  Cancel(const Cancel&) = default;
  Cancel& operator=(const Cancel&) = default;
  Cancel(Cancel&&) noexcept = default;
  Cancel& operator=(Cancel&&) noexcept = default;

  // A new token below this one; starts cancelled when this one is.
  Cancel child() const;
  // Cancels this token and every descendant and wakes their waiters. Idempotent.
  void cancel() const;
  bool is_cancelled() const noexcept;

  // Blocks the calling thread until cancelled, or until the time passes (false).
  void wait() const;
  bool wait_for(std::chrono::milliseconds d) const;

  // A callback run once on cancellation, on the cancelling thread (at once when
  // already cancelled). Destroying the registration removes a callback that has
  // not started; one that is running may still finish, so it should own what it uses.
  class Registration {
  public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset();

  private:
    friend class Cancel;
    std::weak_ptr<State> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;


private:
  explicit Cancel(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace korvane
