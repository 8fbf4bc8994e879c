#pragma once
// The recovery words a device keeps until the user has written them down and
// proved it: the words themselves, the three word numbers asked, and the check
// of the three words typed.
#include <cstddef>  // before asio

#include <array>
#include <cstdint>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "common/secret.h"

namespace korvane::core::hostbook {

class HostBook;

// "core.vault_locked" while the vault is closed.
asio::awaitable<Result<SecretString>> recovery_words(HostBook& book);
asio::awaitable<Result<std::array<std::uint8_t, 3>>> recovery_challenge(HostBook& book);
// The words as written down: white space and capitals do not count. The typed
// words are zeroed when the check is done.
asio::awaitable<Result<void>> confirm_recovery_words(HostBook& book, std::array<SecretString, 3> typed);

}  // namespace korvane::core::hostbook
