#pragma once
// Security-key public key blobs written byte by byte, as an authenticator's
// enrolment reports them.
#include <string_view>

#include "vault/records/value.h"

namespace korvane::vault::test_access {

inline void put_string(Bytes& out, std::string_view s) {
  auto n = static_cast<std::uint32_t>(s.size());
  out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
  out.insert(out.end(), s.begin(), s.end());
}
inline void put_string(Bytes& out, const Bytes& b) {
  put_string(out, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
inline Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The RFC 8032 test 1 public key; any 32 bytes would do for the blob.
inline Bytes ed25519_point(std::uint8_t variant = 0) {
  auto p = from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  p[31] ^= variant;
  return p;
}
// The P-256 base point, uncompressed: on the curve by definition.
inline Bytes p256_point() {
  return from_hex(
      "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
      "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
}

inline Bytes sk_ed25519_blob(std::string_view application = "ssh:", std::uint8_t variant = 0) {
  Bytes b;
  put_string(b, "sk-ssh-ed25519@openssh.com");
  put_string(b, ed25519_point(variant));
  put_string(b, application);
  return b;
}
inline Bytes sk_ecdsa_blob(std::string_view application = "ssh:") {
  Bytes b;
  put_string(b, "sk-ecdsa-sha2-nistp256@openssh.com");
  put_string(b, "nistp256");
  put_string(b, p256_point());
  put_string(b, application);
  return b;
}
inline Bytes ed25519_blob() {
  Bytes b;
  put_string(b, "ssh-ed25519");
  put_string(b, ed25519_point());
  return b;
}

}  // namespace korvane::vault::test_access
