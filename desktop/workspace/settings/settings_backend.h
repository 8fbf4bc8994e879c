#pragma once
// The settings pages' calls over the core's host book, through the bridge.
#include <memory>

#include "desktop/workspace/settings/general_page.h"
#include "desktop/workspace/settings/terminal_page.h"

namespace korvane::desktop::workspace {
class HostBookBackend;
}

namespace korvane::desktop::workspace::settings {

TerminalCalls host_book_terminal_calls(std::shared_ptr<HostBookBackend> book);
GeneralCalls host_book_general_calls(std::shared_ptr<HostBookBackend> book);

}  // namespace korvane::desktop::workspace::settings
