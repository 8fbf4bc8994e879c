#pragma once
// tmux layout texts: the classic checksummed string and the JSON document.
#include <string_view>

#include "mux/error.h"
#include "mux/records.h"

namespace korvane::mux::tmux::layout {

// The whole text or an "unexpected multiplexer output" error with a fixed text;
// never a partial layout.
MuxResult<TmuxLayout> parse(std::string_view text);
// tmux's layout checksum of `body`.
std::uint16_t checksum(std::string_view body);

}  // namespace korvane::mux::tmux::layout
