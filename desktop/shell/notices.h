#pragma once
// The open-source notices of everything the program is built from.
#include <string_view>

namespace korvane::desktop::shell {
// The whole text, built once; printed by "--license-notices".
std::string_view notices_text();
}
