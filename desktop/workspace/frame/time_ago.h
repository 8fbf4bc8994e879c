#pragma once
// "just now", minutes, hours or days before `now_ms`, in the interface
// language; a time ahead of now reads "just now".
#include <cstdint>
#include <string>

#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace {

std::string time_ago(i18n::Language lang, std::int64_t now_ms, std::int64_t then_ms);

}  // namespace korvane::desktop::workspace
