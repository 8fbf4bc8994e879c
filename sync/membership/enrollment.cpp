/*
 * Handles both ends of a join by QR code. On the joining device, start_enrollment keeps a target
 * vault, a start time and a random secret in the device keys, and enrollment_offer builds the
 * offer from that stored state. The sponsor's wrap_for_offer seals key material to the offer's key
 * and secret, and accept_qr_wrap opens it with the same pending state. Accepting leaves that state
 * in place until clear_enrollment or a new start.
 */
#include "sync/membership/enrollment.h"

#include "common/crypto/curve25519.h"
#include "common/crypto/random.h"
#include "common/text.h"
#include "vault/devices/devices.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;

// An age of exactly 600000 ms is still valid and 600001 is not. A start time later than `now`
// gives a negative age, which does not count as expired.
bool expired(std::int64_t created_at, std::int64_t now) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, created_at, &age)) return created_at < 0;  // only a huge positive age overflows
  return age > kEnrollmentLifetimeMs;
}

// At most 64 bytes, cut at a character boundary.
std::string cut_name(std::string name) {
  if (name.size() <= 64) return name;
  // name[64] is the first byte to be dropped. With a three-byte character in bytes 63 to 65 it is
  // a continuation byte, so n steps back to 63 and the whole character goes.
  std::size_t n = 64;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  name.resize(n);
  return name;
}

bool has_control(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = text::decode_utf8(s, pos);
    if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

VaultResult<std::optional<EnrollmentOffer>> enrollment_offer(const Storage& s, const DeviceLabel& label,
                                                             std::int64_t now) {
  const auto& pending = s.device_keys().enrollment;
  if (!pending) return std::optional<EnrollmentOffer>{};
  if (expired(pending->created_at, now)) return verr(K::enrollment_expired);
  auto target = RecordId::parse(pending->vault_id.to_string());
  if (!target) return verr(K::document_invalid);
  EnrollmentOffer o;
  auto sign_pub = crypto::ed25519_public_key(s.device_keys().sign_private);
  auto kex_pub = crypto::x25519_public_key(s.device_keys().kex_private);
  if (!sign_pub || !kex_pub) return verr(K::authentication_failed);
  o.sign_public_key = *sign_pub;
  o.kex_public_key = *kex_pub;
  o.vault_id = *target;
  o.device_id = s.keys().device_id;
  o.created_at = pending->created_at;
  // The signature covers the stored start time, not `now`, so a later call signs the same input.
  // Name, platform and secret are outside it.
  const auto input = vault::devices::identity_signing_input(*target, o.device_id, o.sign_public_key, o.kex_public_key,
                                                            o.created_at);
  o.self_sig = TRY(vault::key_tree::sign(s.device_keys().sign_private, input));
  o.name = cut_name(vault::storage::clean_device_name(label));
  // The cut above ends on a character boundary, so a long valid name is not refused here for a
  // halved character. An empty name needs its own test, as has_control returns false for it.
  if (o.name.empty() || has_control(o.name)) return std::unexpected(VaultError::invalid("name"));
  o.platform = label.platform.empty() ? "linux" : label.platform;
  if (!vault::devices::platform_from_text(o.platform)) return std::unexpected(VaultError::invalid("platform"));
  o.secret = pending->secret.clone();
  return std::optional(std::move(o));
}

VaultResult<EnrollmentOffer> start_enrollment(Storage& s, const RecordId& target, const DeviceLabel& label,
                                              std::int64_t now) {
  if (s.closed()) return verr(K::storage_failed);
  if (target == s.keys().vault_id) return std::unexpected(VaultError::invalid("vault"));
  SecretBytes secret(32);
  if (!crypto::random_bytes(secret.span())) return verr(K::authentication_failed);
  // A new start replaces an earlier pending enrollment and its secret. Storing comes before
  // enrollment_offer, which takes the secret and start time from storage.
  TRY(s.change_device_keys([&](vault::records::DeviceKeys& dk) {
    dk.enrollment = vault::records::PendingEnrollment{target, now, secret.clone()};
  }));
  auto offer = TRY(enrollment_offer(s, label, now));
  if (!offer) return std::unexpected(VaultError::invalid("enrollment"));
  return std::move(*offer);
}

VaultResult<AcceptedWrap> accept_qr_wrap(const Storage& s, const WrapFile& file, const MetaValues& meta,
                                         std::int64_t now) {
  const auto& pending = s.device_keys().enrollment;
  if (!pending) return std::unexpected(VaultError::invalid("enrollment"));
  if (expired(pending->created_at, now)) return verr(K::enrollment_expired);
  auto target = RecordId::parse(pending->vault_id.to_string());
  if (!target) return verr(K::document_invalid);
  auto sign_pub = crypto::ed25519_public_key(s.device_keys().sign_private);
  auto kex_pub = crypto::x25519_public_key(s.device_keys().kex_private);
  if (!sign_pub || !kex_pub) return verr(K::authentication_failed);
  if (file.vault_id != *target || meta.vault_id != *target || file.device_id != s.keys().device_id ||
      file.identity.sign_public_key != *sign_pub || file.identity.kex_public_key != *kex_pub)
    return verr(K::authentication_failed);
  // An entry of another kind, generation or key, or one that does not open, is passed over, so it
  // cannot block a good one behind it.
  for (const auto& w : file.wraps) {
    if (w.kind != WrapKind::qr || w.generation != meta.generation || w.key_id != meta.key_id) continue;
    auto opened = open_wrap(WrapKind::qr, *target, s.keys().device_id, s.device_keys().kex_private, pending->secret,
                            meta.generation, w.enc, w.ct);
    if (!opened || key_id(opened->material.vk) != meta.key_id) continue;
    // The sponsor's signature is not judged here: the sponsor's key is in the vault document, and
    // complete_join checks the wrap against it.
    return AcceptedWrap{*target, w.sponsor, opened->code, std::move(opened->material), w};
  }
  return verr(K::authentication_failed);
}

VaultResult<void> clear_enrollment(Storage& s) {
  if (!s.device_keys().enrollment) return {};
  return s.change_device_keys([](vault::records::DeviceKeys& dk) { dk.enrollment.reset(); });
}

VaultResult<QrWrap> wrap_for_offer(const RecordId& vault_id, const KeyMaterial& material, const Sponsor& sponsor,
                                   const EnrollmentOffer& offer) {
  auto sealed = TRY(seal_wrap(WrapKind::qr, vault_id, offer.device_id, offer.kex_public_key, offer.secret, material));
  QrWrap out;
  out.entry.generation = material.generation;
  out.entry.key_id = key_id(material.vk);
  out.entry.sponsor = sponsor.device_id;
  out.entry.kind = WrapKind::qr;
  std::copy(sealed.enc.begin(), sealed.enc.end(), out.entry.enc.begin());
  std::copy(sealed.ct.begin(), sealed.ct.end(), out.entry.ct.begin());
  // Signed last, because the signing input is built from the entry and needs its other fields
  // filled in.
  out.entry.sig =
      TRY(vault::key_tree::sign(sponsor.sign_seed, wrap_signing_input(out.entry, vault_id, offer.device_id)));
  out.code = sealed.code;
  return out;
}

}  // namespace korvane::sync::membership
