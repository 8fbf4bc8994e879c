#pragma once
// The core's image send for the chooser, run over the bridge.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/record_id.h"

namespace korvane::desktop::workspace {
class HostBookBackend;
}
#include "desktop/workspace/media/image_sender.h"

namespace korvane::desktop::workspace::media {

// A tab's session id to the core's session and terminal ids; none once gone.
using CoreIds = std::function<std::optional<std::pair<RecordId, RecordId>>(const std::string& session_id)>;
// `book` answers the hosts' upload folders; none: the built-in folder.
ImageCalls core_image_calls(CoreIds ids, HostBookBackend* book);

}  // namespace korvane::desktop::workspace::media
