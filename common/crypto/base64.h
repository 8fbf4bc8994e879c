#pragma once
// Base64 (RFC 4648 standard alphabet, padded) and base64url without padding.
// Both decoders are strict: no white space, no stray characters, no
// non-zero trailing bits; the standard form needs its padding, the url form
// refuses it.
#include <string>
#include <string_view>

#include "common/crypto/error.h"
#include "common/secret.h"

namespace korvane::crypto {

std::string base64_encode(ByteView data);
CryptoResult<Bytes> base64_decode(std::string_view text);
CryptoResult<SecretBytes> base64_decode_secret(std::string_view text);

std::string base64url_encode(ByteView data);
CryptoResult<Bytes> base64url_decode(std::string_view text);

}  // namespace korvane::crypto
