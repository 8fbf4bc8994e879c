#pragma once
// Two copies of one vault opened by one keyring (two homes of the same account
// on one session) share the vault's keyring key, as the key's entry is named
// by the vault id alone. The keyring keeps how many copies use it, so that
// one copy's erase does not lock the others out.
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/result.h"
#include "platform-desktop/keyring/platform_keyring.h"

namespace korvane::core::boot {

// "korvane/vault/<vault id>/copies": the number of copies, in decimal; no
// entry means one copy.
std::string vault_key_copies_entry(std::string_view vault_id);

// One more copy now opens by the key already under the vault's entry. The id
// is taken by value: the call may outlive its caller's temporaries.
asio::awaitable<Expected<void, keyring::KeyringError>> add_vault_key_copy(keyring::PlatformKeyring& ring,
                                                                        std::string vault_id);

// This copy stops using the key. True when it was the last one (the vault's
// keyring entries are the caller's to remove); false when another copy still
// uses them, which then stay. A count that cannot be read is an error: the
// entries are kept rather than taken from a copy that may need them.
asio::awaitable<Expected<bool, keyring::KeyringError>> release_vault_key_copy(keyring::PlatformKeyring& ring,
                                                                            std::string vault_id);

}  // namespace korvane::core::boot
