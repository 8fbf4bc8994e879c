#include "common/crypto/base64.h"

#include <sodium.h>

#include "common/crypto/curve25519.h"

namespace korvane::crypto {

namespace {
std::string encode(ByteView d, int variant) {
  sodium_ready();
  std::string out(sodium_base64_encoded_len(d.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), d.data(), d.size(), variant);
  out.resize(out.size() - 1);  // the terminator
  return out;
}

bool alphabet_only(std::string_view t, bool url) {
  for (unsigned char c : t) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              (url ? (c == '-' || c == '_') : (c == '+' || c == '/' || c == '='));
    if (!ok) return false;
  }
  return true;
}

// The end pointer must stay NULL: with one, libsodium stops at the first
// bad character and reports success. libsodium 1.0.18 also maps bytes of
// 0x80 and above to digits, so the alphabet is checked here first.
template <class Buf>
CryptoResult<Buf> decode(std::string_view t, int variant) {
  sodium_ready();
  if (!alphabet_only(t, variant == sodium_base64_VARIANT_URLSAFE_NO_PADDING))
    return fail(CryptoErrc::invalid_encoding, "malformed base64");
  Buf out(t.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), t.data(), t.size(), nullptr, &len, nullptr, variant) != 0)
    return fail(CryptoErrc::invalid_encoding, "malformed base64");
  out.resize(len);
  return out;
}
}  // namespace

std::string base64_encode(ByteView d) { return encode(d, sodium_base64_VARIANT_ORIGINAL); }
CryptoResult<Bytes> base64_decode(std::string_view t) { return decode<Bytes>(t, sodium_base64_VARIANT_ORIGINAL); }
CryptoResult<SecretBytes> base64_decode_secret(std::string_view t) {
  return decode<SecretBytes>(t, sodium_base64_VARIANT_ORIGINAL);
}
std::string base64url_encode(ByteView d) { return encode(d, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }
CryptoResult<Bytes> base64url_decode(std::string_view t) {
  return decode<Bytes>(t, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace korvane::crypto
