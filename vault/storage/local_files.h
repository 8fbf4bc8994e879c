#pragma once
// Device-local state files: sealed per name, never synchronised.
#include <optional>

#include "vault/records/workspace.h"
#include "vault/storage/storage.h"

namespace korvane::vault::storage::local_files {

inline constexpr std::size_t kMaxContent = 16776192;

// First 8 bytes of SHA-256 of the name, little-endian.
std::uint64_t name_tag(std::string_view name);
VaultResult<std::filesystem::path> path_for(const std::filesystem::path& dir, std::string_view name);
// The host book's name for the same check.
inline VaultResult<std::filesystem::path> path_of(const std::filesystem::path& dir, std::string_view name) {
  return path_for(dir, name);
}

// Runs `body` under the storage's device-local lock (see `Storage::hold_local`).
template <class T, class F>
VaultResult<T> hold(Storage& s, F&& body) noexcept {
  return s.template hold_local<T>(std::forward<F>(body));
}

VaultResult<std::optional<crypto::Bytes>> read(Storage& s, const std::filesystem::path& dir, std::string_view name);
// A file an older version wrote before it sealed its files is read as its
// bytes lie (`plain`): one whose start is not the seal's mark. Its owner
// reads it once and writes it again sealed.
struct LocalBytes {
  crypto::Bytes bytes;
  bool plain = false;
};
VaultResult<std::optional<LocalBytes>> read_sealed_or_plain(Storage& s, const std::filesystem::path& dir,
                                                            std::string_view name);
VaultResult<void> write(Storage& s, const std::filesystem::path& dir, std::string_view name, crypto::ByteView content);
VaultResult<void> remove(Storage& s, const std::filesystem::path& dir, std::string_view name);

}  // namespace korvane::vault::storage::local_files

namespace korvane::vault::storage::workspace_store {
// The saved windows; a damaged file is set aside and gives none.
VaultResult<std::vector<records::WorkspaceWindow>> load(Storage& s, const std::filesystem::path& dir);
}  // namespace korvane::vault::storage::workspace_store
