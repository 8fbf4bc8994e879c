#pragma once
// A caller of the host book whose calls, refused while the vault is locked,
// wait for the lock screen's unlock and run then.
#include <memory>

namespace korvane::desktop::workspace {
class HostBookBackend;
class LockScreen;
}  // namespace korvane::desktop::workspace

namespace korvane::desktop::ui {

std::unique_ptr<workspace::HostBookBackend> gated_host_book(workspace::LockScreen* lock);

}  // namespace korvane::desktop::ui
