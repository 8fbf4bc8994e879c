#pragma once
// The keys page of the window, over its own calls into the host book.
#include <memory>

namespace korvane::desktop::workspace {
class Workspace;
class LockScreen;
namespace keys { class KeysPage; }
}  // namespace korvane::desktop::workspace

namespace korvane::desktop::ui {

// Reads the hosts from the host list and copies to the window's clipboard.
std::unique_ptr<workspace::keys::KeysPage> make_keys_page(workspace::Workspace& ws, workspace::LockScreen* lock);

}  // namespace korvane::desktop::ui
