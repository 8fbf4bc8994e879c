#pragma once
// Device-local state files: sealed per name, never synchronised.
#include <optional>

#include "vault/records/workspace.h"
#include "vault/storage/storage.h"

namespace korvane::vault::local_files {

inline constexpr std::size_t kMaxContent = 16776192;

// First 8 bytes of SHA-256 of the name, little-endian.
std::uint64_t name_tag(std::string_view name);
VaultResult<std::filesystem::path> path_for(const std::filesystem::path& dir, std::string_view name);
// The host book's name for the same check.
inline VaultResult<std::filesystem::path> path_of(const std::filesystem::path& dir, std::string_view name) {
  return path_for(dir, name);
}

// Runs `body` under the storage's device-local lock. A lock left by a holder
// that failed half-way is refused; an exception escaping `body` leaves the
// files in an unknown state, so it marks the lock failed and is reported as
// a storage failure.
template <class T, class F>
VaultResult<T> hold(Storage& s, F&& body) noexcept {
  try {
    std::unique_lock<std::mutex> lock(s.local_mutex);
    if (s.local_poisoned) return std::unexpected(VaultError::of(VaultError::Kind::storage_failed));
    try {
      return body();
    } catch (...) {
      s.local_poisoned = true;
      return std::unexpected(VaultError::of(VaultError::Kind::storage_failed));
    }
  } catch (...) {
    return std::unexpected(VaultError::of(VaultError::Kind::storage_failed));
  }
}

VaultResult<std::optional<crypto::Bytes>> read(Storage& s, const std::filesystem::path& dir, std::string_view name);
VaultResult<void> write(Storage& s, const std::filesystem::path& dir, std::string_view name, crypto::ByteView content);
VaultResult<void> remove(Storage& s, const std::filesystem::path& dir, std::string_view name);

}  // namespace korvane::vault::local_files

namespace korvane::vault::workspace_store {
// The saved windows; a damaged file is set aside and gives none.
VaultResult<std::vector<WorkspaceWindow>> load(Storage& s, const std::filesystem::path& dir);
}  // namespace korvane::vault::workspace_store
