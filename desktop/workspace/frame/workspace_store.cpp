#include "desktop/workspace/frame/workspace_store.h"

#include <asio/bind_executor.hpp>

#include "core/hostbook/host_book.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/frame/workspace_layout.h"
#include "desktop/workspace/frame/terminal_control.h"

namespace korvane::desktop::workspace {
namespace {

// The bound the quit gives the last write of the layout.
constexpr std::chrono::milliseconds kQuitSave{2000};

struct Loaded {
  WorkspaceStore::Book book;
  vault::workspace::Workspace saved;
};

}  // namespace

void apply_restore(Workspace& ws, const RestorePlan& plan) {
  // Half a restore must not overwrite the saved file.
  auto save = std::exchange(ws.hooks().save_layout, nullptr);
  const auto axis = plan.split_axis == 1 ? SplitAxis::down : SplitAxis::right;
  // A tab already open (the shell of a "--local" start) stays the one shown.
  std::optional<std::uint64_t> shown;
  if (auto a = ws.active_tab(); a && *a < ws.tabs().size()) shown = ws.tabs()[*a].tab_key;
  std::optional<std::uint64_t> active;
  // In saved order: each tab takes the next place in the strip, host tabs
  // keeping theirs while they connect.
  for (const auto& t : plan.tabs) {
    if (t.kind == PlannedTab::remote) {
      RestoredTab r{RecordId::make(), t.title, t.host};
      if (t.split) r.split = axis;
      r.split_place = t.split_place;
      r.active = t.active && !shown;
      r.mux_binding = t.mux_binding;
      r.cwd = t.cwd;
      ws.terminal_control().restore_host_tab(std::move(r));
      continue;
    }
    if (!ws.hooks().open_local_shell_in) continue;
    auto opened = ws.hooks().open_local_shell_in(ws, t.cwd);
    if (!opened || ws.tabs().empty()) continue;
    const auto key = ws.tabs().back().tab_key;
    ws.terminal_control().restore_local_title(key, t.title);
    if (t.split) ws.terminal_control().restore_split_member(key, axis, t.split_place);
    if (t.active) active = key;
  }
  if (shown) active = shown;
  for (std::size_t i = 0; active && i < ws.tabs().size(); ++i)
    if (ws.tabs()[i].tab_key == *active) ws.activate_tab(int(i));
  ws.hooks().save_layout = std::move(save);
  ws.notify();
}

WorkspaceStore::WorkspaceStore(Workspace& ws, bridge::CoreBridge bridge, BookSource source)
    : ws_(ws), bridge_(std::move(bridge)), source_(bridge::book_source_or_core(std::move(source))) {}

WorkspaceStore::~WorkspaceStore() {
  ws_.hooks().save_layout = nullptr;
  if (auto core = bridge_.core()) core->flush_workspace = nullptr;
}

void WorkspaceStore::restore(std::function<void(Result<void>)> done) {
  if (book_ || loading_) return;
  loading_ = true;
  using R = Result<Loaded>;
  // Named before the co_await (see CO_VALUE in common/result.h).
  auto work = [source = source_](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<R> {
    CO_TRY(book, co_await source(std::move(core)));
    // Bound first: a return from inside the braces would skip the copy of `book` made before it.
    CO_TRY(saved, co_await book->load_workspace());
    co_return Loaded{book, std::move(saved)};
  };
  auto task = std::make_shared<bridge::CoreTask<R>>(bridge_.call(std::move(work)));
  task_ = task;
  task->async_result(asio::bind_executor(
      bridge::ui_executor(), [this, done = std::move(done), alive = std::weak_ptr<bool>(alive_)](R r) {
        if (!alive.lock()) return;
        if (auto t = std::static_pointer_cast<bridge::CoreTask<R>>(task_)) t->release_cancel();
        task_.reset();
        loading_ = false;
        if (!r) {
          if (done) done(std::unexpected(r.error()));
          return;
        }
        const auto plan = restore_plan(r->saved);
        apply_restore(ws_, plan);
        start_saving(std::move(r->book), plan.window_id);
        if (done) done(Result<void>{});
      }));
}

void WorkspaceStore::start_saving(Book book, const RecordId& window_id) {
  book_ = book;
  // Errors of a save are not shown: the next change saves again.
  ws_.hooks().save_layout = [book, window_id](Workspace&, const LayoutPicture& p) {
    (void)book->save_workspace(saved_workspace(p, window_id));
  };
  if (auto core = bridge_.core()) {
    std::weak_ptr<core::hostbook::HostBook> weak = book;
    core->flush_workspace = [weak]() -> asio::awaitable<Result<void>> {
      auto b = weak.lock();
      if (!b) co_return Result<void>{};
      co_return co_await b->flush_pending_workspace(kQuitSave);
    };
  }
  ws_.persist_state();
}

void WorkspaceStore::final_save() {
  ws_.persist_state();
  ws_.hooks().save_layout = nullptr;
}

}  // namespace korvane::desktop::workspace
