#include "keys/public_key.h"

#include <openssl/evp.h>

#include "common/crypto/base64.h"
#include "common/crypto/ec.h"
#include "common/crypto/hash.h"
#include "keys/text_util.h"
#include "keys/try.h"

namespace korvane::keys {

namespace {

struct TypeInfo {
  KeyType type;
  std::string_view name;
};
constexpr TypeInfo kTypes[] = {
    {KeyType::ed25519, "ssh-ed25519"},
    {KeyType::ecdsa_p256, "ecdsa-sha2-nistp256"},
    {KeyType::ecdsa_p384, "ecdsa-sha2-nistp384"},
    {KeyType::ecdsa_p521, "ecdsa-sha2-nistp521"},
    {KeyType::rsa, "ssh-rsa"},
    {KeyType::dsa, "ssh-dss"},
    {KeyType::sk_ed25519, "sk-ssh-ed25519@openssh.com"},
    {KeyType::sk_ecdsa, "sk-ecdsa-sha2-nistp256@openssh.com"},
};

crypto::EcCurve curve_of(KeyType t) {
  switch (t) {
    case KeyType::ecdsa_p384: return crypto::EcCurve::p384;
    case KeyType::ecdsa_p521: return crypto::EcCurve::p521;
    default: return crypto::EcCurve::p256;
  }
}

std::unexpected<KeysError> fail_enc(const char* what) { return keys_fail(KeysErrc::invalid_encoding, what); }

}  // namespace

std::string_view key_type_name(KeyType t) noexcept {
  for (const auto& i : kTypes)
    if (i.type == t) return i.name;
  return {};
}

std::optional<KeyType> key_type_from_name(std::string_view name) noexcept {
  for (const auto& i : kTypes)
    if (i.name == name) return i.type;
  return std::nullopt;
}

std::string_view curve_name(KeyType t) noexcept {
  switch (t) {
    case KeyType::ecdsa_p256:
    case KeyType::sk_ecdsa: return "nistp256";
    case KeyType::ecdsa_p384: return "nistp384";
    case KeyType::ecdsa_p521: return "nistp521";
    default: return {};
  }
}

bool is_ecdsa(KeyType t) noexcept {
  return t == KeyType::ecdsa_p256 || t == KeyType::ecdsa_p384 || t == KeyType::ecdsa_p521;
}
bool is_security_key(KeyType t) noexcept { return t == KeyType::sk_ed25519 || t == KeyType::sk_ecdsa; }

unsigned PublicKey::bits() const noexcept {
  switch (type) {
    case KeyType::ed25519:
    case KeyType::sk_ed25519: return 256;
    case KeyType::ecdsa_p256:
    case KeyType::sk_ecdsa: return 256;
    case KeyType::ecdsa_p384: return 384;
    case KeyType::ecdsa_p521: return 521;
    case KeyType::rsa:
    case KeyType::dsa: {
      const Bytes& m = type == KeyType::rsa ? rsa_n : dsa_p;
      if (m.empty()) return 0;
      unsigned top = 0;
      for (unsigned v = m[0]; v; v >>= 1) ++top;
      return static_cast<unsigned>((m.size() - 1) * 8) + top;
    }
  }
  return 0;
}

KeysResult<PublicKey> read_public_key_body(KeyType type, WireReader& r) {
  PublicKey k;
  k.type = type;
  switch (type) {
    case KeyType::ed25519:
    case KeyType::sk_ed25519: {
      KEYS_TRY(pk, r.string());
      if (pk.size() != 32) return keys_fail(KeysErrc::invalid_key, "Ed25519 key is not 32 bytes");
      k.ed25519.assign(pk.begin(), pk.end());
      break;
    }
    case KeyType::ecdsa_p256:
    case KeyType::ecdsa_p384:
    case KeyType::ecdsa_p521:
    case KeyType::sk_ecdsa: {
      KEYS_TRY(curve, r.text());
      if (curve != curve_name(type)) return keys_fail(KeysErrc::invalid_key, "ECDSA curve does not match the key type");
      KEYS_TRY(point, r.string());
      if (!crypto::EcKey::from_public(curve_of(type), point))
        return keys_fail(KeysErrc::invalid_key, "ECDSA point is not on the curve");
      k.ec_point.assign(point.begin(), point.end());
      break;
    }
    case KeyType::rsa: {
      KEYS_TRY(e, r.mpint());
      KEYS_TRY(n, r.mpint());
      k.rsa_e.assign(e.begin(), e.end());
      k.rsa_n.assign(n.begin(), n.end());
      unsigned bits = k.bits();
      if (bits < 1024) return keys_fail(KeysErrc::key_too_small, "RSA modulus below 1024 bits");
      if (bits > 16384) return keys_fail(KeysErrc::invalid_key, "RSA modulus over 16384 bits");
      if (k.rsa_e.empty() || !(k.rsa_e.back() & 1)) return keys_fail(KeysErrc::invalid_key, "RSA exponent is even");
      break;
    }
    case KeyType::dsa: {
      for (Bytes* f : {&k.dsa_p, &k.dsa_q, &k.dsa_g, &k.dsa_y}) {
        KEYS_TRY(v, r.mpint());
        f->assign(v.begin(), v.end());
      }
      if (k.dsa_p.empty() || k.dsa_q.empty()) return keys_fail(KeysErrc::invalid_key, "DSA parameters are zero");
      break;
    }
  }
  if (is_security_key(type)) {
    KEYS_TRY(app, r.text());
    k.application.assign(app);
  }
  return k;
}

KeysResult<PublicKey> read_public_key(WireReader& r) {
  KEYS_TRY(name, r.text());
  auto type = key_type_from_name(name);
  if (!type) return keys_fail(KeysErrc::unsupported_type, "unsupported key type");
  return read_public_key_body(*type, r);
}

KeysResult<PublicKey> decode_public_key(ByteView blob) {
  WireReader r(blob);
  KEYS_TRY(k, read_public_key(r));
  KEYS_CHECK(r.expect_done());
  return std::move(k);
}

void write_public_key_body(WireWriter& w, const PublicKey& k) {
  switch (k.type) {
    case KeyType::ed25519:
    case KeyType::sk_ed25519: w.string(k.ed25519); break;
    case KeyType::ecdsa_p256:
    case KeyType::ecdsa_p384:
    case KeyType::ecdsa_p521:
    case KeyType::sk_ecdsa:
      w.string(curve_name(k.type));
      w.string(k.ec_point);
      break;
    case KeyType::rsa:
      w.mpint(k.rsa_e);
      w.mpint(k.rsa_n);
      break;
    case KeyType::dsa:
      w.mpint(k.dsa_p);
      w.mpint(k.dsa_q);
      w.mpint(k.dsa_g);
      w.mpint(k.dsa_y);
      break;
  }
  if (is_security_key(k.type)) w.string(k.application);
}

Bytes encode_public_key(const PublicKey& k) {
  WireWriter w;
  w.string(k.algorithm());
  write_public_key_body(w, k);
  return w.take();
}

KeysResult<CommentedKey> parse_public_key_line(std::string_view line) {
  auto fields = split_fields(trim(line), 2);
  if (fields.size() < 2) return fail_enc("public key line needs an algorithm and a key");
  auto blob = crypto::base64_decode(fields[1]);
  if (!blob) return fail_enc("public key is not valid base64");
  KEYS_TRY(key, decode_public_key(*blob));
  if (key.algorithm() != fields[0]) return keys_fail(KeysErrc::invalid_encoding, "algorithm name does not match the key");
  CommentedKey out{std::move(key), {}};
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

KeysResult<CommentedKey> parse_rfc4716(std::string_view text) {
  constexpr std::string_view begin = "---- BEGIN SSH2 PUBLIC KEY ----", end = "---- END SSH2 PUBLIC KEY ----";
  auto lines = split_lines(text);
  std::size_t i = 0;
  while (i < lines.size() && trim(lines[i]).empty()) ++i;
  if (i == lines.size() || trim(lines[i]) != begin) return fail_enc("no SSH2 PUBLIC KEY header");
  ++i;
  std::string comment, body;
  bool continued = false, in_body = false, ended = false;
  for (; i < lines.size(); ++i) {
    std::string_view l = trim(lines[i]);
    if (l == end) {
      ended = true;
      break;
    }
    if (!in_body && (continued || l.find(':') != std::string_view::npos)) {
      bool cont = !l.empty() && l.back() == '\\';
      if (!continued) {
        auto colon = l.find(':');
        std::string_view tag = l.substr(0, colon);
        std::string_view value = trim(l.substr(colon + 1));
        if (cont) value.remove_suffix(1);
        if (ascii_iequal(tag, "Comment")) {
          if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
          comment.assign(value);
        }
      }
      continued = cont;
      continue;
    }
    in_body = true;
    body += l;
  }
  if (!ended) return fail_enc("no SSH2 PUBLIC KEY footer");
  auto blob = crypto::base64_decode(body);
  if (!blob) return fail_enc("SSH2 public key is not valid base64");
  KEYS_TRY(key, decode_public_key(*blob));
  return CommentedKey{std::move(key), std::move(comment)};
}

std::string format_rfc4716(const PublicKey& key, std::string_view comment) {
  std::string out = "---- BEGIN SSH2 PUBLIC KEY ----\n";
  if (!comment.empty()) {
    std::string line = "Comment: \"" + std::string(comment) + "\"";
    // Header lines are at most 72 bytes; longer ones continue with a backslash.
    while (line.size() > 72) {
      out += line.substr(0, 71);
      out += "\\\n";
      line.erase(0, 71);
    }
    out += line + "\n";
  }
  std::string b64 = crypto::base64_encode(encode_public_key(key));
  for (std::size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  out += "---- END SSH2 PUBLIC KEY ----\n";
  return out;
}

std::string fingerprint_sha256_of_blob(ByteView blob) {
  auto d = crypto::sha256(blob);
  std::string b64 = crypto::base64_encode(d);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

std::string fingerprint_sha256(const PublicKey& key) { return fingerprint_sha256_of_blob(encode_public_key(key)); }
std::string fingerprint(const PublicKey& key) { return fingerprint_sha256(key); }

std::string fingerprint_md5(const PublicKey& key) {
  // MD5 serves only this legacy display form; the crypto layer has no MD5.
  Bytes blob = encode_public_key(key);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(blob.data(), blob.size(), md, &len, EVP_md5(), nullptr) != 1) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "MD5:";
  for (unsigned i = 0; i < len; ++i) {
    if (i) out += ':';
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

KeysResult<PublicKey> security_key_public(KeyType type, ByteView raw_key, std::string_view application) {
  if (!is_security_key(type)) return keys_fail(KeysErrc::invalid_argument, "not a security-key type");
  if (application.size() > max_string) return keys_fail(KeysErrc::too_long, "application too long");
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
