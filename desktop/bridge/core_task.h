#pragma once
// The handle of one bridge call: its result, a cancel that follows the handle's
// life, and detach for calls nobody waits for.
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/runtime.h"
#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/error_code.h"

namespace korvane::desktop::bridge {

template <class R>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

namespace detail {

// What a core task panicking or being dropped by the runtime turns into.
inline CodedError error_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& se) {
    if (se.code() == std::errc::operation_canceled || se.code().value() == ECANCELED)
      return CodedError::core(ErrorCode::cancelled);
    return CodedError::internal();
  } catch (...) {
    return CodedError::internal();
  }
}

template <class R>
class TaskState {
public:
  using Waiter = std::function<void(R)>;

  void complete(R r) {
    Waiter w;
    {
      std::lock_guard l(m_);
      if (done_) return;
      done_ = true;
      if (!waiter_) {
        result_.emplace(std::move(r));
        return;
      }
      w = std::move(waiter_);
    }
    w(std::move(r));
  }
  // Calls w with the result, now or when it arrives (on the completing thread).
  void on_result(Waiter w) {
    std::optional<R> ready;
    {
      std::lock_guard l(m_);
      if (!result_) {
        waiter_ = std::move(w);
        return;
      }
      ready.emplace(std::move(*result_));
      result_.reset();
    }
    w(std::move(*ready));
  }
  bool done() const {
    std::lock_guard l(m_);
    return done_;
  }

private:
  mutable std::mutex m_;
  bool done_ = false;
  std::optional<R> result_;
  Waiter waiter_;
};

// Completes the task with core.cancelled when the runtime drops the core task
// without running its completion.
template <class R>
struct CompletionGuard {
  std::shared_ptr<TaskState<R>> state;
  explicit CompletionGuard(std::shared_ptr<TaskState<R>> s) : state(std::move(s)) {}
  CompletionGuard(CompletionGuard&& o) noexcept : state(std::move(o.state)) {}
  CompletionGuard(const CompletionGuard&) = delete;
  ~CompletionGuard() {
    if (state) state->complete(R(fail_core(ErrorCode::cancelled)));
  }
  void complete(R r) {
    auto s = std::move(state);
    s->complete(std::move(r));
  }
};

}  // namespace detail

template <class R>
class CoreTask {
  static_assert(is_result<R>::value, "a bridge call yields a value or a CodedError");

public:
  CoreTask(std::shared_ptr<detail::TaskState<R>> state, Cancel cancel, async::CoreRuntime* runtime)
      : state_(std::move(state)), cancel_(std::move(cancel)), runtime_(runtime) {}
  // A moved-from task holds nothing and cancels nothing.
  CoreTask(CoreTask&& o) noexcept
      : state_(std::move(o.state_)), cancel_(std::exchange(o.cancel_, std::nullopt)), runtime_(o.runtime_) {}
  CoreTask& operator=(CoreTask&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
      cancel_ = std::exchange(o.cancel_, std::nullopt);
      runtime_ = o.runtime_;
    }
    return *this;
  }
  CoreTask(const CoreTask&) = delete;
  CoreTask& operator=(const CoreTask&) = delete;
  // Dropped before its result was taken: the call is cancelled.
  ~CoreTask() { drop(); }

  // Completes with the call's result on the awaiting side's executor.
  template <class Token = asio::use_awaitable_t<>>
  auto async_result(Token&& token = {}) {
    return asio::async_initiate<Token, void(R)>(
        [state = state_](auto handler) {
          state->on_result([handler = std::make_shared<decltype(handler)>(std::move(handler))](R r) mutable {
            auto ex = asio::get_associated_executor(*handler);
            asio::post(ex, [handler, r = std::move(r)]() mutable { (*handler)(std::move(r)); });
          });
        },
        token);
  }

  // The result; the call can no longer be cancelled through this handle.
  asio::awaitable<R> result() {
    R r = co_await async_result(asio::use_awaitable);
    cancel_.reset();
    co_return r;
  }

  // Lets the call run to its end; a failure is logged with its code.
  void detach() && {
    cancel_.reset();
    auto state = std::move(state_);
    auto* runtime = runtime_;
    state->on_result([runtime](R r) {
      if (r) return;
      asio::post(runtime->executor(), [code = r.error().code] { warn_code(code); });
    });
  }

  bool done() const { return state_ && state_->done(); }
  // The result was taken by other means: dropping the handle no longer cancels.
  void release_cancel() { cancel_.reset(); }
  using value_type = R;

private:
  void drop() {
    if (cancel_) cancel_->cancel();
    cancel_.reset();
    state_.reset();
  }
  std::shared_ptr<detail::TaskState<R>> state_;
  std::optional<Cancel> cancel_;
  async::CoreRuntime* runtime_ = nullptr;
};

}  // namespace korvane::desktop::bridge
