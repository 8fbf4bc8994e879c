#pragma once
// Whole JSON texts holding one multiplexer record, read for tests: the program
// reads these records inside the documents that carry them.
#include <string_view>

#include "mux/records_json.h"

namespace korvane::mux::json_form {

ReadResult<RemoteSession> remote_session_from_json(std::string_view text);
ReadResult<LayoutNode> layout_from_json(std::string_view text);

}  // namespace korvane::mux::json_form
