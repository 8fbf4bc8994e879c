#pragma once
// A private key file named by a host (its IdentityFile), read when the host
// is dialled and decoded, with its passphrase asked when it has one.
#include <cstddef>  // before asio

#include <filesystem>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/result.h"
#include "common/secret.h"
#include "keys/private_key.h"
#include "ssh/error.h"

namespace korvane::core::connect {

// Larger files are no key files.
inline constexpr std::size_t kMaxKeyFileBytes = 1048576;

// The file's text: a regular file of at most kMaxKeyFileBytes. Errors:
// "core.key_unavailable" when it cannot be opened, "core.invalid_input" for
// anything but a regular file or a larger one, "core.local_io" when reading fails.
Result<SecretString> read_key_file(const std::filesystem::path& path);

// Asks for the passphrase of the key named; the caller's question limit and refusals apply.
using PassphraseAsk = std::function<asio::awaitable<Result<SecretString>>(std::string key_name)>;

// Decodes the text; a protected key asks once through `ask`. Errors:
// "core.invalid_input" for a text that is no private key,
// "core.security_key_file_unsupported" for a security key's file,
// "core.key_unavailable" when the answer does not open it, the question's own
// errors (refused, expired) unchanged.
asio::awaitable<Result<keys::PrivateKey>> decode_key_with_prompt(SecretString text, std::string key_name,
                                                                 PassphraseAsk ask, Cancel cancel);

// Both, the file and the key derivation on the blocking pool.
asio::awaitable<Result<keys::PrivateKey>> load_key_file(std::filesystem::path path, PassphraseAsk ask, Cancel cancel);

// A key file's failure as the sign-in reports it (CodedError::from_ssh gives the code back).
ssh::SshError sign_in_error(const CodedError& e);

}  // namespace korvane::core::connect
