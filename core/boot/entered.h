#pragma once
// What the user typed to open the vault: its password, or its recovery phrase
// (which opens an existing vault in any unlock mode).
#include <cstdint>

namespace korvane::core::boot {
enum class Entered : std::uint8_t { password, recovery_phrase };
}  // namespace korvane::core::boot
