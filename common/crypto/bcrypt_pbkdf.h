#pragma once
// bcrypt-pbkdf as OpenSSH uses it to derive the key and IV of an encrypted
// openssh-key-v1 private key file.
#include "common/cancel.h"
#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto {

// Fails with invalid_argument for an empty password or salt, rounds == 0,
// an empty key or one longer than 1024 bytes, or a salt over 1 MiB. Each
// round takes milliseconds and a file may ask for thousands, so the work
// stops between rounds once `cancel` is cancelled (backend, "cancelled").
CryptoResult<SecretBytes> bcrypt_pbkdf(ByteView password, ByteView salt, unsigned rounds, std::size_t key_len,
                                       const Cancel& cancel);

// The message of the error a cancelled derivation returns.
inline constexpr const char* bcrypt_pbkdf_cancelled = "bcrypt-pbkdf cancelled";

}  // namespace korvane::crypto
