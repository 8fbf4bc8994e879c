#pragma once
// How long since `started_at_ms` at `now_ms`: under a minute, minutes, hours
// (up to 47) or days, in the interface language; a clock behind the start
// reads as under a minute. The tunnels' age and a waiting agent's wait.
#include <cstdint>
#include <string>

#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace {

std::string duration_text(i18n::Language l, std::int64_t started_at_ms, std::int64_t now_ms);

}  // namespace korvane::desktop::workspace
