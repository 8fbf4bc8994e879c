#include "keys/signature.h"

#include "common/crypto/ec.h"
#include "common/crypto/hash.h"
#include "keys/key_types.h"

namespace korvane::keys {

KeysResult<SignatureBlob> decode_signature(ByteView blob, bool security_key) {
  wire::Reader r(blob);
  SignatureBlob s;
  s.algorithm.assign(r.text());
  ByteView sig = r.string();
  if (security_key) {
    s.flags = r.u8();
    s.counter = r.u32();
  }
  TRY(check_done(r));
  s.signature.assign(sig.begin(), sig.end());
  return s;
}

Bytes encode_signature(const SignatureBlob& s, bool security_key) {
  Bytes out;
  wire::Writer w(out);
  w.string(s.algorithm).string(s.signature);
  if (security_key) w.u8(s.flags).u32(s.counter);
  return out;
}

KeysStatus verify_signature(const PublicKey& key, ByteView data, ByteView blob, std::string_view required) {
  return detail::ops(key.type).verify(key, data, blob, required);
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
  return verify_signature(key, data, blob);
}

}  // namespace korvane::keys
