/*
 * Reads kernel randomness directly, or through one mutex-guarded pool for bulk use.
 */
#include "common/crypto/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace korvane::crypto {

bool random_bytes(std::span<std::uint8_t> out) noexcept {
  std::size_t off = 0;
  while (off < out.size()) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from off.
    ssize_t n = getrandom(out.data() + off, out.size() - off, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  if (!random_bytes({reinterpret_cast<std::uint8_t*>(&v), sizeof v})) std::abort();
  return v;
}

void random_fill(std::span<std::uint8_t> out) noexcept {
  static std::mutex mu;
  static std::uint8_t pool[4096];
  static std::size_t left = 0;
  std::lock_guard lock(mu);
  std::uint8_t* p = out.data();
  std::size_t n = out.size();
  while (n > 0) {
    if (left == 0) {
      if (!random_bytes(pool)) std::abort();
      left = sizeof pool;
    }
    std::size_t take = n < left ? n : left;
    // Unused bytes sit at the pool's end. With a full pool, a 5000-byte request takes 4096,
    // refills, takes 904 and leaves 3192.
    std::uint8_t* from = pool + sizeof pool - left;
    std::memcpy(p, from, take);
    std::memset(from, 0, take);  // a byte handed out is never handed out again
    left -= take;
    p += take;
    n -= take;
  }
}

}  // namespace korvane::crypto
