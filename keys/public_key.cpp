#include "keys/public_key.h"


#include "common/crypto/base64.h"
#include "common/crypto/ec.h"
#include "common/crypto/hash.h"
#include "keys/certificate.h"
#include "keys/key_types.h"
#include "keys/text_util.h"

namespace korvane::keys {

namespace {

std::unexpected<KeysError> fail_enc(const char* what) { return keys_fail(KeysErrc::invalid_encoding, what); }

}  // namespace

std::string_view key_type_name(KeyType t) noexcept { return detail::ops(t).name; }

std::optional<KeyType> key_type_from_name(std::string_view name) noexcept {
  if (const auto* o = detail::ops_by_name(name)) return o->type;
  return std::nullopt;
}

bool is_security_key(KeyType t) noexcept { return t == KeyType::sk_ed25519 || t == KeyType::sk_ecdsa; }

unsigned PublicKey::bits() const noexcept { return detail::ops(type).bits(*this); }

KeysResult<PublicKey> read_public_key_body(KeyType type, wire::Reader& r) {
  PublicKey k;
  k.type = type;
  TRY(detail::ops(type).read_public(r, k));
  return k;
}

KeysResult<PublicKey> decode_public_key(ByteView blob) {
  wire::Reader r(blob);
  std::string_view name = r.text();
  TRY(check_read(r));
  const auto* o = detail::ops_by_name(name);
  if (!o) return keys_fail(KeysErrc::unsupported_type, "unsupported key type");
  auto k = TRY(read_public_key_body(o->type, r));
  TRY(check_done(r));
  return k;
}

void write_public_key_body(wire::Writer& w, const PublicKey& k) { detail::ops(k.type).write_public(w, k); }

Bytes encode_public_key(const PublicKey& k) {
  Bytes out;
  wire::Writer w(out);
  w.string(k.algorithm());
  write_public_key_body(w, k);
  return out;
}

KeysResult<CommentedKey> parse_public_key_line(std::string_view line) {
  auto fields = split_fields(trim(line), 2);
  if (fields.size() < 2) return fail_enc("public key line needs an algorithm and a key");
  auto blob = crypto::base64_decode(fields[1]);
  if (!blob) return fail_enc("public key is not valid base64");
  CommentedKey out;
  if (detail::ops_by_cert_name(fields[0])) {
    auto cert = TRY(decode_certificate(*blob));
    if (cert.algorithm() != fields[0]) return fail_enc("algorithm name does not match the certificate");
    out.key = cert.key;
    out.certificate.assign(blob->begin(), blob->end());
  } else {
    out.key = TRY(decode_public_key(*blob));
    if (out.key.algorithm() != fields[0]) return fail_enc("algorithm name does not match the key");
  }
  if (fields.size() > 2) out.comment.assign(fields[2]);
  return out;
}

std::string format_public_key_line(const PublicKey& key, std::string_view comment) {
  std::string out(key.algorithm());
  out += ' ';
  out += crypto::base64_encode(encode_public_key(key));
  if (!comment.empty()) {
    out += ' ';
    out += comment;
  }
  return out;
}

std::string format_public_key_line(const CommentedKey& key) { return format_public_key_line(key.key, key.comment); }

std::string fingerprint(ByteView blob) {
  auto d = crypto::sha256(blob);
  std::string b64 = crypto::base64_encode(d);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

std::string fingerprint(const PublicKey& key) { return fingerprint(ByteView(encode_public_key(key))); }

KeysResult<PublicKey> security_key_public(KeyType type, ByteView raw_key, std::string_view application) {
  if (!is_security_key(type)) return keys_fail(KeysErrc::invalid_argument, "not a security-key type");
  if (application.size() > wire::max_string) return keys_fail(KeysErrc::too_long, "application too long");
  PublicKey k;
  k.type = type;
  if (type == KeyType::sk_ed25519) {
    if (raw_key.size() != 32) return keys_fail(KeysErrc::invalid_key, "Ed25519 key is not 32 bytes");
    k.ed25519.assign(raw_key.begin(), raw_key.end());
  } else {
    if (!crypto::EcKey::from_public(crypto::EcCurve::p256, raw_key))
      return keys_fail(KeysErrc::invalid_key, "P-256 point is not on the curve");
    k.ec_point.assign(raw_key.begin(), raw_key.end());
  }
  k.application.assign(application);
  return k;
}

}  // namespace korvane::keys
