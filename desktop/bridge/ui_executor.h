#pragma once
// An asio executor that runs its work on the Qt main thread, so UI-side
// coroutines can await core work and resume where UI state may be touched.
#include <memory>
#include <utility>

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

namespace korvane::desktop::bridge {

namespace detail {
struct UiJob {
  virtual ~UiJob() = default;
  virtual void run() = 0;
};
template <class F>
struct UiJobOf final : UiJob {
  explicit UiJobOf(F f) : f(std::move(f)) {}
  void run() override { f(); }
  F f;
};
// Queues the job on the main thread's event loop (thread-safe).
void post_to_ui(std::unique_ptr<UiJob> job);
asio::execution_context& ui_context();
}  // namespace detail

class UiExecutor {
public:
  asio::execution_context& query(asio::execution::context_t) const noexcept { return detail::ui_context(); }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  UiExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F f) const {
    detail::post_to_ui(std::make_unique<detail::UiJobOf<F>>(std::move(f)));
  }
  bool operator==(const UiExecutor&) const noexcept { return true; }
  bool operator!=(const UiExecutor&) const noexcept { return false; }
};

// The executor of the main thread; a QCoreApplication must exist when work runs.
inline UiExecutor ui_executor() { return {}; }

// Makes the dispatcher on the calling (main) thread; call once after the application exists.
void init_ui_executor();

// Whether the calling thread is the Qt main thread.
bool on_ui_thread();

}  // namespace korvane::desktop::bridge
