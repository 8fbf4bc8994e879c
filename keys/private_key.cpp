#include "keys/private_key.h"

#include "keys/key_types.h"

namespace korvane::keys {

PrivateKey PrivateKey::clone() const {
  PrivateKey k;
  k.public_key = public_key;
  k.comment = comment;
  k.ed25519_seed = ed25519_seed.clone();
  k.ec_scalar = ec_scalar.clone();
  k.rsa_d = rsa_d.clone();
  k.rsa_iqmp = rsa_iqmp.clone();
  k.rsa_p = rsa_p.clone();
  k.rsa_q = rsa_q.clone();
  k.dsa_x = dsa_x.clone();
  k.sk_flags = sk_flags;
  k.sk_key_handle = sk_key_handle;
  k.sk_reserved = sk_reserved;
  return k;
}

KeysResult<Bytes> PrivateKey::sign(ByteView data, RsaHash hash) const {
  return detail::ops(type()).sign(*this, data, hash);
}

KeysResult<CommentedKey> public_key_of(const PrivateKey& key) {
  // Re-encode and decode: a key whose public half does not survive the wire
  // form is refused here rather than at its first use.
  auto pk = TRY(decode_public_key(encode_public_key(key.public_key)));
  return CommentedKey{std::move(pk), key.comment, {}};
}

KeysResult<PrivateKey> security_key_private_key(ByteView public_blob, std::uint8_t flags, ByteView key_handle) {
  auto pk = TRY(decode_public_key(public_blob));
  if (!is_security_key(pk.type)) return keys_fail(KeysErrc::invalid_key, "not a security-key public key");
  if (key_handle.empty() || key_handle.size() > 1023)
    return keys_fail(KeysErrc::invalid_argument, "key handle must be 1 to 1023 bytes");
  PrivateKey k;
  k.public_key = std::move(pk);
  k.sk_flags = flags;
  k.sk_key_handle.assign(key_handle.begin(), key_handle.end());
  return k;
}

KeysResult<PrivateKey> generate_private_key(KeyType type, unsigned rsa_bits) {
  return detail::ops(type).generate(rsa_bits);
}

KeysResult<PrivateKey> generate_private_key(unsigned kind) {
  switch (kind) {
    case 0: return generate_private_key(KeyType::ed25519);
    case 1: return generate_private_key(KeyType::ecdsa_p256);
    case 2: return generate_private_key(KeyType::ecdsa_p384);
    case 3: return generate_private_key(KeyType::ecdsa_p521);
    case 4: return generate_private_key(KeyType::rsa, 3072);
    case 5: return generate_private_key(KeyType::rsa, 4096);
    default: return keys_fail(KeysErrc::invalid_argument, "unknown key kind");
  }
}

}  // namespace korvane::keys
