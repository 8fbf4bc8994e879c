#pragma once
// The body of HostBookBackend::run, for the files that add calls of their own.
#include <cstddef>  // before asio

#include <type_traits>

#include <asio/bind_executor.hpp>

#include "desktop/bridge/ui_executor.h"
#include "desktop/workspace/hosts/host_book_backend.h"

namespace korvane::desktop::workspace {

template <class R, class Op>
std::uint64_t HostBookBackend::run(Op op, std::function<void(R)> done) {
  return run_shared<R>(std::make_shared<Op>(std::move(op)), std::move(done), false);
}

template <class R, class Op>
std::uint64_t HostBookBackend::run_shared(std::shared_ptr<Op> op, std::function<void(R)> done, bool retried) {
  // The outer result is the host book's: a locked vault refuses there, before
  // any work was done, so the call can wait for the unlock and run again.
  using Outer = Result<R>;
  // Named before the co_await (see CO_VALUE in common/result.h).
  auto work = [source = source_, op](std::shared_ptr<bridge::CoreState> core,
                                     Cancel cancel) -> asio::awaitable<Outer> {
    CO_TRY(book, co_await source(core));
    auto body = *op;
    // Calls that dial need the book itself, the core's services and the call's cancel.
    if constexpr (std::is_invocable_v<Op&, Book, std::shared_ptr<bridge::CoreState>, Cancel>)
      co_return co_await body(std::move(book), std::move(core), std::move(cancel));
    else
      co_return co_await body(*book);
  };
  auto task = std::make_shared<bridge::CoreTask<Outer>>(bridge_.call(std::move(work)));
  const auto id = next_id_++;
  tasks_.emplace(id, task);
  task->async_result(asio::bind_executor(
      bridge::ui_executor(),
      [this, id, op, retried, done = std::move(done), alive = std::weak_ptr<bool>(alive_)](Outer r) mutable {
        if (!alive.lock()) return;
        if (auto it = tasks_.find(id); it != tasks_.end()) {
          std::static_pointer_cast<bridge::CoreTask<Outer>>(it->second)->release_cancel();
          tasks_.erase(it);
        }
        if (r) return done(std::move(*r));
        if (r.error().code == ErrorCode::vault_locked && gate_ && !retried) {
          gate_([this, op, done = std::move(done), err = r.error(), alive](bool open) mutable {
            if (!alive.lock()) return;
            if (open) run_shared<R>(op, std::move(done), true);
            else done(R(std::unexpected(std::move(err))));
          });
          return;
        }
        done(R(std::unexpected(r.error())));
      }));
  return id;
}

}  // namespace korvane::desktop::workspace
