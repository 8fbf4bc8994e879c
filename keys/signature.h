#pragma once
// SSH signature blobs (string algorithm, string signature) and the
// security-key form that adds flags and a counter.
#include "keys/public_key.h"

namespace korvane::keys {

struct SignatureBlob {
  std::string algorithm;  // "ssh-ed25519", "rsa-sha2-512", "sk-ssh-ed25519@openssh.com", ...
  Bytes signature;
  // Security keys only.
  std::uint8_t flags = 0;
  std::uint32_t counter = 0;
};

KeysResult<SignatureBlob> decode_signature(ByteView blob, bool security_key);
Bytes encode_signature(const SignatureBlob& sig, bool security_key);

// Verifies an SSH signature of `data` made with `key`. RSA accepts
// rsa-sha2-256, rsa-sha2-512 and ssh-rsa unless `required_algorithm` names
// one. Security keys are checked with check_sk_signature.
KeysStatus verify_signature(const PublicKey& key, ByteView data, ByteView signature_blob,
                            std::string_view required_algorithm = {});

// The security-key signature blob from what the device returned: algorithm
// 1 Ed25519 (64 raw bytes), 0 ECDSA P-256 (DER, re-encoded as mpint r, s).
KeysResult<Bytes> sk_signature_blob(std::uint8_t algorithm, ByteView device_signature, std::uint8_t flags,
                                    std::uint32_t counter);
// The bytes the device signed: SHA-256(application) || flags || counter || SHA-256(data).
Bytes sk_signed_data(std::string_view application, std::uint8_t flags, std::uint32_t counter, ByteView data);
// Decodes the blob and checks it against a security-key public key.
KeysStatus check_sk_signature(const PublicKey& key, ByteView data, ByteView signature_blob);

}  // namespace korvane::keys
