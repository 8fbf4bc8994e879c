#include "testsupport/keys/certificate_signing.h"

#include "common/crypto/random.h"

namespace korvane::keys {

KeysStatus sign_certificate(Certificate& cert, const PrivateKey& ca, RsaHash hash) {
  if (cert.nonce.empty()) {
    cert.nonce.resize(32);
    if (!crypto::random_bytes(cert.nonce)) return keys_fail(KeysErrc::backend, "no random bytes");
  }
  cert.signature_key = ca.public_key;
  // The signed part is the encoding up to the signature: with an empty
  // signature, all of it but that string's four length bytes.
  cert.signature.clear();
  Bytes signed_part = encode_certificate(cert);
  signed_part.resize(signed_part.size() - 4);
  cert.signature = TRY(ca.sign(signed_part, hash == RsaHash::none ? RsaHash::sha512 : hash));
  return {};
}

}  // namespace korvane::keys
