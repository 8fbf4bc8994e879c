#pragma once
// Checks of texts that come from the user or from stored files.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/coded_error.h"

namespace korvane {

namespace local_path {
// An absolute path without NUL and without ".." components; else "core.invalid_input".
Result<std::filesystem::path> parse(std::string_view text);
}  // namespace local_path

namespace shortcuts {
bool is_valid_action(std::string_view name) noexcept;
bool is_valid_combination(std::string_view keys) noexcept;
inline constexpr std::size_t kMaxEntries = 32;
// Any map-like range of (action name, key combination) pairs.
template <class Map>
bool is_valid(const Map& map) {
  if (map.size() > kMaxEntries) return false;
  for (const auto& [action, keys] : map)
    if (!is_valid_action(action) || !is_valid_combination(keys)) return false;
  return true;
}
}  // namespace shortcuts

// "localhost" in any case, 127.x.y.z, or ::1 in any valid spelling.
bool is_loopback_host(std::string_view host);

}  // namespace korvane
