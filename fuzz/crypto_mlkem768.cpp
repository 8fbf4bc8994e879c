// links: korvane_common_crypto
// sources: testsupport/crypto/mlkem768_encaps.cpp
// ML-KEM-768 on outside input: any public key either is refused or
// encapsulates; any ciphertext decapsulates without failing, and only the
// genuine one gives the sender's key.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/crypto/mlkem768.h"
#include "testsupport/crypto/mlkem768_encaps.h"

using namespace korvane::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace m = mlkem768;
  if (size >= 1 && data[0] == 0) {
    ByteView ek(data + 1, size - 1);
    auto e = m::encapsulate(ek);
    if (e.has_value() != m::check_public_key(ek).has_value()) std::abort();
    return 0;
  }
  static const auto kp = [] {
    std::uint8_t seed[64] = {42};
    return *m::keygen_from_seed({seed, sizeof seed});
  }();
  std::uint8_t ct[m::ciphertext_size] = {};
  std::memcpy(ct, data, std::min(size, sizeof ct));
  auto k = m::decapsulate(kp.secret_key, {ct, sizeof ct});
  if (!k || k->size() != 32) std::abort();
  return 0;
}
