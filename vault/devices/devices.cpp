/*
 * Reads device names from the vault document and turns platform texts into enum values. An absent
 * name is a successful empty result, while a malformed row is an error.
 */
#include "vault/devices/devices.h"

#include <array>

#include "vault/doc/records_access.h"

namespace korvane::vault::devices {
using K = VaultError::Kind;

VaultResult<std::optional<std::string>> name_of(const storage::Storage& s, const RecordId& device_id) {
  if (s.closed()) return verr(K::storage_failed);
  const auto id_text = device_id.to_string();
  // Checked before the row is read, because a removed device may still have one.
  if (doc::is_tombstoned(s.vdoc(), id_text)) return std::optional<std::string>{};
  auto row = doc::read_in(s.vdoc(), doc::roots::devices, id_text);
  if (!row) return verr(K::document_invalid);
  if (!*row) return std::optional<std::string>{};
  if (!(*row)->is_object()) return verr(K::document_invalid);
  auto it = (*row)->find("name");
  if (it == (*row)->end() || !it->is_string()) return verr(K::newer_writer_required);
  auto name = it->get<std::string>();
  if (name.empty()) return std::optional<std::string>{};
  return std::optional(std::move(name));
}

std::optional<DevicePlatform> platform_from_text(std::string_view text) noexcept {
  // Must keep the order of DevicePlatform, since the index is cast to the enum: "macos" at index 2
  // becomes DevicePlatform::macos.
  static constexpr std::array<std::string_view, 7> kNames = {"linux", "windows", "macos",  "ios",
                                                             "ipados", "android", "fire_os"};
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == text) return static_cast<DevicePlatform>(i);
  return std::nullopt;
}

}  // namespace korvane::vault::devices
