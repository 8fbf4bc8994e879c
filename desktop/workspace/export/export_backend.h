#pragma once
// The export page's run over the core's host book, through the bridge.
#include <memory>

#include "desktop/workspace/export/export_page.h"

namespace korvane::desktop::workspace {
class HostBookBackend;
}

namespace korvane::desktop::workspace::exports {

ExportCalls host_book_export_calls(std::shared_ptr<HostBookBackend> book);

}  // namespace korvane::desktop::workspace::exports
