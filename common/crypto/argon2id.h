#pragma once
// Argon2id version 0x13 (libargon2) and the password normalisation rules.
#include <string_view>

#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto {

struct Argon2Params {
  std::uint32_t m_kib = 65536;  // memory in KiB
  std::uint32_t t = 3;          // passes
  std::uint32_t p = 4;          // lanes (and threads)
};

// No secret, no associated data. Parameters the library refuses fail with
// invalid_argument.
CryptoResult<SecretBytes> argon2id(ByteView password, ByteView salt, const Argon2Params& params,
                                   std::size_t out_len = 32);

enum class PasswordRefusal : std::uint8_t {
  too_long,      // more than 1024 bytes in, or more than 256 bytes after NFKC
  too_short,     // fewer than 10 code points after NFKC
  invalid_text,  // not valid UTF-8
};

// NFKC-normalises a password: at most 1024 bytes in, at most 256 bytes and
// at least 10 code points out. The result is the normalised UTF-8.
Expected<SecretBytes, PasswordRefusal> normalize_password(std::string_view password);

}  // namespace korvane::crypto
