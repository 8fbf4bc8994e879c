/*
 * Produces an ML-KEM-768 ciphertext and shared secret for a given public key. Both routes, the
 * free functions and EncapsulationKey, end in encaps_with, which needs a PublicState already
 * filled by load_public. The free functions load the key on every call, whereas EncapsulationKey
 * loads it once in parse. check_public_key has to pass before a key is loaded, since the steps
 * after it report no errors.
 */
#include "testsupport/crypto/mlkem768_encaps.h"

#include <cstring>

#include "common/crypto/keccak.h"
#include "common/crypto/mlkem768_pke.h"
#include "common/crypto/random.h"

namespace korvane::crypto::mlkem768 {
namespace {
using namespace detail;

// (K, r) = G(m || H(ek)); c = K-PKE.Encrypt(ek, m, r).
void encaps_with(const PublicState& ps, const std::uint8_t m[32], std::uint8_t ct[ciphertext_size],
                 std::uint8_t key[32]) {
  std::uint8_t in[64];
  Scrub s0{in, sizeof in};
  std::memcpy(in, m, 32);
  std::memcpy(in + 32, ps.h, 32);
  auto kr = sha3_512(in);
  Scrub s1{kr.data(), kr.size()};
  // The first half of kr is the shared secret and the second half the encryption randomness, so
  // the same key and m give the same result.
  pke_encrypt(ct, ps, m, kr.data() + 32);
  std::memcpy(key, kr.data(), 32);
}

}  // namespace

Status check_public_key(ByteView ek) {
  if (ek.size() != public_key_size) return fail(CryptoErrc::invalid_key, "ML-KEM-768 public key has the wrong size");
  // Every 12-bit value must already be reduced mod q.
  std::uint32_t bad = 0;
  // Three bytes hold two 12-bit values: 34 12 AB gives a = 0x234 and b = 0xAB1. The size check
  // above keeps these reads in bounds.
  for (int i = 0; i < K * kPolyBytes; i += 3) {
    std::uint32_t a = ek[std::size_t(i)] | (std::uint32_t(ek[std::size_t(i + 1)] & 15) << 8);
    std::uint32_t b = (ek[std::size_t(i + 1)] >> 4) | (std::uint32_t(ek[std::size_t(i + 2)]) << 4);
    // A value of Q or more makes the unsigned subtraction wrap and sets the top bit: Q - 1 gives
    // 0, Q gives 0xFFFFFFFF. Results are gathered without branching on the values.
    bad |= ((Q - 1 - a) | (Q - 1 - b)) >> 31;
  }
  if (bad) return fail(CryptoErrc::invalid_key, "ML-KEM-768 public key is not reduced");
  return {};
}

void encaps_internal(const std::uint8_t ek[public_key_size], const std::uint8_t m[32], std::uint8_t ct[ciphertext_size],
                     std::uint8_t key[32]) noexcept {
  auto ps = std::make_unique<PublicState>();
  load_public(*ps, ek, nullptr);
  encaps_with(*ps, m, ct, key);
}

CryptoResult<Encapsulation> encapsulate_derand(ByteView ek, ByteView m) {
  // encaps_internal reads 32 bytes through a bare pointer, so the length must be settled here.
  if (m.size() != 32) return fail(CryptoErrc::invalid_argument, "ML-KEM message must be 32 bytes");
  TRY(check_public_key(ek));
  Encapsulation e{Bytes(ciphertext_size), SecretBytes(shared_secret_size)};
  encaps_internal(ek.data(), m.data(), e.ciphertext.data(), e.shared_secret.data());
  return e;
}

CryptoResult<Encapsulation> encapsulate(ByteView ek) {
  SecretBytes m(32);
  if (!random_bytes(m.span())) return fail(CryptoErrc::random_failed, "random source failed");
  return encapsulate_derand(ek, m);
}

// Deriving from PublicState lets the header only declare State, while *s_ can be passed straight
// to encaps_with.
struct EncapsulationKey::State : PublicState {};

EncapsulationKey::EncapsulationKey(std::unique_ptr<State> s) : s_(std::move(s)) {}
// The destructor and moves are defaulted here because unique_ptr needs the complete State to
// delete it.
EncapsulationKey::~EncapsulationKey() = default;
EncapsulationKey::EncapsulationKey(EncapsulationKey&&) noexcept = default;
EncapsulationKey& EncapsulationKey::operator=(EncapsulationKey&&) noexcept = default;

// The constructor is private, so a key object starts out here with a checked key, and
// encapsulating needs no second check. A moved-from object has a null s_ and must not be used.
CryptoResult<EncapsulationKey> EncapsulationKey::parse(ByteView ek) {
  TRY(check_public_key(ek));
  auto s = std::make_unique<State>();
  load_public(*s, ek.data(), nullptr);
  return EncapsulationKey(std::move(s));
}

// The view points into the state on the heap; it stays valid when the key is moved, but not once
// its owner is gone.
ByteView EncapsulationKey::bytes() const noexcept { return {s_->ek, public_key_size}; }

void EncapsulationKey::encapsulate_internal(const std::uint8_t m[32], std::uint8_t ct[ciphertext_size],
                                            std::uint8_t key[32]) const noexcept {
  encaps_with(*s_, m, ct, key);
}

CryptoResult<Encapsulation> EncapsulationKey::encapsulate() const {
  std::uint8_t m[32];
  Scrub sm{m, sizeof m};
  if (!random_bytes(m)) return fail(CryptoErrc::random_failed, "random source failed");
  Encapsulation e{Bytes(ciphertext_size), SecretBytes(shared_secret_size)};
  encaps_with(*s_, m, e.ciphertext.data(), e.shared_secret.data());
  return e;
}

}  // namespace korvane::crypto::mlkem768
