#pragma once
// Argon2id version 0x13 (libargon2) and the password normalisation rules.
#include <cstddef>
#include <memory>
#include <string_view>

#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto {

struct Argon2Params {
  std::uint32_t m_kib = 65536;  // memory in KiB
  std::uint32_t t = 3;          // passes
  std::uint32_t p = 4;          // lanes (and threads)
};

// Working memory for a hash to come, mapped and faulted in ahead (about as
// long as a fifth of the hash), so the hash itself spends no time on page
// faults. Kept out of core dumps; the library wipes it after each hash. One
// hash at a time.
class Argon2Memory {
 public:
  // Room for a hash with `params`; fails with backend when the pages cannot be had.
  static CryptoResult<std::unique_ptr<Argon2Memory>> map(const Argon2Params& params);
  ~Argon2Memory();
  Argon2Memory(const Argon2Memory&) = delete;
  Argon2Memory& operator=(const Argon2Memory&) = delete;

  std::size_t size() const { return size_; }
  const std::uint8_t* data() const { return base_; }

 private:
  Argon2Memory(std::uint8_t* base, std::size_t size) : base_(base), size_(size) {}
  std::uint8_t* base_;
  std::size_t size_;
};

// No secret, no associated data. Parameters the library refuses fail with
// invalid_argument. With `memory` large enough for `params` the hash works in
// it; otherwise the library allocates its own.
CryptoResult<SecretBytes> argon2id(ByteView password, ByteView salt, const Argon2Params& params,
                                   std::size_t out_len = 32, Argon2Memory* memory = nullptr);

enum class PasswordRefusal : std::uint8_t {
  too_long,      // more than 1024 bytes in, or more than 256 bytes after NFKC
  too_short,     // fewer than 10 code points after NFKC
  invalid_text,  // not valid UTF-8
};

// NFKC-normalises a password: at most 1024 bytes in, at most 256 bytes and
// at least 10 code points out. The result is the normalised UTF-8.
Expected<SecretBytes, PasswordRefusal> normalize_password(std::string_view password);

}  // namespace korvane::crypto
