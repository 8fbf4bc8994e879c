/*
 * Parses a whole JSON text and hands the value to the matching record reader; a parse error
 * returns early.
 */
#include "testsupport/mux/records_text.h"

#include "common/result.h"

namespace korvane::mux::json_form {

ReadResult<RemoteSession> remote_session_from_json(std::string_view text) {
  auto v = TRY(parse(text));
  return read_session(v);
}

ReadResult<LayoutNode> layout_from_json(std::string_view text) {
  auto v = TRY(parse(text));
  return read_layout(v);
}

}  // namespace korvane::mux::json_form
