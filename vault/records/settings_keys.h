#pragma once
// Every key the device-local settings record reads: its stored form leaves
// some out at their default, so a writer knows which stored keys to drop.
#include <string_view>
#include <vector>

namespace korvane::vault::records {

std::vector<std::string_view> local_settings_keys();

}  // namespace korvane::vault::records
