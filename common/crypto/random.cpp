#include "common/crypto/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace korvane::crypto {

bool random_bytes(std::span<std::uint8_t> out) noexcept {
  std::size_t off = 0;
  while (off < out.size()) {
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

}  // namespace korvane::crypto
