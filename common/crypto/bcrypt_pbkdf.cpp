/*
 * Derives key bytes from a password and salt with the bcrypt-based KDF. Each pass of the outer
 * loop in bcrypt_pbkdf makes one 32-byte block: it hashes the salt with a block counter, runs
 * bcrypt_hash for the given rounds, XORs the results and scatters them over the key. bcrypt_hash
 * in turn keys a fresh Blowfish state through repeated expand calls, then encrypts a fixed text
 * with it.
 */
#include "common/crypto/bcrypt_pbkdf.h"

#include <cstring>

#include "common/crypto/hash.h"

namespace korvane::crypto {
namespace detail {
// Laid out as init copies it: 18 subkeys, then four boxes of 256 words, 18 + 1024 = 1042.
extern const std::uint32_t kBlowfishInit[1042];
}

namespace {

struct Blowfish {
  std::uint32_t p[18];
  std::uint32_t s[4][256];

  void init() noexcept {
    std::memcpy(p, detail::kBlowfishInit, sizeof p);
    std::memcpy(s, detail::kBlowfishInit + 18, sizeof s);
  }
  std::uint32_t f(std::uint32_t x) const noexcept {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }
  void encipher(std::uint32_t& xl, std::uint32_t& xr) const noexcept {
    std::uint32_t l = xl ^ p[0], r = xr;
    for (int i = 1; i <= 16; i += 2) {
      r ^= f(l) ^ p[i];
      l ^= f(r) ^ p[i + 1];
    }
    xl = r ^ p[17];
    xr = l;
  }
};

// Reads 4 bytes big-endian, wrapping around the data.
std::uint32_t stream2word(const std::uint8_t* data, std::size_t len, std::size_t& pos) noexcept {
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    // The wrap happens before the read, so pos may equal len on return. len must not be 0.
    if (pos >= len) pos = 0;
    w = (w << 8) | data[pos++];
  }
  return w;
}

// Eksblowfish key schedule: with data (the salt) mixed in when given.
void expand(Blowfish& c, const std::uint8_t* data, std::size_t data_len, const std::uint8_t* key,
            std::size_t key_len) noexcept {
  std::size_t j = 0;
  for (auto& w : c.p) w ^= stream2word(key, key_len, j);
  // The offset restarts because the reads switch from the key to the salt.
  j = 0;
  std::uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    if (data) {
      l ^= stream2word(data, data_len, j);
      r ^= stream2word(data, data_len, j);
    }
    c.encipher(l, r);
    c.p[i] = l;
    c.p[i + 1] = r;
  }
  // l, r and j carry on from the subkey loop. With a 64-byte salt that loop read 72 bytes, so the
  // boxes start at salt byte 8.
  for (auto& box : c.s)
    for (int k = 0; k < 256; k += 2) {
      if (data) {
        l ^= stream2word(data, data_len, j);
        r ^= stream2word(data, data_len, j);
      }
      c.encipher(l, r);
      box[k] = l;
      box[k + 1] = r;
    }
}

void bcrypt_hash(const std::uint8_t sha2pass[64], const std::uint8_t sha2salt[64], std::uint8_t out[32]) noexcept {
  static const std::uint8_t kMagic[] = "OxychromaticBlowfishSwatDynamite";
  Blowfish c;
  c.init();
  expand(c, sha2salt, 64, sha2pass, 64);
  for (int i = 0; i < 64; ++i) {
    expand(c, nullptr, 0, sha2salt, 64);
    expand(c, nullptr, 0, sha2pass, 64);
  }
  std::uint32_t cdata[8];
  std::size_t j = 0;
  // Exactly 32 bytes fill the eight words; the string's terminator is left out.
  for (auto& w : cdata) w = stream2word(kMagic, 32, j);
  for (int i = 0; i < 64; ++i)
    for (int b = 0; b < 8; b += 2) c.encipher(cdata[b], cdata[b + 1]);
  for (int i = 0; i < 8; ++i) {  // little-endian words, as OpenBSD writes them
    out[4 * i] = std::uint8_t(cdata[i]);
    out[4 * i + 1] = std::uint8_t(cdata[i] >> 8);
    out[4 * i + 2] = std::uint8_t(cdata[i] >> 16);
    out[4 * i + 3] = std::uint8_t(cdata[i] >> 24);
  }
  secure_zero(&c, sizeof c);
  secure_zero(cdata, sizeof cdata);
}

}  // namespace

CryptoResult<SecretBytes> bcrypt_pbkdf(ByteView password, ByteView salt, unsigned rounds, std::size_t key_len,
                                       const Cancel& cancel) {
  // Empty input would leave nothing to derive from. The 1024-byte limit keeps the stride at 32 or
  // less.
  if (rounds < 1 || password.empty() || salt.empty() || key_len == 0 || key_len > 32 * 32 || salt.size() > (1u << 20))
    return fail(CryptoErrc::invalid_argument, "bcrypt-pbkdf parameters out of range");
  SecretBytes key(key_len);
  // For a 48-byte key the stride is 2 and amt is 24: block 1 fills bytes 0, 2 to 46 and block 2
  // fills 1, 3 to 47.
  const std::size_t stride = (key_len + 31) / 32;
  std::size_t amt = (key_len + stride - 1) / stride;
  std::uint8_t sha2pass[64], sha2salt[64], out[32], tmp[32];
  auto pw = sha512(password);
  std::memcpy(sha2pass, pw.data(), 64);
  secure_zero(pw.data(), pw.size());
  std::size_t remaining = key_len;
  bool cancelled = false;
  for (std::uint32_t count = 1; remaining > 0 && !cancelled; ++count) {
    std::uint8_t cs[4] = {std::uint8_t(count >> 24), std::uint8_t(count >> 16), std::uint8_t(count >> 8),
                          std::uint8_t(count)};
    Hasher h(HashAlg::sha512);
    h.update(salt);
    h.update(cs);
    h.final(sha2salt);
    bcrypt_hash(sha2pass, sha2salt, tmp);
    std::memcpy(out, tmp, 32);
    for (unsigned i = 1; i < rounds; ++i) {
      // Cancel is polled before each further round, so with rounds at 1 it is not looked at. The
      // break leaves only this loop; the function still runs on to the wipes below.
      if (cancel.is_cancelled()) {
        cancelled = true;
        break;
      }
      // Each further round uses the hash of the previous round's output as its salt.
      auto s2 = sha512(tmp);
      std::memcpy(sha2salt, s2.data(), 64);
      bcrypt_hash(sha2pass, sha2salt, tmp);
      for (int j = 0; j < 32; ++j) out[j] ^= tmp[j];
    }
    // Output bytes are spread over the key with the stride (not PBKDF2's layout).
    amt = std::min(amt, remaining);
    std::size_t i = 0;
    for (; i < amt; ++i) {
      std::size_t dest = i * stride + (count - 1);
      // With a 97-byte key, stride 4 and amt 25, block 2 would put its 25th byte at 97, past the
      // end. It stops at 24, and remaining drops only by the bytes stored.
      if (dest >= key_len) break;
      key[dest] = out[i];
    }
    remaining -= i;
  }
  secure_zero(sha2pass, sizeof sha2pass);
  secure_zero(sha2salt, sizeof sha2salt);
  secure_zero(out, sizeof out);
  secure_zero(tmp, sizeof tmp);
  if (cancelled) return fail(CryptoErrc::backend, bcrypt_pbkdf_cancelled);
  return key;
}

}  // namespace korvane::crypto
