#pragma once
// The host rows' menu over its own calls into the host book.

namespace korvane::desktop::workspace {
class Workspace;
class LockScreen;
}  // namespace korvane::desktop::workspace

namespace korvane::desktop::ui {

// The export step of a host row: asked of the host book (waiting at the lock
// screen while the vault is locked), the block copied to the window's clipboard.
void start_host_row_export(workspace::Workspace& ws, workspace::LockScreen* lock);

}  // namespace korvane::desktop::ui
