#pragma once
// Finite-field Diffie-Hellman: the fixed MODP groups 14, 16 and 18 and
// group-exchange groups (OpenSSL).
#include "common/crypto/error.h"
#include "common/secret.h"

struct evp_pkey_st;

namespace korvane::crypto {

enum class DhGroup : std::uint8_t { group14, group16, group18 };  // 2048, 4096, 8192 bits

// Checks a group a server offers in a group exchange: p odd, of min_bits to
// max_bits bits, without a prime factor below 2000; 1 < g < p-1.
// Trial division only, on purpose: a probabilistic primality test of an
// 8192-bit modulus costs from a tenth of a second to seconds on every
// connect (OpenSSL 3 insists on 64 rounds), and a server that sends a bad
// group only weakens its own session. OpenSSH's client checks no more.
Status dh_check_group(ByteView p, ByteView g, unsigned min_bits, unsigned max_bits);

class Dh {
public:
  // private_bits: the length of the secret exponent (0: OpenSSL's choice,
  // for explicit groups as long as p).
  static CryptoResult<Dh> generate(DhGroup group, unsigned private_bits = 0);
  // p and g unsigned big-endian; check them with dh_check_group first.
  static CryptoResult<Dh> generate(ByteView p, ByteView g, unsigned private_bits = 0);

  Dh(Dh&& o) noexcept;
  Dh& operator=(Dh&& o) noexcept;
  Dh(const Dh&) = delete;
  Dh& operator=(const Dh&) = delete;
  ~Dh();

  const Bytes& p() const noexcept { return p_; }
  const Bytes& g() const noexcept { return g_; }
  // Our public value, unsigned big-endian without leading zeros.
  const Bytes& public_value() const noexcept { return pub_; }
  // The shared secret K, left-padded to the length of p. A peer value
  // outside 1 < f < p-1 is refused.
  CryptoResult<SecretBytes> derive(ByteView peer_public) const;

private:
  Dh() = default;
  evp_pkey_st* pkey_ = nullptr;
  Bytes p_, g_, pub_;
};

}  // namespace korvane::crypto
