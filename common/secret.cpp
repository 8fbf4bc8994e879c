#include "common/secret.h"

#include <openssl/crypto.h>

namespace korvane {

void secure_zero(void* p, std::size_t n) noexcept {
  if (p && n) OPENSSL_cleanse(p, n);
}

bool SecretBytes::equals(std::span<const std::uint8_t> other) const noexcept {
  if (other.size() != data_.size()) return false;
  return CRYPTO_memcmp(data_.data(), other.data(), data_.size()) == 0;
}

}  // namespace korvane
