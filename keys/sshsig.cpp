#include "keys/sshsig.h"

#include "common/crypto/base64.h"
#include "common/crypto/hash.h"
#include "keys/signature.h"
#include "keys/text_util.h"

namespace korvane::keys {

namespace {

constexpr std::string_view kMagic = "SSHSIG";
constexpr std::string_view kBegin = "-----BEGIN SSH SIGNATURE-----";
constexpr std::string_view kEnd = "-----END SSH SIGNATURE-----";

Bytes signed_data(std::string_view ns, std::string_view hash_alg, ByteView message) {
  Bytes out;
  wire::Writer w(out);
  w.raw(as_bytes(kMagic));
  w.string(ns);
  w.string(std::string_view{});
  w.string(hash_alg);
  w.string(hash_alg == "sha256" ? crypto::hash(crypto::HashAlg::sha256, message)
                                : crypto::hash(crypto::HashAlg::sha512, message));
  return out;
}

}  // namespace

KeysResult<std::string> sshsig_sign(const PrivateKey& key, std::string_view ns, ByteView message, SshsigHash hash) {
  if (ns.empty()) return keys_fail(KeysErrc::invalid_argument, "the namespace must not be empty");
  std::string_view alg = hash == SshsigHash::sha256 ? "sha256" : "sha512";
  auto sig = TRY(key.sign(signed_data(ns, alg, message), RsaHash::sha512));
  Bytes blob;
  wire::Writer w(blob);
  w.raw(as_bytes(kMagic));
  w.u32(1);
  w.string(encode_public_key(key.public_key));
  w.string(ns);
  w.string(std::string_view{});
  w.string(alg);
  w.string(sig);
  std::string b64 = crypto::base64_encode(blob);
  std::string out(kBegin);
  out += '\n';
  for (std::size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  out += kEnd;
  out += '\n';
  return out;
}

KeysResult<SshsigInfo> sshsig_parse(std::string_view armored) {
  std::string_view t = trim(armored);
  if (!t.starts_with(kBegin) || !t.ends_with(kEnd))
    return keys_fail(KeysErrc::invalid_encoding, "not an armored SSH signature");
  std::string b64;
  for (char c : t.substr(kBegin.size(), t.size() - kBegin.size() - kEnd.size()))
    if (!is_space(c)) b64 += c;
  auto blob = crypto::base64_decode(b64);
  if (!blob) return keys_fail(KeysErrc::invalid_encoding, "SSH signature is not valid base64");
  wire::Reader r(*blob);
  ByteView magic = r.raw(kMagic.size());
  TRY(check_read(r));
  if (as_text(magic) != kMagic) return keys_fail(KeysErrc::invalid_encoding, "not an SSHSIG blob");
  std::uint32_t version = r.u32();
  TRY(check_read(r));
  if (version != 1) return keys_fail(KeysErrc::unsupported_type, "unsupported SSHSIG version");
  ByteView pub = r.string();
  std::string_view ns = r.text();
  r.string();  // reserved: ignored, as the format asks
  std::string_view hash_alg = r.text();
  ByteView sig = r.string();
  TRY(check_done(r));
  auto key = TRY(decode_public_key(pub));
  return SshsigInfo{std::move(key), std::string(ns), std::string(hash_alg), Bytes(sig.begin(), sig.end())};
}

KeysResult<PublicKey> sshsig_verify(std::string_view armored, std::string_view ns, ByteView message) {
  auto info = TRY(sshsig_parse(armored));
  if (info.name_space != ns) return keys_fail(KeysErrc::verify_failed, "signature was made for another namespace");
  if (info.hash_algorithm != "sha256" && info.hash_algorithm != "sha512")
    return keys_fail(KeysErrc::unsupported_type, "unsupported SSHSIG hash");
  std::string_view required;
  if (info.key.type == KeyType::rsa) {
    auto s = TRY(decode_signature(info.signature, false));
    if (s.algorithm != "rsa-sha2-256" && s.algorithm != "rsa-sha2-512")
      return keys_fail(KeysErrc::verify_failed, "SSHSIG refuses SHA-1 RSA signatures");
  }
  TRY(verify_signature(info.key, signed_data(ns, info.hash_algorithm, message), info.signature, required));
  return std::move(info.key);
}

}  // namespace korvane::keys
