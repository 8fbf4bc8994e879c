#pragma once
// "just now", "3 minutes ago", …: how long ago a moment was, in the interface language.
#include <cstdint>
#include <string>

#include "desktop/i18n/text.h"

namespace korvane::desktop::workspace {

std::string time_ago(i18n::Language lang, std::int64_t now_ms, std::int64_t then_ms);

}  // namespace korvane::desktop::workspace
