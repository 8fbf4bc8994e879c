#pragma once
// A certificate authority for tests: the program reads and checks certificates,
// it never signs one.
#include "keys/certificate.h"

namespace korvane::keys {

// Signs the certificate's fields with a CA key: fills nonce (when empty),
// signature_key and signature. RSA CAs sign with rsa-sha2-512.
KeysStatus sign_certificate(Certificate& cert, const PrivateKey& ca, RsaHash hash = RsaHash::sha512);

}  // namespace korvane::keys
