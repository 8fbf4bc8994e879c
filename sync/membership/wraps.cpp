/*
 * Seals a generation's keys to one recipient, opens such wraps and keeps the short list of them.
 * wrap_key() is the signed path: it derives the psk, calls seal_wrap(), fills a WrapEntry and
 * signs the bytes of wrap_signing_input(), which verify_wrap() rebuilds on the other side.
 * seal_wrap() and open_wrap() can also be used alone with another kind and psk, and both give a
 * confirmation code.
 */
#include "sync/membership/wraps.h"

#include <algorithm>
#include <cstring>

#include "common/crypto/curve25519.h"
#include "common/crypto/hpke.h"
#include "vault/key_tree/wrap.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
constexpr std::string_view kConfirmContext = "korvane/v1/enroll-code";
constexpr std::string_view kWrapSignLabel = "korvane/v1/wrap\n";

// Reads the bytes as a big-endian number and keeps the last six decimal digits: 00 0f 42 41 is
// 1000001 and gives 1. Leading zeros are left to whoever displays the code.
std::uint32_t code_of(crypto::ByteView four) {
  std::uint32_t c = 0;
  for (auto b : four) c = (c << 8) | b;
  return c % 1000000;
}
}  // namespace

// Each kind has its own id, which HPKE mixes into the key schedule, so a psk used under one kind
// does not open a wrap of another.
std::string_view psk_id(WrapKind kind) noexcept {
  switch (kind) {
    case WrapKind::device: return "korvane/v1/psk/device";
    case WrapKind::qr: return "korvane/v1/psk/qr";
    case WrapKind::recovery: return "korvane/v1/psk/recovery";
    case WrapKind::password: return "korvane/v1/psk/password";
  }
  return {};
}

VaultResult<SealedWrap> seal_wrap(WrapKind kind, const RecordId& vault_id, const RecordId& recipient,
                                  crypto::ByteView recipient_public, crypto::ByteView psk, const KeyMaterial& material,
                                  crypto::ByteView ikm_e) {
  // The info ties the wrap to the vault, kind, recipient and generation; opening it with any of
  // these changed fails.
  const auto info =
      vault::key_tree::wrap_info(vault_id, static_cast<std::uint8_t>(kind), recipient, material.generation);
  crypto::hpke::Setup setup;
  setup.mode = crypto::hpke::Mode::psk;
  setup.info = info;
  setup.psk = psk;
  setup.psk_id = crypto::as_bytes(psk_id(kind));
  auto sender = crypto::hpke::setup_sender(recipient_public, setup, ikm_e);
  if (!sender) return verr(K::authentication_failed);
  // The code is exported from the HPKE context, so a party that set up the same context can derive
  // the same four bytes without their being sent.
  auto code = sender->context.export_secret(crypto::as_bytes(kConfirmContext), 4);
  if (!code) return verr(K::authentication_failed);
  // Layout: generation in 4 bytes, little-endian, then vk at 4 and fk at 36. Generation 258 starts
  // with 02 01 00 00. With the 16-byte tag the 68 bytes become the 84 of kWrapCtSize. SecretBytes
  // holds the keys in the clear here.
  SecretBytes plain(68);
  for (std::size_t i = 0; i < 4; ++i) plain[i] = static_cast<std::uint8_t>(material.generation >> (8 * i));
  std::memcpy(plain.data() + 4, material.vk.data(), 32);
  std::memcpy(plain.data() + 36, material.fk.data(), 32);
  auto ct = sender->context.seal({}, plain);
  if (!ct || ct->size() != kWrapCtSize) return verr(K::authentication_failed);
  return SealedWrap{std::move(sender->enc), std::move(*ct), code_of(*code)};
}

VaultResult<OpenedWrap> open_wrap(WrapKind kind, const RecordId& vault_id, const RecordId& recipient,
                                  crypto::ByteView recipient_secret, crypto::ByteView psk,
                                  std::uint32_t expected_generation, crypto::ByteView enc, crypto::ByteView ct) {
  vault::key_tree::StoredWrap stored{crypto::Bytes(enc.begin(), enc.end()), crypto::Bytes(ct.begin(), ct.end())};
  // The callee counts kinds from 0 and WrapKind from 1, so device is passed as 0 and password as
  // 3.
  auto opened = TRY(vault::key_tree::open_key_wrap(static_cast<unsigned>(kind) - 1, vault_id, recipient,
                                                   recipient_secret, psk, expected_generation, stored));
  OpenedWrap out;
  out.material.generation = opened.generation;
  // The opened key material comes without the generation, so vk is at 0 and fk at 32, in the order
  // seal_wrap() wrote them.
  out.material.vk = Key32(opened.key_material.span().first(32));
  out.material.fk = Key32(opened.key_material.span().subspan(32, 32));
  out.code = opened.code;
  return out;
}

// The vault and recipient are signed although WrapEntry does not hold them, so an entry copied to
// another member or vault fails verification.
std::array<std::uint8_t, kWrapSigningInputSize> wrap_signing_input(const WrapEntry& e, const RecordId& vault_id,
                                                                   const RecordId& recipient) {
  // The fields have fixed widths and need no separators. Label, generation, kind, enc and ct take
  // 16 + 4 + 1 + 32 + 84 = 137 bytes, which leaves 56 of the 193 for the three record ids and the
  // key id. The copies are not bounds-checked, so a change to any field must change
  // kWrapSigningInputSize too.
  std::array<std::uint8_t, kWrapSigningInputSize> out{};
  auto* p = std::copy(kWrapSignLabel.begin(), kWrapSignLabel.end(), out.data());
  p = std::copy(vault_id.bytes().begin(), vault_id.bytes().end(), p);
  p = std::copy(recipient.bytes().begin(), recipient.bytes().end(), p);
  for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(e.generation >> (8 * i));
  p = std::copy(e.key_id.begin(), e.key_id.end(), p);
  p = std::copy(e.sponsor.bytes().begin(), e.sponsor.bytes().end(), p);
  *p++ = static_cast<std::uint8_t>(e.kind);
  p = std::copy(e.enc.begin(), e.enc.end(), p);
  std::copy(e.ct.begin(), e.ct.end(), p);
  return out;
}

VaultResult<WrapEntry> wrap_key(const RecordId& vault_id, const KeyMaterial& material, const Sponsor& sponsor,
                                const Recipient& recipient) {
  // The psk is derived from fk, so besides its private key the recipient must already hold the
  // same fk to open the wrap.
  const Key32 psk = device_wrap_psk(vault_id, material.fk);
  auto sealed = TRY(seal_wrap(WrapKind::device, vault_id, recipient.device_id, recipient.kex_public_key, psk, material));
  WrapEntry e;
  e.generation = material.generation;
  e.key_id = key_id(material.vk);
  e.sponsor = sponsor.device_id;
  e.kind = WrapKind::device;
  std::copy(sealed.enc.begin(), sealed.enc.end(), e.enc.begin());
  std::copy(sealed.ct.begin(), sealed.ct.end(), e.ct.begin());
  // Signing comes last because the signature covers the fields set above; changing one afterwards
  // would invalidate it. The sig field itself is not part of the input.
  e.sig = TRY(vault::key_tree::sign(sponsor.sign_seed, wrap_signing_input(e, vault_id, recipient.device_id)));
  return e;
}

VaultResult<void> verify_wrap(const WrapEntry& entry, const RecordId& vault_id, const RecordId& recipient,
                              crypto::ByteView sponsor_public_key) {
  return vault::key_tree::verify(sponsor_public_key, wrap_signing_input(entry, vault_id, recipient), entry.sig);
}

// With 7, 6, 5, 4 in the list, adding 8 with floor 5 leaves 8, 7, 6, 5. The floor is applied to
// the old entries and not to the new one, but a new entry can still fall to the cut: adding 3 with
// floor 0 to the same list leaves it unchanged.
void insert_wrap(WrapList& list, WrapEntry entry, std::uint32_t floor) {
  std::erase_if(list, [&](const WrapEntry& w) { return w.generation == entry.generation || w.generation < floor; });
  list.push_back(std::move(entry));
  std::stable_sort(list.begin(), list.end(),
                   [](const WrapEntry& a, const WrapEntry& b) { return a.generation > b.generation; });
  if (list.size() > kMaxWraps) list.resize(kMaxWraps);
}

}  // namespace korvane::sync::membership
