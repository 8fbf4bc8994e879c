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
#include "keys/key_types.h"
#include "keys/text_util.h"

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
    {KeyCipher::aes192_ctr, "aes192-ctr", 24, 16, 16, 0},
    {KeyCipher::aes256_ctr, "aes256-ctr", 32, 16, 16, 0},
    {KeyCipher::aes128_cbc, "aes128-cbc", 16, 16, 16, 0},
    {KeyCipher::aes192_cbc, "aes192-cbc", 24, 16, 16, 0},
    {KeyCipher::aes256_cbc, "aes256-cbc", 32, 16, 16, 0},
    {KeyCipher::des3_cbc, "3des-cbc", 24, 8, 8, 0},
    {KeyCipher::aes128_gcm, "aes128-gcm@openssh.com", 16, 12, 16, 16},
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
    case KeyCipher::aes192_ctr:
    case KeyCipher::aes256_ctr: {
      auto ctx = crypto::AesCtr::create(key, iv);
      if (!ctx) return keys_fail(KeysErrc::backend, "AES-CTR setup failed");
      ctx->apply(ct, out.span());
      break;
    }
    case KeyCipher::aes128_cbc:
    case KeyCipher::aes192_cbc:
    case KeyCipher::aes256_cbc: {
      auto ctx = crypto::AesCbc::create(key, iv, false);
      if (!ctx || !ctx->apply(ct, out.span())) return keys_fail(KeysErrc::backend, "AES-CBC failed");
      break;
    }
    case KeyCipher::des3_cbc: {
      auto ctx = crypto::TripleDesCbc::create(key, iv, false);
      if (!ctx || !ctx->apply(ct, out.span())) return keys_fail(KeysErrc::backend, "3DES-CBC failed");
      break;
    }
    case KeyCipher::aes128_gcm:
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
    case KeyCipher::aes192_ctr:
    case KeyCipher::aes256_ctr: {
      auto ctx = crypto::AesCtr::create(key, iv);
      if (!ctx) return keys_fail(KeysErrc::backend, "AES-CTR setup failed");
      ctx->apply(plain, ct);
      break;
    }
    case KeyCipher::aes128_cbc:
    case KeyCipher::aes192_cbc:
    case KeyCipher::aes256_cbc: {
      auto ctx = crypto::AesCbc::create(key, iv, true);
      if (!ctx || !ctx->apply(plain, ct)) return keys_fail(KeysErrc::backend, "AES-CBC failed");
      break;
    }
    case KeyCipher::des3_cbc: {
      auto ctx = crypto::TripleDesCbc::create(key, iv, true);
      if (!ctx || !ctx->apply(plain, ct)) return keys_fail(KeysErrc::backend, "3DES-CBC failed");
      break;
    }
    case KeyCipher::aes128_gcm:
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

KeysStatus read_private_body(wire::Reader& r, PrivateKey& k) {
  std::string_view name = r.text();
  TRY(check_read(r));
  const auto* o = detail::ops_by_name(name);
  if (!o) return keys_fail(KeysErrc::unsupported_type, "unsupported private key type");
  k.public_key.type = o->type;
  TRY(o->read_private(r, k));
  k.comment.assign(r.text());
  return check_read(r);
}

void write_private_body(detail::SecretWriter& w, const PrivateKey& k) {
  w.string(k.public_key.algorithm());
  detail::ops(k.type()).write_private(w, k);
  w.string(k.comment);
}

KeysResult<SecretBytes> derive(std::string_view passphrase, ByteView salt, unsigned rounds, std::size_t len,
                               const Cancel& cancel) {
  auto derived = crypto::bcrypt_pbkdf(as_bytes(passphrase), salt, rounds, len, cancel);
  if (!derived) {
    if (cancel.is_cancelled()) return keys_fail(KeysErrc::cancelled, "key derivation cancelled");
    return keys_fail(KeysErrc::backend, "key derivation failed");
  }
  return std::move(*derived);
}

}  // namespace


std::optional<KeyCipher> key_cipher_from_name(std::string_view name) noexcept {
  for (const auto& i : kCiphers)
    if (i.name == name) return i.cipher;
  return std::nullopt;
}

const Cancel& never_cancelled() {
  static const Cancel token;
  return token;
}

KeysResult<PrivateKey> decode_private_key(ByteView blob, std::string_view passphrase, const Cancel& cancel) {
  if (blob.size() < kMagic.size() || as_text(blob.first(kMagic.size())) != kMagic)
    return keys_fail(KeysErrc::invalid_encoding, "not an openssh-key-v1 private key");
  wire::Reader r(blob.subspan(kMagic.size()));
  std::string_view cipher_name = r.text();
  std::string_view kdf_name = r.text();
  ByteView kdf_options = r.string();
  std::uint32_t nkeys = r.u32();
  ByteView pub_blob = r.string();
  std::uint32_t enc_len = r.u32();
  if (!r.ok()) return damaged();
  auto cipher = key_cipher_from_name(cipher_name);
  if (!cipher) return keys_fail(KeysErrc::unsupported_cipher, "unsupported private key cipher");
  const auto& ci = info(*cipher);
  if (kdf_name != "none" && kdf_name != "bcrypt") return keys_fail(KeysErrc::unsupported_kdf, "unsupported key derivation");
  if ((*cipher == KeyCipher::none) != (kdf_name == "none")) return damaged("cipher and key derivation do not agree");
  if (nkeys != 1) return keys_fail(KeysErrc::invalid_encoding, "only files holding one key are supported");
  auto outer = decode_public_key(pub_blob);
  if (!outer) {
    if (outer.error().kind == KeysErrc::unsupported_type) return std::unexpected(outer.error());
    return damaged("public key in the file does not decode");
  }
  if (r.remaining() != std::size_t{enc_len} + ci.auth) return damaged();
  if (enc_len % ci.block != 0 || enc_len == 0) return damaged();
  ByteView body = r.rest();
  ByteView ct = body.first(enc_len), tag = body.subspan(enc_len);

  SecretBytes kiv;
  if (*cipher != KeyCipher::none) {
    if (passphrase.empty()) return keys_fail(KeysErrc::passphrase_required, "the private key is encrypted");
    wire::Reader kr(kdf_options);
    ByteView salt = kr.string();
    std::uint32_t rounds = kr.u32();
    if (!kr.done() || salt.empty() || rounds == 0) return damaged("bad key derivation options");
    // One flipped bit in the rounds field would otherwise keep the reader busy for hours.
    if (rounds > max_kdf_rounds) return damaged("key derivation rounds out of range");
    kiv = TRY(derive(passphrase, salt, rounds, ci.key_len + ci.iv_len, cancel));
  } else if (!kdf_options.empty()) {
    return damaged("key derivation options without a key derivation");
  }
  auto plain = TRY(decrypt(*cipher, kiv, ct, tag));
  wire::Reader pr(plain);
  std::uint32_t c1 = pr.u32();
  std::uint32_t c2 = pr.u32();
  if (!pr.ok()) return damaged();
  if (c1 != c2) {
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

  detail::SecretBuffer plain;
  detail::SecretWriter body(plain);
  std::uint32_t check = static_cast<std::uint32_t>(crypto::random_u64());
  body.u32(check).u32(check);
  write_private_body(body, key);
  for (std::uint8_t i = 1; plain.size() % ci.block != 0; ++i) body.u8(i);

  Bytes kdf;
  SecretBytes kiv;
  if (cipher != KeyCipher::none) {
    std::uint8_t salt[16];
    if (!crypto::random_bytes(salt)) return keys_fail(KeysErrc::backend, "no random bytes");
    wire::Writer(kdf).string(ByteView(salt, sizeof salt)).u32(options.rounds);
    kiv = TRY(derive(passphrase, ByteView(salt, sizeof salt), options.rounds, ci.key_len + ci.iv_len, never_cancelled()));
  }
  auto ct = TRY(encrypt(cipher, kiv, ByteView(plain.data(), plain.size())));

  detail::SecretBuffer out;
  detail::SecretWriter w(out);
  w.raw(as_bytes(kMagic));
  w.string(ci.name);
  w.string(cipher == KeyCipher::none ? "none" : "bcrypt");
  w.string(kdf);
  w.u32(1);
  w.string(encode_public_key(key.public_key));
  w.u32(static_cast<std::uint32_t>(plain.size()));
  w.raw(ct);
  // With cipher "none" this is the private section itself.
  secure_zero(ct.data(), ct.size());
  return SecretBytes(ByteView(out.data(), out.size()));
}

KeysResult<SecretString> encode_openssh_private(const PrivateKey& key, std::string_view passphrase,
                                                EncryptOptions options) {
  auto blob = TRY(encode_private_key(key, passphrase, options));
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

KeysResult<PrivateKey> parse_openssh_private(std::string_view text, std::string_view passphrase, const Cancel& cancel) {
  auto blob = TRY(unarmor(text));
  return decode_private_key(blob, passphrase, cancel);
}

bool private_key_is_encrypted(std::string_view text) {
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos) return true;
  // PKCS#1 and SEC1 PEM blocks name their encryption in a header.
  if (text.find("-----BEGIN ") != std::string_view::npos && text.find(kPemBegin) == std::string_view::npos)
    return text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
  SecretBytes blob;
  if (text.substr(0, kMagic.size()) == kMagic) {
    blob = SecretBytes(as_bytes(text));
  } else {
    auto b = unarmor(text);
    if (!b) return false;
    blob = std::move(*b);
  }
  if (blob.size() < kMagic.size()) return false;
  wire::Reader r(blob.span().subspan(kMagic.size()));
  std::string_view c = r.text();
  return r.ok() && c != "none";
}

}  // namespace korvane::keys
