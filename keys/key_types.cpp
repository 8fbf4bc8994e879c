#include "keys/key_types.h"

#include <algorithm>
#include <cstring>

#include "common/crypto/curve25519.h"
#include "common/crypto/hash.h"
#include "common/crypto/rsa.h"
#include "keys/signature.h"

namespace korvane::keys::detail {

namespace {

std::unexpected<KeysError> damaged(const char* what) { return keys_fail(KeysErrc::damaged, what); }
std::unexpected<KeysError> bad_signature() { return keys_fail(KeysErrc::verify_failed, "signature does not verify"); }

Bytes copy(ByteView v) { return Bytes(v.begin(), v.end()); }

unsigned magnitude_bits(const Bytes& m) {
  if (m.empty()) return 0;
  unsigned top = 0;
  for (unsigned v = m[0]; v; v >>= 1) ++top;
  return static_cast<unsigned>((m.size() - 1) * 8) + top;
}

KeysResult<Bytes> signature_blob(std::string_view alg, ByteView sig) {
  Bytes out;
  wire::Writer(out).string(alg).string(sig);
  return out;
}

KeysResult<PrivateKey> cannot_generate(unsigned) {
  return keys_fail(KeysErrc::unsupported_type, "cannot generate this key type here");
}

// Security keys sign on the device.
KeysResult<Bytes> device_signs(const PrivateKey&, ByteView, RsaHash) {
  return keys_fail(KeysErrc::no_private_key, "security keys sign on the device");
}

// ---- Ed25519

KeysStatus ed25519_read(wire::Reader& r, PublicKey& k) {
  ByteView pk = r.string();
  TRY(check_read(r));
  if (pk.size() != 32) return keys_fail(KeysErrc::invalid_key, "Ed25519 key is not 32 bytes");
  k.ed25519 = copy(pk);
  return {};
}
void ed25519_write(wire::Writer& w, const PublicKey& k) { w.string(k.ed25519); }

KeysStatus ed25519_read_private(wire::Reader& r, PrivateKey& k) {
  ByteView pub = r.string();
  ByteView sk = r.string();
  if (!r.ok()) return {};
  if (pub.size() != 32 || sk.size() != 64) return damaged("Ed25519 key has the wrong size");
  if (!std::equal(pub.begin(), pub.end(), sk.begin() + 32)) return damaged("Ed25519 private and public halves differ");
  k.ed25519_seed = SecretBytes(sk.first(32));
  auto derived = crypto::ed25519_public_key(k.ed25519_seed);
  if (!derived || !std::equal(derived->begin(), derived->end(), pub.begin()))
    return damaged("Ed25519 private and public halves differ");
  k.public_key.ed25519 = copy(pub);
  return {};
}
void ed25519_write_private(SecretWriter& w, const PrivateKey& k) {
  w.string(k.public_key.ed25519);
  SecretBytes sk(k.ed25519_seed.span());
  sk.append(k.public_key.ed25519);
  w.string(sk.span());
}

KeysStatus ed25519_verify(const PublicKey& k, ByteView data, ByteView blob, std::string_view required) {
  auto sig = TRY(decode_signature(blob, false));
  if (!required.empty() && sig.algorithm != required)
    return keys_fail(KeysErrc::verify_failed, "signature algorithm not the one required");
  if (sig.algorithm != "ssh-ed25519") return bad_signature();
  // libsodium refuses the small-order forgeries OpenSSL 3.0 accepts.
  if (!crypto::ed25519_verify(k.ed25519, data, sig.signature)) return bad_signature();
  return {};
}
KeysResult<Bytes> ed25519_sign(const PrivateKey& k, ByteView data, RsaHash) {
  auto sig = crypto::ed25519_sign(k.ed25519_seed, data);
  if (!sig) return keys_fail(KeysErrc::backend, "Ed25519 signing failed");
  return signature_blob("ssh-ed25519", *sig);
}
KeysResult<PrivateKey> ed25519_generate(unsigned) {
  auto kp = crypto::ed25519_generate();
  if (!kp) return keys_fail(KeysErrc::backend, "Ed25519 generation failed");
  PrivateKey key;
  key.public_key.type = KeyType::ed25519;
  key.ed25519_seed = std::move(kp->seed);
  key.public_key.ed25519 = copy(kp->public_key);
  return key;
}
unsigned bits_256(const PublicKey&) { return 256; }

// ---- ECDSA (the three NIST curves and the security-key P-256)

KeysStatus ecdsa_read(wire::Reader& r, PublicKey& k) {
  const auto& o = ops(k.type);
  std::string_view curve = r.text();
  ByteView point = r.string();
  TRY(check_read(r));
  if (curve != o.curve) return keys_fail(KeysErrc::invalid_key, "ECDSA curve does not match the key type");
  if (!crypto::EcKey::from_public(o.ec_curve, point))
    return keys_fail(KeysErrc::invalid_key, "ECDSA point is not on the curve");
  k.ec_point = copy(point);
  return {};
}
void ecdsa_write(wire::Writer& w, const PublicKey& k) { w.string(ops(k.type).curve).string(k.ec_point); }

KeysStatus ecdsa_read_private(wire::Reader& r, PrivateKey& k) {
  const auto& o = ops(k.type());
  std::string_view curve = r.text();
  ByteView point = r.string();
  ByteView d = r.mpint();
  if (!r.ok()) return {};
  if (curve != o.curve) return damaged("ECDSA curve does not match the key type");
  std::size_t fs = crypto::ec_field_size(o.ec_curve);
  if (d.empty() || d.size() > fs) return damaged("ECDSA private scalar out of range");
  k.ec_scalar = SecretBytes(fs);
  std::memcpy(k.ec_scalar.data() + fs - d.size(), d.data(), d.size());
  if (!crypto::EcKey::from_private(o.ec_curve, k.ec_scalar, point)) return damaged("ECDSA private and public halves differ");
  k.public_key.ec_point = copy(point);
  return {};
}
void ecdsa_write_private(SecretWriter& w, const PrivateKey& k) {
  w.string(ops(k.type()).curve).string(k.public_key.ec_point).mpint(k.ec_scalar);
}

KeysStatus ecdsa_verify(const PublicKey& k, ByteView data, ByteView blob, std::string_view required) {
  auto sig = TRY(decode_signature(blob, false));
  if (!required.empty() && sig.algorithm != required)
    return keys_fail(KeysErrc::verify_failed, "signature algorithm not the one required");
  if (sig.algorithm != k.algorithm()) return bad_signature();
  auto ec = crypto::EcKey::from_public(ops(k.type).ec_curve, k.ec_point);
  if (!ec) return keys_fail(KeysErrc::invalid_key, "ECDSA point is not on the curve");
  if (!crypto::ecdsa_verify_ssh(*ec, crypto::ec_hash(ec->curve()), data, sig.signature)) return bad_signature();
  return {};
}
KeysResult<Bytes> ecdsa_sign(const PrivateKey& k, ByteView data, RsaHash) {
  auto ec = crypto::EcKey::from_private(ops(k.type()).ec_curve, k.ec_scalar, k.public_key.ec_point);
  if (!ec) return keys_fail(KeysErrc::invalid_key, "ECDSA private key refused");
  auto sig = crypto::ecdsa_sign_ssh(*ec, crypto::ec_hash(ec->curve()), data);
  if (!sig) return keys_fail(KeysErrc::backend, "ECDSA signing failed");
  return signature_blob(k.public_key.algorithm(), *sig);
}
template <KeyType T>
KeysResult<PrivateKey> ecdsa_generate(unsigned) {
  auto ec = crypto::EcKey::generate(ops(T).ec_curve);
  if (!ec) return keys_fail(KeysErrc::backend, "ECDSA generation failed");
  PrivateKey key;
  key.public_key.type = T;
  key.public_key.ec_point = ec->public_point();
  key.ec_scalar = ec->private_scalar();
  return key;
}
unsigned bits_384(const PublicKey&) { return 384; }
unsigned bits_521(const PublicKey&) { return 521; }

// ---- RSA

KeysStatus rsa_check(const PublicKey& k, KeysErrc too_big) {
  unsigned bits = magnitude_bits(k.rsa_n);
  if (bits < 1024) return keys_fail(KeysErrc::key_too_small, "RSA modulus below 1024 bits");
  if (bits > 16384) return keys_fail(too_big, "RSA modulus over 16384 bits");
  return {};
}

KeysStatus rsa_read(wire::Reader& r, PublicKey& k) {
  ByteView e = r.mpint();
  ByteView n = r.mpint();
  TRY(check_read(r));
  k.rsa_e = copy(e);
  k.rsa_n = copy(n);
  TRY(rsa_check(k, KeysErrc::invalid_key));
  if (k.rsa_e.empty() || !(k.rsa_e.back() & 1)) return keys_fail(KeysErrc::invalid_key, "RSA exponent is even");
  return {};
}
void rsa_write(wire::Writer& w, const PublicKey& k) { w.mpint(k.rsa_e).mpint(k.rsa_n); }

KeysStatus rsa_read_private(wire::Reader& r, PrivateKey& k) {
  ByteView n = r.mpint(), e = r.mpint(), d = r.mpint(), iqmp = r.mpint(), p = r.mpint(), q = r.mpint();
  if (!r.ok()) return {};
  k.public_key.rsa_n = copy(n);
  k.public_key.rsa_e = copy(e);
  TRY(rsa_check(k.public_key, KeysErrc::damaged));
  k.rsa_d = SecretBytes(d);
  k.rsa_iqmp = SecretBytes(iqmp);
  k.rsa_p = SecretBytes(p);
  k.rsa_q = SecretBytes(q);
  auto rsa = crypto::RsaKey::from_private(n, e, d, p, q);
  if (!rsa) return damaged("RSA private values are inconsistent");
  // iqmp is not needed to sign, but it is written back out: it must be right.
  auto parts = rsa->private_parts();
  if (!parts || !parts->iqmp.equals(k.rsa_iqmp)) return damaged("RSA private values are inconsistent");
  return {};
}
void rsa_write_private(SecretWriter& w, const PrivateKey& k) {
  w.mpint(k.public_key.rsa_n).mpint(k.public_key.rsa_e).mpint(k.rsa_d).mpint(k.rsa_iqmp).mpint(k.rsa_p).mpint(k.rsa_q);
}

KeysStatus rsa_verify(const PublicKey& k, ByteView data, ByteView blob, std::string_view required) {
  auto sig = TRY(decode_signature(blob, false));
  if (!required.empty() && sig.algorithm != required)
    return keys_fail(KeysErrc::verify_failed, "signature algorithm not the one required");
  crypto::HashAlg h;
  if (sig.algorithm == "rsa-sha2-256") h = crypto::HashAlg::sha256;
  else if (sig.algorithm == "rsa-sha2-512") h = crypto::HashAlg::sha512;
  else if (sig.algorithm == "ssh-rsa") h = crypto::HashAlg::sha1;
  else return bad_signature();
  auto rsa = crypto::RsaKey::from_public(k.rsa_n, k.rsa_e);
  if (!rsa) return keys_fail(KeysErrc::invalid_key, "RSA key refused");
  // A signature longer than the modulus is never valid; shorter ones had leading zeros dropped.
  if (sig.signature.size() > rsa->size()) return bad_signature();
  if (!crypto::rsa_verify(*rsa, h, data, sig.signature)) return bad_signature();
  return {};
}
KeysResult<Bytes> rsa_sign(const PrivateKey& k, ByteView data, RsaHash hash) {
  auto rsa = crypto::RsaKey::from_private(k.public_key.rsa_n, k.public_key.rsa_e, k.rsa_d, k.rsa_p, k.rsa_q);
  if (!rsa) return keys_fail(KeysErrc::invalid_key, "RSA private key refused");
  crypto::HashAlg h = hash == RsaHash::sha256   ? crypto::HashAlg::sha256
                      : hash == RsaHash::sha512 ? crypto::HashAlg::sha512
                                                : crypto::HashAlg::sha1;
  auto sig = crypto::rsa_sign(*rsa, h, data);
  if (!sig) return keys_fail(KeysErrc::backend, "RSA signing failed");
  return signature_blob(hash == RsaHash::sha256 ? "rsa-sha2-256" : hash == RsaHash::sha512 ? "rsa-sha2-512" : "ssh-rsa",
                        *sig);
}
KeysResult<PrivateKey> rsa_generate(unsigned bits) {
  if (bits < min_rsa_generate_bits) return keys_fail(KeysErrc::key_too_small, "RSA keys need at least 2048 bits");
  if (bits > 16384) return keys_fail(KeysErrc::invalid_argument, "RSA keys of over 16384 bits");
  auto rsa = crypto::RsaKey::generate(bits, 65537);
  if (!rsa) return keys_fail(KeysErrc::backend, "RSA generation failed");
  auto parts = rsa->private_parts();
  if (!parts) return keys_fail(KeysErrc::backend, "RSA generation failed");
  PrivateKey key;
  key.public_key.type = KeyType::rsa;
  key.public_key.rsa_n = rsa->n();
  key.public_key.rsa_e = rsa->e();
  key.rsa_d = std::move(parts->d);
  key.rsa_p = std::move(parts->p);
  key.rsa_q = std::move(parts->q);
  key.rsa_iqmp = std::move(parts->iqmp);
  return key;
}
unsigned rsa_bits(const PublicKey& k) { return magnitude_bits(k.rsa_n); }

// ---- DSA (read only)

KeysStatus dsa_read(wire::Reader& r, PublicKey& k) {
  for (Bytes* f : {&k.dsa_p, &k.dsa_q, &k.dsa_g, &k.dsa_y}) *f = copy(r.mpint());
  TRY(check_read(r));
  if (k.dsa_p.empty() || k.dsa_q.empty()) return keys_fail(KeysErrc::invalid_key, "DSA parameters are zero");
  return {};
}
void dsa_write(wire::Writer& w, const PublicKey& k) { w.mpint(k.dsa_p).mpint(k.dsa_q).mpint(k.dsa_g).mpint(k.dsa_y); }
KeysStatus dsa_read_private(wire::Reader& r, PrivateKey& k) {
  auto& pk = k.public_key;
  for (Bytes* f : {&pk.dsa_p, &pk.dsa_q, &pk.dsa_g, &pk.dsa_y}) *f = copy(r.mpint());
  k.dsa_x = SecretBytes(r.mpint());
  return {};
}
void dsa_write_private(SecretWriter& w, const PrivateKey& k) {
  const auto& pk = k.public_key;
  w.mpint(pk.dsa_p).mpint(pk.dsa_q).mpint(pk.dsa_g).mpint(pk.dsa_y).mpint(k.dsa_x);
}
KeysStatus dsa_verify(const PublicKey&, ByteView, ByteView, std::string_view) {
  return keys_fail(KeysErrc::unsupported_type, "DSA signatures are not supported");
}
KeysResult<Bytes> dsa_sign(const PrivateKey&, ByteView, RsaHash) {
  return keys_fail(KeysErrc::unsupported_type, "DSA keys are read only");
}
unsigned dsa_bits(const PublicKey& k) { return magnitude_bits(k.dsa_p); }

// ---- Security keys: the plain key's fields, then the application

template <KeysStatus (*Read)(wire::Reader&, PublicKey&)>
KeysStatus sk_read(wire::Reader& r, PublicKey& k) {
  TRY(Read(r, k));
  std::string_view app = r.text();
  TRY(check_read(r));
  k.application.assign(app);
  return {};
}
template <void (*Write)(wire::Writer&, const PublicKey&)>
void sk_write(wire::Writer& w, const PublicKey& k) {
  Write(w, k);
  w.string(k.application);
}

KeysStatus sk_read_private(wire::Reader& r, PrivateKey& k) {
  TRY(ops(k.type()).read_public(r, k.public_key));
  k.sk_flags = r.u8();
  k.sk_key_handle = copy(r.string());
  k.sk_reserved = copy(r.string());
  return {};
}
void sk_write_private(SecretWriter& w, const PrivateKey& k) {
  Bytes pub;
  wire::Writer pw(pub);
  ops(k.type()).write_public(pw, k.public_key);
  w.raw(pub).u8(k.sk_flags).string(k.sk_key_handle).string(k.sk_reserved);
}

KeysStatus sk_verify(const PublicKey& k, ByteView data, ByteView blob, std::string_view required) {
  auto sig = TRY(decode_signature(blob, true));
  if (sig.algorithm != k.algorithm() || (!required.empty() && sig.algorithm != required)) return bad_signature();
  Bytes signed_data = sk_signed_data(k.application, sig.flags, sig.counter, data);
  if (k.type == KeyType::sk_ed25519) {
    if (!crypto::ed25519_verify(k.ed25519, signed_data, sig.signature)) return bad_signature();
    return {};
  }
  auto ec = crypto::EcKey::from_public(crypto::EcCurve::p256, k.ec_point);
  if (!ec) return keys_fail(KeysErrc::invalid_key, "P-256 point is not on the curve");
  if (!crypto::ecdsa_verify_ssh(*ec, crypto::HashAlg::sha256, signed_data, sig.signature)) return bad_signature();
  return {};
}

using crypto::EcCurve;
constexpr KeyTypeOps kOps[] = {
    {KeyType::ed25519, "ssh-ed25519", "ssh-ed25519-cert-v01@openssh.com", {}, EcCurve::p256, ed25519_read,
     ed25519_write, ed25519_read_private, ed25519_write_private, ed25519_verify, ed25519_sign, ed25519_generate,
     bits_256},
    {KeyType::ecdsa_p256, "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256-cert-v01@openssh.com", "nistp256", EcCurve::p256,
     ecdsa_read, ecdsa_write, ecdsa_read_private, ecdsa_write_private, ecdsa_verify, ecdsa_sign,
     ecdsa_generate<KeyType::ecdsa_p256>, bits_256},
    {KeyType::ecdsa_p384, "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384-cert-v01@openssh.com", "nistp384", EcCurve::p384,
     ecdsa_read, ecdsa_write, ecdsa_read_private, ecdsa_write_private, ecdsa_verify, ecdsa_sign,
     ecdsa_generate<KeyType::ecdsa_p384>, bits_384},
    {KeyType::ecdsa_p521, "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521-cert-v01@openssh.com", "nistp521", EcCurve::p521,
     ecdsa_read, ecdsa_write, ecdsa_read_private, ecdsa_write_private, ecdsa_verify, ecdsa_sign,
     ecdsa_generate<KeyType::ecdsa_p521>, bits_521},
    {KeyType::rsa, "ssh-rsa", "ssh-rsa-cert-v01@openssh.com", {}, EcCurve::p256, rsa_read, rsa_write, rsa_read_private,
     rsa_write_private, rsa_verify, rsa_sign, rsa_generate, rsa_bits},
    {KeyType::dsa, "ssh-dss", "ssh-dss-cert-v01@openssh.com", {}, EcCurve::p256, dsa_read, dsa_write, dsa_read_private,
     dsa_write_private, dsa_verify, dsa_sign, cannot_generate, dsa_bits},
    {KeyType::sk_ed25519, "sk-ssh-ed25519@openssh.com", "sk-ssh-ed25519-cert-v01@openssh.com", {}, EcCurve::p256,
     sk_read<ed25519_read>, sk_write<ed25519_write>, sk_read_private, sk_write_private, sk_verify, device_signs,
     cannot_generate, bits_256},
    {KeyType::sk_ecdsa, "sk-ecdsa-sha2-nistp256@openssh.com", "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "nistp256",
     EcCurve::p256, sk_read<ecdsa_read>, sk_write<ecdsa_write>, sk_read_private, sk_write_private, sk_verify,
     device_signs, cannot_generate, bits_256},
};

}  // namespace

const KeyTypeOps& ops(KeyType t) noexcept {
  for (const auto& o : kOps)
    if (o.type == t) return o;
  return kOps[0];
}

const KeyTypeOps* ops_by_name(std::string_view name) noexcept {
  for (const auto& o : kOps)
    if (o.name == name) return &o;
  return nullptr;
}

const KeyTypeOps* ops_by_cert_name(std::string_view name) noexcept {
  for (const auto& o : kOps)
    if (o.cert_name == name) return &o;
  return nullptr;
}

}  // namespace korvane::keys::detail
