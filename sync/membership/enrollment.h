#pragma once
// Joining by QR code, on the joining device: a one-time secret and this
// device's identity for the vault to join (the offer, valid 10 minutes), and
// taking the qr-kind wrap a sponsor adds to this device's wrap file.
#include "sync/membership/device_rows.h"

namespace korvane::sync::membership {

inline constexpr std::int64_t kEnrollmentLifetimeMs = 600000;

struct EnrollmentOffer {
  std::string name;
  std::string platform;
  RecordId vault_id;
  RecordId device_id;
  std::array<std::uint8_t, 32> sign_public_key{};
  std::array<std::uint8_t, 32> kex_public_key{};
  std::array<std::uint8_t, 64> self_sig{};
  std::int64_t created_at = 0;
  SecretBytes secret;
};

VaultResult<EnrollmentOffer> start_enrollment(Storage& s, const RecordId& target, const DeviceLabel& label,
                                              std::int64_t now);
VaultResult<std::optional<EnrollmentOffer>> enrollment_offer(const Storage& s, const DeviceLabel& label,
                                                             std::int64_t now);

struct MetaValues {
  RecordId vault_id;
  std::uint32_t generation = 0;
  KeyId key_id{};
};
struct AcceptedWrap {
  RecordId vault_id;
  RecordId sponsor;
  std::uint32_t code = 0;
  KeyMaterial material;
  WrapEntry wrap;
};
VaultResult<AcceptedWrap> accept_qr_wrap(const Storage& s, const WrapFile& file, const MetaValues& meta,
                                         std::int64_t now);
VaultResult<void> clear_enrollment(Storage& s);

// The sponsor's side: a qr-kind wrap of `material` for the offer, signed by
// the sponsor, with the confirmation code both sides show.
struct QrWrap {
  WrapEntry entry;
  std::uint32_t code = 0;
};
VaultResult<QrWrap> wrap_for_offer(const RecordId& vault_id, const KeyMaterial& material, const Sponsor& sponsor,
                                   const EnrollmentOffer& offer);

}  // namespace korvane::sync::membership
