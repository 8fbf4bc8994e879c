#pragma once
// Internal: one row of operations per key type. Every place that used to
// switch on the key type (blob codec, private sections, signing, verifying,
// generation) looks the type up here instead. The fingerprint input of every
// row is the blob its write_public makes after the type name.
#include <vector>

#include "common/crypto/ec.h"
#include "common/secret.h"
#include "keys/private_key.h"

namespace korvane::keys::detail {

using SecretBuffer = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;
using SecretWriter = wire::BasicWriter<SecretBuffer>;

struct KeyTypeOps {
  KeyType type;
  std::string_view name;       // "ssh-ed25519"
  std::string_view cert_name;  // "ssh-ed25519-cert-v01@openssh.com"
  std::string_view curve;      // the curve name inside ECDSA blobs, else empty
  crypto::EcCurve ec_curve;    // ECDSA rows only
  // The public fields after the type name (blobs, certificates).
  KeysStatus (*read_public)(wire::Reader& r, PublicKey& k);
  void (*write_public)(wire::Writer& w, const PublicKey& k);
  // The private-section fields after the type name (openssh-key-v1). Reader
  // failures are left in the reader; refused values give `damaged`.
  KeysStatus (*read_private)(wire::Reader& r, PrivateKey& k);
  void (*write_private)(SecretWriter& w, const PrivateKey& k);
  // An SSH signature blob over data; `required` names the one algorithm allowed.
  KeysStatus (*verify)(const PublicKey& k, ByteView data, ByteView blob, std::string_view required);
  // The SSH signature blob (string algorithm, string signature).
  KeysResult<Bytes> (*sign)(const PrivateKey& k, ByteView data, RsaHash hash);
  KeysResult<PrivateKey> (*generate)(unsigned rsa_bits);
  unsigned (*bits)(const PublicKey& k);
};

const KeyTypeOps& ops(KeyType t) noexcept;
const KeyTypeOps* ops_by_name(std::string_view name) noexcept;
const KeyTypeOps* ops_by_cert_name(std::string_view name) noexcept;

}  // namespace korvane::keys::detail
