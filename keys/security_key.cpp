#include "keys/security_key.h"

#include "common/crypto/ec.h"

namespace korvane::keys {

KeysResult<PrivateKey> security_key_from_parts(const SecurityKeyCredential& c, std::uint8_t flags) {
  if (!c.application.starts_with("ssh:"))
    return keys_fail(KeysErrc::invalid_argument, "security-key application must begin with \"ssh:\"");
  auto pub = TRY(security_key_public(c.type, c.public_key, c.application));
  return security_key_private_key(encode_public_key(pub), flags, c.key_handle);
}

bool valid_sk_application(std::string_view app) noexcept {
  if (!app.starts_with("ssh:") || app.size() > 36) return false;
  for (char ch : app.substr(4)) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
              ch == '.' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

KeysResult<HardwareRef> parse_hardware_ref(std::string_view text) {
  if (text.size() > 64) return keys_fail(KeysErrc::too_long, "hardware key reference over 64 bytes");
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return keys_fail(KeysErrc::invalid_encoding, "hardware key reference without \":\"");
  std::string_view backend = text.substr(0, colon);
  for (char ch : backend) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!ok) return keys_fail(KeysErrc::invalid_encoding, "bad character in the hardware back end");
  }
  auto id = RecordId::parse(text.substr(colon + 1));
  if (!id) return keys_fail(KeysErrc::invalid_encoding, "hardware key id is not a record id");
  return HardwareRef{std::string(backend), *id};
}

KeysResult<PublicKey> p256_public_key(ByteView point) {
  if (point.size() != 65 || !crypto::EcKey::from_public(crypto::EcCurve::p256, point))
    return keys_fail(KeysErrc::invalid_key, "not a P-256 point");
  PublicKey k;
  k.type = KeyType::ecdsa_p256;
  k.ec_point.assign(point.begin(), point.end());
  return k;
}

}  // namespace korvane::keys
