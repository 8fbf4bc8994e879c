#include "core/boot/vault_key_copies.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace korvane::core::boot {
namespace {

using keyring::KeyringError;

// Absent: one copy. Not a plain positive number: not ours to guess.
asio::awaitable<Expected<std::uint32_t, KeyringError>> read_count(keyring::PlatformKeyring& ring,
                                                                  const std::string& entry) {
  auto held = co_await ring.get(entry);
  if (!held) co_return std::unexpected(held.error());
  if (!*held) co_return 1u;
  const auto* text = reinterpret_cast<const char*>((*held)->data());
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text, text + (*held)->size(), n);
  if (ec != std::errc() || end != text + (*held)->size() || n == 0)
    co_return std::unexpected(KeyringError(KeyringError::Failed, "unreadable copy count"));
  co_return n;
}

asio::awaitable<Expected<void, KeyringError>> write_count(keyring::PlatformKeyring& ring, std::string entry,
                                                          std::uint32_t n) {
  if (n <= 1) co_return co_await ring.remove(std::move(entry));
  const std::string text = std::to_string(n);
  co_return co_await ring.store(std::move(entry),
                                SecretBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), false);
}

}  // namespace

std::string vault_key_copies_entry(std::string_view vault_id) {
  return "korvane/vault/" + std::string(vault_id) + "/copies";
}

asio::awaitable<Expected<void, KeyringError>> add_vault_key_copy(keyring::PlatformKeyring& ring,
                                                                std::string vault_id) {
  const std::string entry = vault_key_copies_entry(vault_id);
  auto n = co_await read_count(ring, entry);
  if (!n) co_return std::unexpected(n.error());
  if (*n == UINT32_MAX) co_return Expected<void, KeyringError>{};
  co_return co_await write_count(ring, entry, *n + 1);
}

asio::awaitable<Expected<bool, KeyringError>> release_vault_key_copy(keyring::PlatformKeyring& ring,
                                                                    std::string vault_id) {
  const std::string entry = vault_key_copies_entry(vault_id);
  auto n = co_await read_count(ring, entry);
  if (!n) co_return std::unexpected(n.error());
  if (*n == 1) {
    // The count entry goes with the key (a name without an entry succeeds).
    auto gone = co_await ring.remove(entry);
    if (!gone) co_return std::unexpected(gone.error());
    co_return true;
  }
  auto kept = co_await write_count(ring, entry, *n - 1);
  if (!kept) co_return std::unexpected(kept.error());
  co_return false;
}

}  // namespace korvane::core::boot
