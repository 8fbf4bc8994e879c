#pragma once
// Reading the device rows of the vault document.
#include <optional>
#include <string>

#include "vault/storage/storage.h"

namespace korvane::vault::devices {

enum class DevicePlatform : std::uint8_t { linux, windows, macos, ios, ipados, android, fire_os };

// The display name of a device row; none for a removed device, a missing
// row or an empty name. A row without a text "name" was written by a newer
// version.
VaultResult<std::optional<std::string>> name_of(const storage::Storage& s, const RecordId& device_id);

// Exact, case-sensitive: "linux" ... "fire_os"; anything else is none.
std::optional<DevicePlatform> platform_from_text(std::string_view text) noexcept;

}  // namespace korvane::vault::devices
