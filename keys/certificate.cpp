#include "keys/certificate.h"

#include "common/crypto/base64.h"
#include "common/crypto/random.h"
#include "keys/signature.h"
#include "keys/text_util.h"
#include "keys/try.h"

namespace korvane::keys {

namespace {

struct CertName {
  KeyType type;
  std::string_view name;
};
constexpr CertName kCertNames[] = {
    {KeyType::ed25519, "ssh-ed25519-cert-v01@openssh.com"},
    {KeyType::ecdsa_p256, "ecdsa-sha2-nistp256-cert-v01@openssh.com"},
    {KeyType::ecdsa_p384, "ecdsa-sha2-nistp384-cert-v01@openssh.com"},
    {KeyType::ecdsa_p521, "ecdsa-sha2-nistp521-cert-v01@openssh.com"},
    {KeyType::rsa, "ssh-rsa-cert-v01@openssh.com"},
    {KeyType::dsa, "ssh-dss-cert-v01@openssh.com"},
    {KeyType::sk_ed25519, "sk-ssh-ed25519-cert-v01@openssh.com"},
    {KeyType::sk_ecdsa, "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com"},
};

std::unexpected<KeysError> bad(const char* what) { return keys_fail(KeysErrc::invalid_encoding, what); }

KeysResult<std::vector<std::pair<std::string, Bytes>>> read_options(ByteView packed) {
  std::vector<std::pair<std::string, Bytes>> out;
  WireReader r(packed);
  while (!r.done()) {
    KEYS_TRY(name, r.text());
    KEYS_TRY(data, r.string());
    out.emplace_back(std::string(name), Bytes(data.begin(), data.end()));
  }
  return out;
}

Bytes write_options(const std::vector<std::pair<std::string, Bytes>>& opts) {
  WireWriter w;
  for (const auto& [name, data] : opts) {
    w.string(name);
    w.string(data);
  }
  return w.take();
}

void write_signed_part(WireWriter& w, const Certificate& c) {
  w.string(certificate_type_name(c.key.type));
  w.string(c.nonce);
  write_public_key_body(w, c.key);
  w.u64(c.serial);
  w.u32(static_cast<std::uint32_t>(c.type));
  w.string(c.key_id);
  WireWriter p;
  for (const auto& s : c.principals) p.string(s);
  w.string(p.bytes());
  w.u64(c.valid_after);
  w.u64(c.valid_before);
  w.string(write_options(c.critical_options));
  w.string(write_options(c.extensions));
  w.string(c.reserved);
  w.string(encode_public_key(c.signature_key));
}

}  // namespace

std::string_view certificate_type_name(KeyType t) noexcept {
  for (const auto& c : kCertNames)
    if (c.type == t) return c.name;
  return {};
}

std::optional<KeyType> certificate_key_type(std::string_view name) noexcept {
  for (const auto& c : kCertNames)
    if (c.name == name) return c.type;
  return std::nullopt;
}

std::string_view Certificate::algorithm() const noexcept { return certificate_type_name(key.type); }

std::optional<std::string> Certificate::critical_option_text(std::string_view name) const {
  for (const auto& [n, data] : critical_options) {
    if (n != name) continue;
    WireReader r(data);
    auto t = r.text();
    if (!t || !r.done()) return std::nullopt;
    return std::string(*t);
  }
  return std::nullopt;
}

KeysResult<Certificate> decode_certificate(ByteView blob) {
  WireReader r(blob);
  Certificate c;
  KEYS_TRY(name, r.text());
  auto type = certificate_key_type(name);
  if (!type) return keys_fail(KeysErrc::unsupported_type, "not a supported certificate type");
  KEYS_TRY(nonce, r.string());
  c.nonce.assign(nonce.begin(), nonce.end());
  KEYS_TRY(key, read_public_key_body(*type, r));
  c.key = std::move(key);
  KEYS_TRY(serial, r.u64());
  c.serial = serial;
  KEYS_TRY(ctype, r.u32());
  if (ctype != 1 && ctype != 2) return bad("unknown certificate type");
  c.type = static_cast<CertType>(ctype);
  KEYS_TRY(key_id, r.text());
  c.key_id.assign(key_id);
  KEYS_TRY(principals, r.string());
  WireReader pr(principals);
  while (!pr.done()) {
    KEYS_TRY(p, pr.text());
    c.principals.emplace_back(p);
  }
  KEYS_TRY(after, r.u64());
  KEYS_TRY(before, r.u64());
  c.valid_after = after;
  c.valid_before = before;
  KEYS_TRY(crit, r.string());
  KEYS_TRY(critical, read_options(crit));
  c.critical_options = std::move(critical);
  KEYS_TRY(ext, r.string());
  KEYS_TRY(extensions, read_options(ext));
  c.extensions = std::move(extensions);
  KEYS_TRY(reserved, r.string());
  c.reserved.assign(reserved.begin(), reserved.end());
  KEYS_TRY(sigkey, r.string());
  auto ca = decode_public_key(sigkey);
  if (!ca) return keys_fail(ca.error().kind, "certificate signature key: " + ca.error().message);
  c.signature_key = std::move(*ca);
  c.signed_bytes.assign(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(r.position()));
  KEYS_TRY(sig, r.string());
  c.signature.assign(sig.begin(), sig.end());
  KEYS_CHECK(r.expect_done());
  return c;
}

Bytes encode_certificate(const Certificate& c) {
  WireWriter w;
  write_signed_part(w, c);
  w.string(c.signature);
  return w.take();
}

KeysResult<Certificate> parse_certificate(std::string_view text) {
  auto fields = split_fields(trim(text), 2);
  if (fields.size() < 2) return bad("certificate text needs an algorithm and a blob");
  auto blob = crypto::base64_decode(fields[1]);
  if (!blob) return bad("certificate is not valid base64");
  KEYS_TRY(cert, decode_certificate(*blob));
  if (cert.algorithm() != fields[0]) return bad("algorithm name does not match the certificate");
  return std::move(cert);
}

std::string format_certificate_line(const Certificate& cert, std::string_view comment) {
  std::string out(cert.algorithm());
  out += ' ';
  out += crypto::base64_encode(encode_certificate(cert));
  if (!comment.empty()) {
    out += ' ';
    out += comment;
  }
  return out;
}

KeysStatus verify_certificate(const Certificate& cert) {
  // RSA CAs may not use SHA-1 (OpenSSH refuses ssh-rsa certificate signatures).
  if (cert.signature_key.type == KeyType::rsa) {
    KEYS_TRY(sig, decode_signature(cert.signature, false));
    if (sig.algorithm == "ssh-rsa") return keys_fail(KeysErrc::verify_failed, "SHA-1 certificate signatures are refused");
  }
  auto st = verify_signature(cert.signature_key, cert.signed_bytes, cert.signature);
  if (!st) return keys_fail(KeysErrc::verify_failed, "certificate signature does not verify");
  return {};
}

KeysStatus check_certificate(const Certificate& cert, CertType type, std::uint64_t now) {
  KEYS_CHECK(verify_certificate(cert));
  if (cert.type != type) return keys_fail(KeysErrc::certificate_type, "wrong certificate type");
  if (now < cert.valid_after) return keys_fail(KeysErrc::not_yet_valid, "certificate is not yet valid");
  if (now >= cert.valid_before) return keys_fail(KeysErrc::expired, "certificate has expired");
  return {};
}

KeysResult<Certificate> decode_certificate_for(std::string_view text, const PublicKey& key) {
  if (text.size() > 16384) return keys_fail(KeysErrc::too_long, "certificate over 16384 bytes");
  KEYS_TRY(cert, parse_certificate(text));
  if (cert.type != CertType::user) return keys_fail(KeysErrc::certificate_type, "not a user certificate");
  KEYS_CHECK(verify_certificate(cert));
  if (!(cert.key == key)) return keys_fail(KeysErrc::certificate_key, "certificate is for another key");
  return std::move(cert);
}

KeysStatus sign_certificate(Certificate& cert, const PrivateKey& ca, RsaHash hash) {
  if (cert.nonce.empty()) {
    cert.nonce.resize(32);
    if (!crypto::random_bytes(cert.nonce)) return keys_fail(KeysErrc::backend, "no random bytes");
  }
  cert.signature_key = ca.public_key;
  WireWriter w;
  write_signed_part(w, cert);
  cert.signed_bytes = w.take();
  KEYS_TRY(sig, ca.sign(cert.signed_bytes, hash == RsaHash::none ? RsaHash::sha512 : hash));
  cert.signature = std::move(sig);
  return {};
}

}  // namespace korvane::keys
