#pragma once
// The window's saved workspace: read back at start (local shells reopen, host
// tabs start connecting, the split and the active tab come back), then every
// changed layout is handed to the host book, and quit waits for the last write.
#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/host_book_source.h"
#include "desktop/workspace/frame/restored_tabs.h"

namespace korvane::core::hostbook { class HostBook; }

namespace korvane::desktop::workspace {

class Workspace;

// Reopens the plan's tabs in the workspace. Local shells go through the
// workspace's `open_local_shell_in` hook, host tabs through the layout's
// restored tabs (their sessions start at once). Nothing is saved meanwhile.
void apply_restore(Workspace& ws, const RestorePlan& plan);

class WorkspaceStore {
public:
  using Book = bridge::OpenBook;
  // Where the open host book comes from; the default asks the core context.
  using BookSource = bridge::BookSource;

  WorkspaceStore(Workspace& ws, bridge::CoreBridge bridge, BookSource source = {});
  ~WorkspaceStore();
  WorkspaceStore(const WorkspaceStore&) = delete;
  WorkspaceStore& operator=(const WorkspaceStore&) = delete;

  // Loads and reopens once; afterwards the layout is saved on every change.
  // `done` hears the load's outcome (a failed load reopens nothing and saves
  // nothing, so the saved file stays as it was).
  void restore(std::function<void(Result<void>)> done = {});
  bool restored() const { return bool(book_); }
  // Quit: the last layout goes to the host book and nothing is saved after it.
  void final_save();

private:
  void start_saving(Book book, const RecordId& window_id);

  Workspace& ws_;
  bridge::CoreBridge bridge_;
  BookSource source_;
  Book book_;
  bool loading_ = false;
  std::shared_ptr<void> task_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvane::desktop::workspace
