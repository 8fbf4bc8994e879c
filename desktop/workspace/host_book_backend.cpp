/*
 * Runs host book operations on the core as coroutines and hands their answers back on the UI
 * executor. preview, save, remove and load_hosts each wrap their book call in a closure and pass
 * it to run; run_shared then opens the book, awaits the closure and keeps the task until its
 * answer is in. An operation refused because the vault is locked can wait at the gate and run once
 * more.
 */
#include "desktop/workspace/host_book_backend.h"

#include <asio/bind_executor.hpp>

#include <chrono>

#include "desktop/bridge/ui_executor.h"

namespace korvane::desktop::workspace {
namespace {

using core::hostbook::HostBook;

std::int64_t now_ms() { return core::hostbook::epoch_millis(std::chrono::system_clock::now()); }

}  // namespace

HostBookBackend::HostBookBackend(bridge::CoreBridge bridge, BookSource source)
    : bridge_(std::move(bridge)), source_(bridge::book_source_or_core(std::move(source))) {}

template <class R, class Op>
void HostBookBackend::run(Op op, std::function<void(R)> done) {
  // Shared rather than moved along, so the same operation is still there for a second run.
  run_shared<R>(std::make_shared<Op>(std::move(op)), std::move(done), false);
}

template <class R, class Op>
void HostBookBackend::run_shared(std::shared_ptr<Op> op, std::function<void(R)> done, bool retried) {
  // The outer result is the host book's: a locked vault refuses there, before
  // any work was done, so the call can wait for the unlock and run again.
  using Outer = Result<R>;
  // A named closure: gcc 12 mishandles lambdas built inside a co_await.
  auto work = [source = source_, op](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<Outer> {
    auto book = co_await source(std::move(core));
    if (!book) co_return Outer(std::unexpected(book.error()));
    // A copy, because an operation may move out of its captures, as save does with the host, and
    // the original must stay whole for a second run. The copy also has to outlive the await, since
    // the coroutine reads its captures from it.
    auto body = *op;
    co_return co_await body(**book);
  };
  auto task = std::make_shared<bridge::CoreTask<Outer>>(bridge_.call(std::move(work)));
  const auto id = next_id_++;
  tasks_.emplace(id, task);
  task->async_result(asio::bind_executor(
      bridge::ui_executor(),
      [this, id, op, retried, done = std::move(done), alive = std::weak_ptr<bool>(alive_)](Outer r) mutable {
        // The answer can come after this object is gone, so no member may be touched before this
        // test.
        if (!alive.lock()) return;
        if (auto it = tasks_.find(id); it != tasks_.end()) {
          std::static_pointer_cast<bridge::CoreTask<Outer>>(it->second)->release_cancel();
          tasks_.erase(it);
        }
        // Only the outer error can lead to the gate; an error inside R goes to the caller as it
        // is.
        if (r) return done(std::move(*r));
        if (r.error().code == ErrorCode::vault_locked && gate_ && !retried) {
          gate_([this, op, done = std::move(done), err = r.error(), alive](bool open) mutable {
            if (!alive.lock()) return;
            // Passing true ends the cycle: if the vault is locked again on the second run, the
            // caller gets the error instead of another wait.
            if (open) run_shared<R>(op, std::move(done), true);
            else done(R(std::unexpected(std::move(err))));
          });
          return;
        }
        done(R(std::unexpected(r.error())));
      }));
}

void HostBookBackend::preview(vault::Host draft,
                              std::function<void(Result<host_editor::ConnectionPreview>)> done) {
  using R = Result<host_editor::ConnectionPreview>;
  run<R>(
      [draft = std::move(draft)](HostBook& book) -> asio::awaitable<R> {
        auto op = [draft](vault::Storage& s) { return host_editor::compute_preview(s, draft); };
        co_return co_await book.with_vault(std::move(op));
      },
      std::move(done));
}

void HostBookBackend::save(vault::Host host, std::optional<vault::Host>, std::vector<std::string> tags,
                           Done done) {
  // The host book has no compare-and-save yet: the last save wins.
  run<Result<void>>(
      [host = std::move(host), tags = std::move(tags)](HostBook& book) mutable -> asio::awaitable<Result<void>> {
        // The time is read when the body runs, so a save that waited for the unlock carries the
        // time of its second run.
        co_return co_await book.save_host(std::move(host), std::move(tags), now_ms());
      },
      std::move(done));
}

void HostBookBackend::remove(RecordId id, Done done) {
  run<Result<void>>(
      [id](HostBook& book) -> asio::awaitable<Result<void>> { co_return co_await book.delete_host(id, now_ms()); },
      std::move(done));
}

void HostBookBackend::load_hosts(std::function<void(Result<std::vector<HostEntry>>)> done) {
  using R = Result<std::vector<HostEntry>>;
  run<R>(
      [](HostBook& book) -> asio::awaitable<R> {
        auto rows = co_await book.list_hosts();
        if (!rows) co_return R(std::unexpected(rows.error()));
        co_return host_entries(std::move(*rows));
      },
      std::move(done));
}

// Each row yields one entry, in the same order. An unreadable row keeps its id and name, so it
// stays in the list instead of vanishing.
std::vector<HostEntry> host_entries(std::vector<vault::ops::Row<vault::Host>> rows) {
  std::vector<HostEntry> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    if (auto* h = std::get_if<vault::Host>(&row)) out.emplace_back(std::move(*h));
    else {
      auto& u = std::get<vault::ops::Unreadable>(row);
      out.emplace_back(UnsupportedEntry{u.id, std::move(u.name)});
    }
  }
  return out;
}

}  // namespace korvane::desktop::workspace
