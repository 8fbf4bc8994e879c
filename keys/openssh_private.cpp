// The openssh-key-v1 private key file.
#include <cstring>

#include "common/crypto/aes.h"
#include "common/crypto/base64.h"
#include "common/crypto/bcrypt_pbkdf.h"
#include "common/crypto/chacha.h"
#include "common/crypto/ct.h"
#include "common/crypto/curve25519.h"
#include "common/crypto/ec.h"
#include "common/crypto/random.h"
#include "common/crypto/rsa.h"
#include "keys/private_key.h"
#include "keys/text_util.h"
#include "keys/try.h"

namespace korvane::keys {

namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kPemBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END OPENSSH PRIVATE KEY-----";

struct CipherInfo {
  KeyCipher cipher;
  std::string_view name;
  std::size_t key_len, iv_len, block, auth;
};
constexpr CipherInfo kCiphers[] = {
    {KeyCipher::none, "none", 0, 0, 8, 0},
    {KeyCipher::aes128_ctr, "aes128-ctr", 16, 16, 16, 0},
    {KeyCipher::aes256_ctr, "aes256-ctr", 32, 16, 16, 0},
    {KeyCipher::aes256_cbc, "aes256-cbc", 32, 16, 16, 0},
    {KeyCipher::aes256_gcm, "aes256-gcm@openssh.com", 32, 12, 16, 16},
    {KeyCipher::chacha20_poly1305, "chacha20-poly1305@openssh.com", 64, 0, 8, 16},
};

const CipherInfo& info(KeyCipher c) {
  for (const auto& i : kCiphers)
    if (i.cipher == c) return i;
  return kCiphers[0];
}

std::unexpected<KeysError> damaged(const char* what = "private key is truncated or damaged") {
  return keys_fail(KeysErrc::damaged, what);
}
std::unexpected<KeysError> wrong_passphrase() {
  return keys_fail(KeysErrc::wrong_passphrase, "incorrect passphrase (or the key is damaged)");
}

crypto::EcCurve curve_of(KeyType t) {
  return t == KeyType::ecdsa_p384 ? crypto::EcCurve::p384
         : t == KeyType::ecdsa_p521 ? crypto::EcCurve::p521
                                    : crypto::EcCurve::p256;
}

// chacha20-poly1305@openssh.com over one "packet" with sequence number 0 and
// no length prefix, as the key file uses it: the first 32 key bytes are the
// main key; the Poly1305 key is its first keystream block.
std::array<std::uint8_t, 16> chacha_tag(ByteView key, ByteView ct) {
  std::uint8_t nonce[8] = {};
  std::uint8_t poly_key[32] = {};
  (void)crypto::chacha20_xor(key.first(32), nonce, 0, poly_key, poly_key);
  auto tag = crypto::poly1305(poly_key, ct);
  secure_zero(poly_key, sizeof poly_key);
  return tag;
}

KeysResult<SecretBytes> decrypt(KeyCipher c, ByteView kiv, ByteView ct, ByteView tag) {
  const auto& ci = info(c);
  ByteView key = kiv.first(ci.key_len), iv = kiv.subspan(ci.key_len, ci.iv_len);
  SecretBytes out(ct.size());
  switch (c) {
    case KeyCipher::none: std::memcpy(out.data(), ct.data(), ct.size()); break;
    case KeyCipher::aes128_ctr:
    case KeyCipher::aes256_ctr: {
      auto ctx = crypto::AesCtr::create(key, iv);
      if (!ctx) return keys_fail(KeysErrc::backend, "AES-CTR setup failed");
      ctx->apply(ct, out.span());
      break;
    }
    case KeyCipher::aes256_cbc: {
      auto ctx = crypto::AesCbc::create(key, iv, false);
      if (!ctx || !ctx->apply(ct, out.span())) return keys_fail(KeysErrc::backend, "AES-CBC failed");
      break;
    }
    case KeyCipher::aes256_gcm: {
      auto ctx = crypto::AesGcm::create(key);
      if (!ctx) return keys_fail(KeysErrc::backend, "AES-GCM setup failed");
      if (!ctx->open(iv, {}, ct, tag, out.span())) return wrong_passphrase();
      break;
    }
    case KeyCipher::chacha20_poly1305: {
      auto want = chacha_tag(key, ct);
      if (!crypto::ct_eq(want, tag)) return wrong_passphrase();
      std::uint8_t nonce[8] = {};
      if (!crypto::chacha20_xor(key.first(32), nonce, 1, ct, out.span()))
        return keys_fail(KeysErrc::backend, "ChaCha20 failed");
      break;
    }
  }
  return out;
}

KeysResult<Bytes> encrypt(KeyCipher c, ByteView kiv, ByteView plain) {
  const auto& ci = info(c);
  ByteView key = kiv.first(ci.key_len), iv = kiv.subspan(ci.key_len, ci.iv_len);
  Bytes out(plain.size() + ci.auth);
  std::span<std::uint8_t> ct(out.data(), plain.size());
  switch (c) {
    case KeyCipher::none: std::memcpy(out.data(), plain.data(), plain.size()); break;
    case KeyCipher::aes128_ctr:
    case KeyCipher::aes256_ctr: {
      auto ctx = crypto::AesCtr::create(key, iv);
      if (!ctx) return keys_fail(KeysErrc::backend, "AES-CTR setup failed");
      ctx->apply(plain, ct);
      break;
    }
    case KeyCipher::aes256_cbc: {
      auto ctx = crypto::AesCbc::create(key, iv, true);
      if (!ctx || !ctx->apply(plain, ct)) return keys_fail(KeysErrc::backend, "AES-CBC failed");
      break;
    }
    case KeyCipher::aes256_gcm: {
      auto ctx = crypto::AesGcm::create(key);
      if (!ctx || !ctx->seal(iv, {}, plain, ct, std::span(out).subspan(plain.size())))
        return keys_fail(KeysErrc::backend, "AES-GCM failed");
      break;
    }
    case KeyCipher::chacha20_poly1305: {
      std::uint8_t nonce[8] = {};
      if (!crypto::chacha20_xor(key.first(32), nonce, 1, plain, ct)) return keys_fail(KeysErrc::backend, "ChaCha20 failed");
      auto tag = chacha_tag(key, ct);
      std::memcpy(out.data() + plain.size(), tag.data(), tag.size());
      break;
    }
  }
  return out;
}

KeysStatus read_private_body(WireReader& r, PrivateKey& k) {
  KEYS_TRY(name, r.text());
  auto type = key_type_from_name(name);
  if (!type) return keys_fail(KeysErrc::unsupported_type, "unsupported private key type");
  PublicKey& pk = k.public_key;
  pk.type = *type;
  switch (*type) {
    case KeyType::ed25519: {
      KEYS_TRY(pub, r.string());
      KEYS_TRY(sk, r.string());
      if (pub.size() != 32 || sk.size() != 64) return damaged("Ed25519 key has the wrong size");
      if (!std::equal(pub.begin(), pub.end(), sk.begin() + 32)) return damaged("Ed25519 private and public halves differ");
      k.ed25519_seed = SecretBytes(sk.first(32));
      auto derived = crypto::ed25519_public_key(k.ed25519_seed);
      if (!derived || !std::equal(derived->begin(), derived->end(), pub.begin()))
        return damaged("Ed25519 private and public halves differ");
      pk.ed25519.assign(pub.begin(), pub.end());
      break;
    }
    case KeyType::ecdsa_p256:
    case KeyType::ecdsa_p384:
    case KeyType::ecdsa_p521: {
      KEYS_TRY(curve, r.text());
      if (curve != curve_name(*type)) return damaged("ECDSA curve does not match the key type");
      KEYS_TRY(point, r.string());
      KEYS_TRY(d, r.mpint());
      std::size_t fs = crypto::ec_field_size(curve_of(*type));
      if (d.empty() || d.size() > fs) return damaged("ECDSA private scalar out of range");
      k.ec_scalar = SecretBytes(fs);
      std::memcpy(k.ec_scalar.data() + fs - d.size(), d.data(), d.size());
      if (!crypto::EcKey::from_private(curve_of(*type), k.ec_scalar, point))
        return damaged("ECDSA private and public halves differ");
      pk.ec_point.assign(point.begin(), point.end());
      break;
    }
    case KeyType::rsa: {
      KEYS_TRY(n, r.mpint());
      KEYS_TRY(e, r.mpint());
      KEYS_TRY(d, r.mpint());
      KEYS_TRY(iqmp, r.mpint());
      KEYS_TRY(p, r.mpint());
      KEYS_TRY(q, r.mpint());
      pk.rsa_n.assign(n.begin(), n.end());
      pk.rsa_e.assign(e.begin(), e.end());
      if (pk.bits() < 1024) return keys_fail(KeysErrc::key_too_small, "RSA modulus below 1024 bits");
      if (pk.bits() > 16384) return damaged("RSA modulus over 16384 bits");
      k.rsa_d = SecretBytes(d);
      k.rsa_iqmp = SecretBytes(iqmp);
      k.rsa_p = SecretBytes(p);
      k.rsa_q = SecretBytes(q);
      auto rsa = crypto::RsaKey::from_private(n, e, d, p, q);
      if (!rsa) return damaged("RSA private values are inconsistent");
      // iqmp is not needed to sign, but it is written back out: it must be right.
      auto parts = rsa->private_parts();
      if (!parts || !parts->iqmp.equals(k.rsa_iqmp)) return damaged("RSA private values are inconsistent");
      break;
    }
    case KeyType::dsa: {
      for (Bytes* f : {&pk.dsa_p, &pk.dsa_q, &pk.dsa_g, &pk.dsa_y}) {
        KEYS_TRY(v, r.mpint());
        f->assign(v.begin(), v.end());
      }
      KEYS_TRY(x, r.mpint());
      k.dsa_x = SecretBytes(x);
      break;
    }
    case KeyType::sk_ed25519:
    case KeyType::sk_ecdsa: {
      KEYS_TRY(body, read_public_key_body(*type, r));
      pk = std::move(body);
      KEYS_TRY(flags, r.u8());
      KEYS_TRY(handle, r.string());
      KEYS_TRY(reserved, r.string());
      k.sk_flags = flags;
      k.sk_key_handle.assign(handle.begin(), handle.end());
      k.sk_reserved.assign(reserved.begin(), reserved.end());
      break;
    }
  }
  KEYS_TRY(comment, r.text());
  k.comment.assign(comment);
  return {};
}

void write_private_body(WireWriter& w, const PrivateKey& k) {
  const PublicKey& pk = k.public_key;
  w.string(pk.algorithm());
  switch (pk.type) {
    case KeyType::ed25519: {
      w.string(pk.ed25519);
      SecretBytes sk(k.ed25519_seed.span());
      sk.append(pk.ed25519);
      w.string(sk);
      break;
    }
    case KeyType::ecdsa_p256:
    case KeyType::ecdsa_p384:
    case KeyType::ecdsa_p521:
      w.string(curve_name(pk.type));
      w.string(pk.ec_point);
      w.mpint(k.ec_scalar);
      break;
    case KeyType::rsa:
      w.mpint(pk.rsa_n);
      w.mpint(pk.rsa_e);
      w.mpint(k.rsa_d);
      w.mpint(k.rsa_iqmp);
      w.mpint(k.rsa_p);
      w.mpint(k.rsa_q);
      break;
    case KeyType::dsa:
      w.mpint(pk.dsa_p);
      w.mpint(pk.dsa_q);
      w.mpint(pk.dsa_g);
      w.mpint(pk.dsa_y);
      w.mpint(k.dsa_x);
      break;
    case KeyType::sk_ed25519:
    case KeyType::sk_ecdsa:
      write_public_key_body(w, pk);
      w.u8(k.sk_flags);
      w.string(k.sk_key_handle);
      w.string(k.sk_reserved);
      break;
  }
  w.string(k.comment);
}

}  // namespace

std::string_view key_cipher_name(KeyCipher c) noexcept { return info(c).name; }

std::optional<KeyCipher> key_cipher_from_name(std::string_view name) noexcept {
  for (const auto& i : kCiphers)
    if (i.name == name) return i.cipher;
  return std::nullopt;
}

KeysResult<PrivateKey> decode_private_key(ByteView blob, std::string_view passphrase) {
  if (blob.size() < kMagic.size() || as_text(blob.first(kMagic.size())) != kMagic)
    return keys_fail(KeysErrc::invalid_encoding, "not an openssh-key-v1 private key");
  WireReader r(blob.subspan(kMagic.size()));
  auto cipher_name = r.text();
  auto kdf_name = r.text();
  auto kdf_options = r.string();
  auto nkeys = r.u32();
  auto pub_blob = r.string();
  auto enc_len = r.u32();
  if (!cipher_name || !kdf_name || !kdf_options || !nkeys || !pub_blob || !enc_len) return damaged();
  auto cipher = key_cipher_from_name(*cipher_name);
  if (!cipher) return keys_fail(KeysErrc::unsupported_cipher, "unsupported private key cipher");
  const auto& ci = info(*cipher);
  if (*kdf_name != "none" && *kdf_name != "bcrypt") return keys_fail(KeysErrc::unsupported_kdf, "unsupported key derivation");
  if ((*cipher == KeyCipher::none) != (*kdf_name == "none")) return damaged("cipher and key derivation do not agree");
  if (*nkeys != 1) return keys_fail(KeysErrc::invalid_encoding, "only files holding one key are supported");
  auto outer = decode_public_key(*pub_blob);
  if (!outer) {
    if (outer.error().kind == KeysErrc::unsupported_type) return std::unexpected(outer.error());
    return damaged("public key in the file does not decode");
  }
  if (r.remaining() != std::size_t{*enc_len} + ci.auth) return damaged();
  if (*enc_len % ci.block != 0 || *enc_len == 0) return damaged();
  ByteView ct = r.rest().first(*enc_len), tag = r.rest().subspan(*enc_len);

  SecretBytes kiv;
  if (*cipher != KeyCipher::none) {
    if (passphrase.empty()) return keys_fail(KeysErrc::passphrase_required, "the private key is encrypted");
    WireReader kr(*kdf_options);
    auto salt = kr.string();
    auto rounds = kr.u32();
    if (!salt || !rounds || !kr.done() || salt->empty() || *rounds == 0) return damaged("bad key derivation options");
    // One flipped bit in the rounds field would otherwise keep the reader busy for hours.
    if (*rounds > max_kdf_rounds) return damaged("key derivation rounds out of range");
    auto derived = crypto::bcrypt_pbkdf(as_bytes(passphrase), *salt, *rounds, ci.key_len + ci.iv_len);
    if (!derived) return keys_fail(KeysErrc::backend, "key derivation failed");
    kiv = std::move(*derived);
  } else if (!kdf_options->empty()) {
    return damaged("key derivation options without a key derivation");
  }
  KEYS_TRY(plain, decrypt(*cipher, kiv, ct, tag));
  WireReader pr(plain);
  auto c1 = pr.u32();
  auto c2 = pr.u32();
  if (!c1 || !c2) return damaged();
  if (*c1 != *c2) {
    if (*cipher != KeyCipher::none) return wrong_passphrase();
    return damaged("check bytes differ");
  }
  PrivateKey key;
  if (auto st = read_private_body(pr, key); !st) {
    if (st.error().kind == KeysErrc::invalid_encoding || st.error().kind == KeysErrc::too_long) return damaged();
    return std::unexpected(st.error());
  }
  // Padding 1, 2, 3, ... up to the block size.
  ByteView pad = pr.rest();
  if (pad.size() >= ci.block) return damaged("private section has trailing data");
  for (std::size_t i = 0; i < pad.size(); ++i)
    if (pad[i] != static_cast<std::uint8_t>(i + 1)) return damaged("bad padding in the private section");
  if (!(key.public_key == *outer)) return damaged("public and private key in the file differ");
  return key;
}

KeysResult<SecretBytes> encode_private_key(const PrivateKey& key, std::string_view passphrase, EncryptOptions options) {
  KeyCipher cipher = passphrase.empty() ? KeyCipher::none : options.cipher;
  if (!passphrase.empty() && cipher == KeyCipher::none)
    return keys_fail(KeysErrc::invalid_argument, "a passphrase needs a cipher");
  if (options.rounds == 0 || options.rounds > max_kdf_rounds) return keys_fail(KeysErrc::invalid_argument, "bcrypt rounds must be positive");
  if (key.type() == KeyType::dsa) return keys_fail(KeysErrc::unsupported_type, "DSA keys are read only");
  const auto& ci = info(cipher);

  WireWriter body;
  std::uint32_t check = static_cast<std::uint32_t>(crypto::random_u64());
  body.u32(check);
  body.u32(check);
  write_private_body(body, key);
  for (std::uint8_t i = 1; body.size() % ci.block != 0; ++i) body.u8(i);
  SecretBytes plain = body.take_secret();

  WireWriter kdf;
  SecretBytes kiv;
  if (cipher != KeyCipher::none) {
    std::uint8_t salt[16];
    if (!crypto::random_bytes(salt)) return keys_fail(KeysErrc::backend, "no random bytes");
    kdf.string(ByteView(salt, sizeof salt));
    kdf.u32(options.rounds);
    auto derived = crypto::bcrypt_pbkdf(as_bytes(passphrase), ByteView(salt, sizeof salt), options.rounds,
                                        ci.key_len + ci.iv_len);
    if (!derived) return keys_fail(KeysErrc::backend, "key derivation failed");
    kiv = std::move(*derived);
  }
  KEYS_TRY(ct, encrypt(cipher, kiv, plain));

  WireWriter w;
  w.raw(as_bytes(kMagic));
  w.string(ci.name);
  w.string(cipher == KeyCipher::none ? "none" : "bcrypt");
  w.string(kdf.bytes());
  w.u32(1);
  w.string(encode_public_key(key.public_key));
  w.u32(static_cast<std::uint32_t>(plain.size()));
  w.raw(ct);
  return w.take_secret();
}

KeysResult<SecretString> encode_openssh_private(const PrivateKey& key, std::string_view passphrase,
                                                EncryptOptions options) {
  KEYS_TRY(blob, encode_private_key(key, passphrase, options));
  std::string b64 = crypto::base64_encode(blob);
  SecretString out;
  out.append(kPemBegin);
  out.push_back('\n');
  for (std::size_t i = 0; i < b64.size(); i += 70) {
    out.append(std::string_view(b64).substr(i, 70));
    out.push_back('\n');
  }
  out.append(kPemEnd);
  out.push_back('\n');
  secure_zero(b64.data(), b64.size());
  return out;
}

namespace {

// The base64 body between the armour lines (white space removed).
KeysResult<SecretBytes> unarmor(std::string_view text) {
  auto begin = text.find(kPemBegin);
  if (begin == std::string_view::npos) return keys_fail(KeysErrc::invalid_encoding, "no OPENSSH PRIVATE KEY block");
  auto start = begin + kPemBegin.size();
  auto end = text.find(kPemEnd, start);
  if (end == std::string_view::npos) return damaged("the private key block has no end line");
  SecretString b64;
  for (char c : text.substr(start, end - start))
    if (!is_space(c)) b64.push_back(c);
  auto blob = crypto::base64_decode_secret(b64.view());
  if (!blob) return damaged("the private key block is not valid base64");
  return std::move(*blob);
}

}  // namespace

KeysResult<PrivateKey> parse_openssh_private(std::string_view text, std::string_view passphrase) {
  KEYS_TRY(blob, unarmor(text));
  return decode_private_key(blob, passphrase);
}

bool openssh_private_is_encrypted(std::string_view text) {
  SecretBytes blob;
  if (text.substr(0, kMagic.size()) == kMagic) {
    blob = SecretBytes(as_bytes(text));
  } else {
    auto b = unarmor(text);
    if (!b) return false;
    blob = std::move(*b);
  }
  if (blob.size() < kMagic.size()) return false;
  WireReader r(blob.span().subspan(kMagic.size()));
  auto c = r.text();
  return c && *c != "none";
}

}  // namespace korvane::keys
