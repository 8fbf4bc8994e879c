/*
 * Builds the table of functions through which the updates section reaches the checker, each
 * sending its work over the bridge and taking the answer on the UI executor. The functions share
 * one context, which reset replaces in place, so later calls see the new checker without being
 * rebuilt. Work already running holds its own pointer to the checker it began with. When the
 * context has no checker, the check and download calls answer at once, before they return.
 */
#include "desktop/workspace/settings/update_backend.h"

#include <chrono>

#include <asio/bind_executor.hpp>

#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/bridge/update_calls.h"

namespace korvane::desktop::workspace::settings {

namespace {

// Runs work on the bridge and passes its result to done. The completion handler holds the task's
// shared pointer, which keeps the task alive after this function returns and until the result has
// come.
template <class R, class Work, class Done>
void start(const bridge::CoreBridge& bridge, Work work, Done done) {
  auto task = std::make_shared<bridge::CoreTask<R>>(bridge.call(std::move(work)));
  task->async_result(asio::bind_executor(bridge::ui_executor(), [task, done = std::move(done)](R r) mutable {
    task->release_cancel();
    done(std::move(r));
  }));
}

// A failed check is in the checker's status; the call itself only ends.
Result<void> ended() { return {}; }

}  // namespace

UpdateCalls bridge_update_calls(const bridge::CoreBridge& bridge, std::shared_ptr<update::UpdateContext> ctx) {
  UpdateCalls c;
  // The functions outlive this call, so they capture a copy and not the reference parameter.
  const bridge::CoreBridge b = bridge;
  // Reads the context on each call, so a status asked for after a reset comes from the new
  // checker. No value means there is no checker.
  c.status = [ctx]() -> std::optional<update::UpdateStatus> {
    if (!ctx->checker) return std::nullopt;
    return ctx->checker->status().get().value;
  };
  c.unreadable = [ctx] { return ctx->state_unreadable; };
  // One checker call; its outcome reaches the section through the status.
  auto checker_call = [b, ctx](auto call, UpdateCalls::Done done) {
    if (!ctx->checker) return done();
    auto work = [checker = ctx->checker, call](std::shared_ptr<bridge::CoreState>,
                                               Cancel cancel) -> asio::awaitable<Result<void>> {
      (void)co_await call(checker, std::move(cancel));
      co_return ended();
    };
    // The result is dropped here, so done also runs when the bridge itself failed and says nothing
    // about success.
    start<Result<void>>(b, std::move(work), [done = std::move(done)](Result<void>) { done(); });
  };
  // A call under the start rules hands back what they decided.
  // The checker's failure is handed back as it is; a call the bridge could not
  // run reads as the checker's internal failure.
  auto due_call = [b, ctx](auto call, UpdateCalls::DueDone done) {
    using Due = update::CheckResult<update::DueCheck>;
    if (!ctx->checker) return done(std::unexpected(update::CheckError::of(update::CheckError::Kind::internal)));
    auto work = [checker = ctx->checker, call](std::shared_ptr<bridge::CoreState>,
                                               Cancel cancel) -> asio::awaitable<Result<Due>> {
      // Two results are nested: the outer one tells whether the bridge ran the work, the inner one
      // what the checker decided. The handler below unwraps the outer, so the section handles a
      // single kind of error.
      co_return co_await call(checker, std::move(cancel));
    };
    start<Result<Due>>(b, std::move(work), [done = std::move(done)](Result<Due> r) {
      done(r ? std::move(*r) : Due(std::unexpected(update::CheckError::of(update::CheckError::Kind::internal))));
    });
  };
  c.start = [due_call](UpdateCalls::DueDone done) { due_call(&core::updates::start_check, std::move(done)); };
  c.check_now = [checker_call](UpdateCalls::Done done) { checker_call(&core::updates::check_now, std::move(done)); };
  c.answer = [due_call](bool automatic, UpdateCalls::DueDone done) {
    due_call(
        [automatic](std::shared_ptr<update::Checker> checker, Cancel cancel) {
          return core::updates::answer(std::move(checker), automatic, std::move(cancel));
        },
        std::move(done));
  };
  c.reset = [b, ctx](UpdateCalls::Done done) {
    start<Result<update::UpdateContext>>(b, bridge::reset_updates,
                                         [ctx, done = std::move(done)](Result<update::UpdateContext> r) {
                                           // Assigns into the shared object and not to the
                                           // pointer, since the other functions hold that same
                                           // pointer. A failed reset keeps the old context, and
                                           // done runs either way.
                                           if (r) *ctx = std::move(*r);
                                           done();
                                         });
  };
  c.download = [b, ctx](const update::AvailableUpdate& offer, std::shared_ptr<update::DownloadProgress> progress,
                        std::function<void(update::DownloadOutcome)> done) -> std::function<void()> {
    if (!ctx->checker) {
      update::DownloadOutcome none;
      none.error = update::CheckError::of(update::CheckError::Kind::internal);
      // The outcome arrives before download returns, so a caller has to set up its own state
      // before it calls. The empty function returned next means there is nothing to cancel.
      done(std::move(none));
      return {};
    }
    // The window's own token: the bridge's follows the handle, which the window keeps to the end.
    Cancel stop = Cancel::make();
    // Offer and kind are copied, because the caller's offer may change while the file arrives.
    // Progress is shared, so the dialog can read it meanwhile.
    auto work = [checker = ctx->checker, offer, kind = ctx->kind, progress, stop](
                    std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<Result<update::DownloadOutcome>> {
      co_return co_await core::updates::download(checker, offer, kind, progress, stop);
    };
    start<Result<update::DownloadOutcome>>(b, std::move(work),
                                           [done = std::move(done)](Result<update::DownloadOutcome> r) {
                                             if (r) return done(std::move(*r));
                                             update::DownloadOutcome failed;
                                             failed.error = update::CheckError::of(update::CheckError::Kind::internal);
                                             done(std::move(failed));
                                           });
    // Only asks the work to stop. The outcome still comes through done, and the caller should wait
    // for it before it counts the download as over.
    return [stop] { stop.cancel(); };
  };
  // Wall-clock time, which can jump when the system clock is set, so a difference between two
  // readings may be negative.
  c.now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  return c;
}

}  // namespace korvane::desktop::workspace::settings
