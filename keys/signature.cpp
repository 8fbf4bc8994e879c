#include "keys/signature.h"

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

std::unexpected<KeysError> bad_signature() { return keys_fail(KeysErrc::verify_failed, "signature does not verify"); }

}  // namespace

KeysResult<SignatureBlob> decode_signature(ByteView blob, bool security_key) {
  WireReader r(blob);
  SignatureBlob s;
  KEYS_TRY(alg, r.text());
  KEYS_TRY(sig, r.string());
  s.algorithm.assign(alg);
  s.signature.assign(sig.begin(), sig.end());
  if (security_key) {
    KEYS_TRY(flags, r.u8());
    KEYS_TRY(counter, r.u32());
    s.flags = flags;
    s.counter = counter;
  }
  KEYS_CHECK(r.expect_done());
  return s;
}

Bytes encode_signature(const SignatureBlob& s, bool security_key) {
  WireWriter w;
  w.string(s.algorithm);
  w.string(s.signature);
  if (security_key) {
    w.u8(s.flags);
    w.u32(s.counter);
  }
  return w.take();
}

KeysStatus verify_signature(const PublicKey& key, ByteView data, ByteView blob, std::string_view required) {
  if (is_security_key(key.type)) return check_sk_signature(key, data, blob);
  KEYS_TRY(sig, decode_signature(blob, false));
  if (!required.empty() && sig.algorithm != required)
    return keys_fail(KeysErrc::verify_failed, "signature algorithm not the one required");
  switch (key.type) {
    case KeyType::ed25519:
      if (sig.algorithm != "ssh-ed25519") return bad_signature();
      if (!crypto::ed25519_verify(key.ed25519, data, sig.signature)) return bad_signature();
      return {};
    case KeyType::ecdsa_p256:
    case KeyType::ecdsa_p384:
    case KeyType::ecdsa_p521: {
      if (sig.algorithm != key.algorithm()) return bad_signature();
      auto ec = crypto::EcKey::from_public(curve_of(key.type), key.ec_point);
      if (!ec) return keys_fail(KeysErrc::invalid_key, "ECDSA point is not on the curve");
      if (!crypto::ecdsa_verify_ssh(*ec, crypto::ec_hash(ec->curve()), data, sig.signature)) return bad_signature();
      return {};
    }
    case KeyType::rsa: {
      crypto::HashAlg h;
      if (sig.algorithm == "rsa-sha2-256") h = crypto::HashAlg::sha256;
      else if (sig.algorithm == "rsa-sha2-512") h = crypto::HashAlg::sha512;
      else if (sig.algorithm == "ssh-rsa") h = crypto::HashAlg::sha1;
      else return bad_signature();
      auto rsa = crypto::RsaKey::from_public(key.rsa_n, key.rsa_e);
      if (!rsa) return keys_fail(KeysErrc::invalid_key, "RSA key refused");
      // A signature longer than the modulus is never valid.
      if (sig.signature.size() > rsa->size()) return bad_signature();
      if (!crypto::rsa_verify(*rsa, h, data, sig.signature)) return bad_signature();
      return {};
    }
    case KeyType::dsa: return keys_fail(KeysErrc::unsupported_type, "DSA signatures are not supported");
    default: break;
  }
  return bad_signature();
}

Bytes sk_signed_data(std::string_view application, std::uint8_t flags, std::uint32_t counter, ByteView data) {
  Bytes m;
  auto app = crypto::sha256(as_bytes(application));
  m.insert(m.end(), app.begin(), app.end());
  m.push_back(flags);
  for (int i = 3; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
  auto d = crypto::sha256(data);
  m.insert(m.end(), d.begin(), d.end());
  return m;
}

KeysResult<Bytes> sk_signature_blob(std::uint8_t algorithm, ByteView device_signature, std::uint8_t flags,
                                    std::uint32_t counter) {
  SignatureBlob s;
  s.flags = flags;
  s.counter = counter;
  if (device_signature.size() > 0xffffffffu) return keys_fail(KeysErrc::too_long, "signature length over 32 bits");
  if (algorithm == 1) {
    if (device_signature.size() != 64) return keys_fail(KeysErrc::invalid_encoding, "Ed25519 signature is not 64 bytes");
    s.algorithm = "sk-ssh-ed25519@openssh.com";
    s.signature.assign(device_signature.begin(), device_signature.end());
  } else if (algorithm == 0) {
    auto ssh = crypto::ecdsa_der_to_ssh(device_signature);
    if (!ssh) return keys_fail(KeysErrc::invalid_encoding, "ECDSA signature is not valid DER");
    s.algorithm = "sk-ecdsa-sha2-nistp256@openssh.com";
    s.signature = std::move(*ssh);
  } else {
    return keys_fail(KeysErrc::unsupported_type, "unknown security-key algorithm");
  }
  return encode_signature(s, true);
}

KeysStatus check_sk_signature(const PublicKey& key, ByteView data, ByteView blob) {
  if (!is_security_key(key.type)) return keys_fail(KeysErrc::invalid_argument, "not a security key");
  KEYS_TRY(sig, decode_signature(blob, true));
  if (sig.algorithm != key.algorithm()) return bad_signature();
  Bytes signed_data = sk_signed_data(key.application, sig.flags, sig.counter, data);
  if (key.type == KeyType::sk_ed25519) {
    if (!crypto::ed25519_verify(key.ed25519, signed_data, sig.signature)) return bad_signature();
    return {};
  }
  auto ec = crypto::EcKey::from_public(crypto::EcCurve::p256, key.ec_point);
  if (!ec) return keys_fail(KeysErrc::invalid_key, "P-256 point is not on the curve");
  if (!crypto::ecdsa_verify_ssh(*ec, crypto::HashAlg::sha256, signed_data, sig.signature)) return bad_signature();
  return {};
}

}  // namespace korvane::keys
