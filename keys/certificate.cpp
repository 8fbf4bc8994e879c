/*
 * Reads, writes and checks OpenSSH certificates. Decoding turns the wire blob into a Certificate
 * without judging its signature; verification encodes the fields again and checks the signature
 * over those bytes. signed_part serves both encoding and verification, so its field order must
 * mirror the reads in decode_certificate. The check functions build on verify_certificate and add
 * rules on type, time or the certified key.
 */
#include "keys/certificate.h"

#include "common/crypto/base64.h"
#include "keys/signature.h"
#include "keys/text_util.h"
#include "keys/key_types.h"

namespace korvane::keys {

namespace {

std::unexpected<KeysError> bad(const char* what) { return keys_fail(KeysErrc::invalid_encoding, what); }

// Entries keep their order and duplicates, because the signed bytes are later rebuilt from this
// list. Sorting or merging them would break the signature. Empty input gives an empty list.
KeysResult<std::vector<std::pair<std::string, Bytes>>> read_options(ByteView packed) {
  std::vector<std::pair<std::string, Bytes>> out;
  wire::Reader r(packed);
  while (!r.done()) {
    std::string_view name = r.text();
    ByteView data = r.string();
    TRY(check_read(r));
    out.emplace_back(std::string(name), Bytes(data.begin(), data.end()));
  }
  return out;
}

Bytes write_options(const std::vector<std::pair<std::string, Bytes>>& opts) {
  Bytes out;
  wire::Writer w(out);
  for (const auto& [name, data] : opts) w.string(name).string(data);
  return out;
}

// The bytes the CA signs, written from the fields: a field changed after
// parsing no longer matches the signature.
Bytes signed_part(const Certificate& c) {
  Bytes out;
  wire::Writer w(out);
  w.string(certificate_type_name(c.key.type));
  w.string(c.nonce);
  write_public_key_body(w, c.key);
  w.u64(c.serial);
  w.u32(static_cast<std::uint32_t>(c.type));
  w.string(c.key_id);
  // The principals form a list of strings packed inside one outer string, so they need a buffer of
  // their own before their total length can be written.
  Bytes principals;
  wire::Writer p(principals);
  for (const auto& s : c.principals) p.string(s);
  w.string(principals);
  w.u64(c.valid_after);
  w.u64(c.valid_before);
  w.string(write_options(c.critical_options));
  w.string(write_options(c.extensions));
  w.string(c.reserved);
  w.string(encode_public_key(c.signature_key));
  return out;
}

}  // namespace

std::string_view certificate_type_name(KeyType t) noexcept { return detail::ops(t).cert_name; }

std::optional<KeyType> certificate_key_type(std::string_view name) noexcept {
  if (const auto* o = detail::ops_by_cert_name(name)) return o->type;
  return std::nullopt;
}

std::string_view Certificate::algorithm() const noexcept { return certificate_type_name(key.type); }

// The first entry with the name decides. Its data is itself a length-prefixed string: 00 00 00 02
// 6C 73 gives "ls". Bytes left over after that string give no value, the same answer as for a
// missing option.
std::optional<std::string> Certificate::critical_option_text(std::string_view name) const {
  for (const auto& [n, data] : critical_options) {
    if (n != name) continue;
    wire::Reader r(data);
    std::string_view t = r.text();
    if (!r.done()) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

KeysResult<Certificate> decode_certificate(ByteView blob) {
  wire::Reader r(blob);
  Certificate c;
  std::string_view name = r.text();
  TRY(check_read(r));
  // The type name selects how the key body is read further down, so an unknown name has to stop
  // here.
  auto type = certificate_key_type(name);
  if (!type) return keys_fail(KeysErrc::unsupported_type, "not a supported certificate type");
  ByteView nonce = r.string();
  TRY(check_read(r));
  c.nonce.assign(nonce.begin(), nonce.end());
  c.key = TRY(read_public_key_body(*type, r));
  c.serial = r.u64();
  std::uint32_t ctype = r.u32();
  TRY(check_read(r));
  // The number is checked before the cast, so a decoded certificate holds either user or host.
  if (ctype != 1 && ctype != 2) return bad("unknown certificate type");
  c.type = static_cast<CertType>(ctype);
  c.key_id.assign(r.text());
  ByteView principals = r.string();
  c.valid_after = r.u64();
  c.valid_before = r.u64();
  ByteView crit = r.string();
  ByteView ext = r.string();
  ByteView reserved = r.string();
  ByteView sigkey = r.string();
  ByteView sig = r.string();
  // The reads since the certificate type are judged together by this one check, before the packed
  // lists and the CA key are parsed.
  TRY(check_done(r));
  wire::Reader pr(principals);
  while (!pr.done()) {
    std::string_view p = pr.text();
    TRY(check_read(pr));
    c.principals.emplace_back(p);
  }
  c.critical_options = TRY(read_options(crit));
  c.extensions = TRY(read_options(ext));
  c.reserved.assign(reserved.begin(), reserved.end());
  auto ca = decode_public_key(sigkey);
  // The CA key's own error kind is kept, and the prefix tells it apart from a fault in the
  // certified key.
  if (!ca) return keys_fail(ca.error().kind, "certificate signature key: " + ca.error().message);
  c.signature_key = std::move(*ca);
  c.signature.assign(sig.begin(), sig.end());
  return c;
}

// The stored signature is appended as it is, not made anew. A certificate whose fields were
// changed still encodes, but it no longer verifies.
Bytes encode_certificate(const Certificate& c) {
  Bytes out = signed_part(c);
  wire::Writer(out).string(c.signature);
  return out;
}

KeysResult<Certificate> parse_certificate(std::string_view text) {
  auto fields = split_fields(trim(text), 2);
  if (fields.size() < 2) return bad("certificate text needs an algorithm and a blob");
  auto blob = crypto::base64_decode(fields[1]);
  if (!blob) return bad("certificate is not valid base64");
  auto cert = TRY(decode_certificate(*blob));
  // The name is present twice, in the text and inside the blob, and both must agree. The one in
  // the blob has already chosen how the key was read.
  if (cert.algorithm() != fields[0]) return bad("algorithm name does not match the certificate");
  return cert;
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
    // The key type alone does not tell the hash, since an RSA key can sign under several algorithm
    // names. The name is therefore taken from the signature blob.
    auto sig = TRY(decode_signature(cert.signature, false));
    if (sig.algorithm == "ssh-rsa") return keys_fail(KeysErrc::verify_failed, "SHA-1 certificate signatures are refused");
  }
  // The key used is the one the certificate carries, so success shows that this key signed the
  // fields, not that the caller accepts that CA. The reason for a failure is folded into
  // verify_failed.
  auto st = verify_signature(cert.signature_key, signed_part(cert), cert.signature);
  if (!st) return keys_fail(KeysErrc::verify_failed, "certificate signature does not verify");
  return {};
}

KeysStatus check_certificate(const Certificate& cert, CertType type, std::uint64_t now) {
  // The signature comes first, so the type and times compared below are ones the CA key signed.
  TRY(verify_certificate(cert));
  if (cert.type != type) return keys_fail(KeysErrc::certificate_type, "wrong certificate type");
  if (now < cert.valid_after) return keys_fail(KeysErrc::not_yet_valid, "certificate is not yet valid");
  // The end is exclusive: with valid_after 100 and valid_before 200, 99 is too early, 100 to 199
  // pass and 200 has expired.
  if (now >= cert.valid_before) return keys_fail(KeysErrc::expired, "certificate has expired");
  return {};
}

// The size limit applies to the text, before any base64 is decoded. Validity times are not looked
// at here, so an expired certificate can be returned; valid_at or check_certificate answers that
// question.
KeysResult<Certificate> decode_certificate_for(std::string_view text, const PublicKey& key) {
  if (text.size() > 16384) return keys_fail(KeysErrc::too_long, "certificate over 16384 bytes");
  auto cert = TRY(parse_certificate(text));
  if (cert.type != CertType::user) return keys_fail(KeysErrc::certificate_type, "not a user certificate");
  TRY(verify_certificate(cert));
  if (!(cert.key == key)) return keys_fail(KeysErrc::certificate_key, "certificate is for another key");
  return cert;
}

}  // namespace korvane::keys
