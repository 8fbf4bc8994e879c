/*
 * Backs the zeroing allocator: blocks under 256 KiB come from operator new, the rest from mmap,
 * and both are wiped before release.
 */
#include "common/secret.h"

#include <openssl/crypto.h>
#include <sys/mman.h>

namespace korvane {
namespace {
// From this size on a block is a mapping of its own.
constexpr std::size_t kMappedBytes = std::size_t(256) << 10;
}  // namespace

void* secret_allocate(std::size_t bytes) {
  if (bytes < kMappedBytes) return ::operator new(bytes);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void secret_deallocate(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  secure_zero(p, bytes);
  // The size alone picks the release call, so it must equal the allocated one: 262143 bytes came
  // from the heap, 262144 were mapped.
  if (bytes < kMappedBytes) ::operator delete(p);
  else munmap(p, bytes);
}

void secure_zero(void* p, std::size_t n) noexcept {
  if (p && n) OPENSSL_cleanse(p, n);
}

bool SecretBytes::equals(std::span<const std::uint8_t> other) const noexcept {
  if (other.size() != data_.size()) return false;
  return CRYPTO_memcmp(data_.data(), other.data(), data_.size()) == 0;
}

}  // namespace korvane
