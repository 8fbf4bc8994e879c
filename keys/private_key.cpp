#include "keys/private_key.h"

#include "common/crypto/curve25519.h"
#include "common/crypto/ec.h"
#include "common/crypto/rsa.h"
#include "keys/try.h"

namespace korvane::keys {

namespace {

crypto::EcCurve curve_of(KeyType t) {
  return t == KeyType::ecdsa_p384 ? crypto::EcCurve::p384
         : t == KeyType::ecdsa_p521 ? crypto::EcCurve::p521
                                    : crypto::EcCurve::p256;
}

}  // namespace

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
  WireWriter w;
  switch (type()) {
    case KeyType::ed25519: {
      auto sig = crypto::ed25519_sign(ed25519_seed, data);
      if (!sig) return keys_fail(KeysErrc::backend, "Ed25519 signing failed");
      w.string("ssh-ed25519");
      w.string(*sig);
      break;
    }
    case KeyType::ecdsa_p256:
    case KeyType::ecdsa_p384:
    case KeyType::ecdsa_p521: {
      auto ec = crypto::EcKey::from_private(curve_of(type()), ec_scalar, public_key.ec_point);
      if (!ec) return keys_fail(KeysErrc::invalid_key, "ECDSA private key refused");
      auto sig = crypto::ecdsa_sign_ssh(*ec, crypto::ec_hash(ec->curve()), data);
      if (!sig) return keys_fail(KeysErrc::backend, "ECDSA signing failed");
      w.string(public_key.algorithm());
      w.string(*sig);
      break;
    }
    case KeyType::rsa: {
      auto rsa = crypto::RsaKey::from_private(public_key.rsa_n, public_key.rsa_e, rsa_d, rsa_p, rsa_q);
      if (!rsa) return keys_fail(KeysErrc::invalid_key, "RSA private key refused");
      crypto::HashAlg h = hash == RsaHash::sha256   ? crypto::HashAlg::sha256
                          : hash == RsaHash::sha512 ? crypto::HashAlg::sha512
                                                    : crypto::HashAlg::sha1;
      auto sig = crypto::rsa_sign(*rsa, h, data);
      if (!sig) return keys_fail(KeysErrc::backend, "RSA signing failed");
      w.string(hash == RsaHash::sha256 ? "rsa-sha2-256" : hash == RsaHash::sha512 ? "rsa-sha2-512" : "ssh-rsa");
      w.string(*sig);
      break;
    }
    case KeyType::dsa: return keys_fail(KeysErrc::unsupported_type, "DSA keys are read only");
    case KeyType::sk_ed25519:
    case KeyType::sk_ecdsa:
      return keys_fail(KeysErrc::no_private_key, "security keys sign on the device");
  }
  return w.take();
}

CommentedKey clone_public_key(const PrivateKey& key) { return CommentedKey{key.public_key, key.comment}; }

KeysResult<CommentedKey> public_key_of(const PrivateKey& key) {
  // Re-encode and decode: a key whose public half does not survive the wire
  // form is refused here rather than at its first use.
  KEYS_TRY(pk, decode_public_key(encode_public_key(key.public_key)));
  return CommentedKey{std::move(pk), key.comment};
}

KeysResult<PrivateKey> security_key_private_key(ByteView public_blob, std::uint8_t flags, ByteView key_handle) {
  KEYS_TRY(pk, decode_public_key(public_blob));
  if (!is_security_key(pk.type)) return keys_fail(KeysErrc::invalid_key, "not a security-key public key");
  if (key_handle.empty() || key_handle.size() > 1023)
    return keys_fail(KeysErrc::invalid_argument, "key handle must be 1 to 1023 bytes");
  PrivateKey k;
  k.public_key = std::move(pk);
  k.sk_flags = flags;
  k.sk_key_handle.assign(key_handle.begin(), key_handle.end());
  return k;
}

}  // namespace korvane::keys
