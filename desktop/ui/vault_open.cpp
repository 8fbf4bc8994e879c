#include "desktop/ui/vault_open.h"

#include <mutex>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include "desktop/bridge/boot.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/entry/start_trace.h"

namespace korvane::desktop::ui {

namespace {
struct Opened {
  std::shared_ptr<core::hostbook::HostBook> book;
  Result<workspace::BookView> view = fail(CodedError::core(ErrorCode::cancelled));
};
}  // namespace

// A core call, so the core's shutdown waits for it; the view is read in it so
// the first rows need not wait for the UI thread to ask for them.
std::function<void()> open_in_core(std::optional<SecretString> secret, core::boot::Entered entered, ReportSink report,
                                   ViewSink view, std::function<void(Result<void>)> done,
                                   std::function<void()> opened) {
  using R = Result<Opened>;
  struct Outcome {
    std::mutex m;
    std::optional<R> r;
    bool handed = false;
  };
  auto outcome = std::make_shared<Outcome>();
  auto work = [secret = std::move(secret), entered, outcome, opened = std::move(opened)](std::shared_ptr<bridge::CoreState> core,
                                                             Cancel) mutable -> asio::awaitable<Result<void>> {
    auto s = std::move(secret);
    R r = fail(CodedError::core(ErrorCode::cancelled));
    // The pages come up under the lock screen while the document is read.
    std::function<void()> proven;
    // Not once the outcome has been handed over: a failed open has put the
    // lock screen back by then.
    if (opened)
      proven = [opened, outcome] {
        asio::post(bridge::ui_executor(), [opened, outcome] {
          {
            std::lock_guard l(outcome->m);
            if (outcome->handed) return;
          }
          opened();
        });
      };
    auto book = co_await bridge::open_vault(std::move(core), std::move(s), entered, std::move(proven));
    if (!book) {
      r = fail(book.error());
    } else {
      Opened o{*book};
      if (o.book) o.view = co_await workspace::read_book_view(*o.book);
      r = std::move(o);
    }
    std::lock_guard l(outcome->m);
    outcome->r = std::move(r);
    co_return Result<void>{};
  };
  auto hand = std::make_shared<std::function<void(R)>>(
      [report = std::move(report), view = std::move(view), done = std::move(done)](R r) mutable {
        entry::start_mark("vault-opened");
        // The report never changes once the book exists: read here on the UI thread.
        if (r && r->book && report) report(r->book);
        if (r && view) view(std::move(r->view));
        if (r) done(Result<void>{});
        else done(Result<void>(std::unexpected(r.error())));
      });
  // UI thread only; hands the outcome over once, if it is in.
  auto take = [outcome, hand] {
    std::optional<R> got;
    {
      std::lock_guard l(outcome->m);
      if (outcome->handed || !outcome->r) return;
      outcome->handed = true;
      got = std::move(outcome->r);
    }
    (*hand)(std::move(*got));
  };
  auto task = std::make_shared<bridge::CoreTask<Result<void>>>(bridge::CoreBridge::global().call(std::move(work)));
  task->async_result(asio::bind_executor(bridge::ui_executor(), [task, outcome, take](Result<void> ended) {
    task->release_cancel();
    // Cancelled before the work put anything down: that is the outcome.
    if (!ended) {
      std::lock_guard l(outcome->m);
      if (!outcome->r) outcome->r = R(std::unexpected(ended.error()));
    }
    take();
  }));
  return take;
}

void retake_in_core(std::function<void(Result<void>)> done) {
  auto work = [](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<Result<void>> {
    CO_TRY(book, co_await bridge::core_host_book(std::move(core)));
    co_return co_await book->retake_lock();
  };
  auto task = std::make_shared<bridge::CoreTask<Result<void>>>(bridge::CoreBridge::global().call(std::move(work)));
  task->async_result(asio::bind_executor(bridge::ui_executor(), [task, done = std::move(done)](Result<void> r) {
    task->release_cancel();
    done(std::move(r));
  }));
}

}  // namespace korvane::desktop::ui
