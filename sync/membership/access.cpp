/*
 * Builds the signed record that lets the password and the recovery key reach a generation's key
 * material, and keeps this device's own recovery wrap in step with the recovery key the document
 * publishes. Public keys and sealed psks come from the document's access root; each psk is opened
 * with the field key, then used to seal the material. The version number ties three places
 * together: the document states the current one, the header holds a wrap, and the local store
 * remembers which version that wrap was made for. Changing the key raises the document's number
 * first and the local one last, so a gap between them asks for a rebuild.
 */
#include "sync/membership/access.h"

#include <nlohmann/json.hpp>

#include "vault/doc/roots.h"
#include "vault/storage/local_store_object.h"
#include "vault/unlock/access.h"

namespace korvane::sync::membership {
namespace {
using K = VaultError::Kind;
namespace roots = vault::doc::roots;
const RecordId kNoRecord{};

// Reads a byte field that must hold exactly N bytes. Absent, another kind and a wrong length give
// the same document_invalid, so callers can copy the result without checking its size.
template <std::size_t N>
VaultResult<std::array<std::uint8_t, N>> fixed(const vault::crdt::Map& m, std::string_view key) {
  auto e = m.get(key);
  const auto* b = e.value.get_if<crypto::Bytes>();
  if (!b || b->size() != N) return verr(K::document_invalid);
  std::array<std::uint8_t, N> out{};
  std::copy(b->begin(), b->end(), out.begin());
  return out;
}
VaultResult<crypto::Bytes> any_bytes(const vault::crdt::Map& m, std::string_view key) {
  auto e = m.get(key);
  const auto* b = e.value.get_if<crypto::Bytes>();
  if (!b) return verr(K::document_invalid);
  return *b;
}
// The document stores integers as signed 64-bit; the range check comes before the cast so that
// 4294967296 fails instead of turning into 0.
VaultResult<std::uint32_t> u32(const vault::crdt::Map& m, std::string_view key) {
  auto e = m.get(key);
  const auto* n = e.value.get_if<std::int64_t>();
  if (!n || *n < 0 || *n > 0xffffffffll) return verr(K::document_invalid);
  return static_cast<std::uint32_t>(*n);
}
// The entry as a map; none when absent; anything else is a damaged document.
VaultResult<std::optional<vault::crdt::Map>> entry(const vault::crdt::Map& access, std::string_view key) {
  // Absence is tested on its own because an empty get_map result is taken as damage below; a
  // holder that was never set up must not fail the whole record.
  if (access.get(key).absent()) return std::optional<vault::crdt::Map>{};
  auto m = access.get_map(key);
  if (!m) return verr(K::document_invalid);
  return m;
}
// The public key and psk belong to the holder, the material to the generation. The result is
// copied into the plain arrays that the meta record carries.
VaultResult<vault::sync_meta::Wrap> seal_for(WrapKind kind, const RecordId& vault_id,
                                             const std::array<std::uint8_t, 32>& public_key, const Key32& psk,
                                             const KeyMaterial& material) {
  auto sealed = TRY(seal_wrap(kind, vault_id, kNoRecord, public_key, psk, material));
  vault::sync_meta::Wrap w;
  std::copy(sealed.enc.begin(), sealed.enc.end(), w.enc.begin());
  std::copy(sealed.ct.begin(), sealed.ct.end(), w.ct.begin());
  return w;
}
}  // namespace

// Fills the record from the access root as it stands now. A holder without an entry is left out,
// while a damaged entry fails the call, so no record comes back that silently lacks a holder the
// document has.
VaultResult<vault::sync_meta::Meta> wrap_for_access(const Storage& s, const KeyMaterial& material,
                                                    std::uint64_t revision,
                                                    std::optional<vault::sync_meta::Rotation> rotation) {
  if (s.closed()) return verr(K::storage_failed);
  const RecordId vault_id = s.keys().vault_id;
  auto access = s.vdoc().doc.root(roots::access);
  vault::sync_meta::Meta m;
  m.vault_id = vault_id;
  m.generation = material.generation;
  m.key_id = key_id_number(key_id(material.vk));
  m.revision = revision;
  m.rotation = std::move(rotation);
  if (auto rec = TRY(entry(access, "recovery"))) {
    vault::sync_meta::Recovery r;
    r.public_key = TRY(fixed<32>(*rec, "public_key"));
    auto sealed_psk = TRY(any_bytes(*rec, "psk"));
    auto psk = TRY(vault::key_tree::open_field(s.field_key(), roots::access, kNoRecord, "recovery.psk", sealed_psk));
    // Checked before Key32 is built from the span, as an opened field can have another length.
    if (psk.size() != 32) return verr(K::document_invalid);
    r.wrap = TRY(seal_for(WrapKind::recovery, vault_id, r.public_key, Key32(psk.span()), material));
    r.key_version = TRY(u32(*rec, "key_version"));
    m.recovery = r;
  }
  if (auto pw = TRY(entry(access, "password"))) {
    vault::sync_meta::Password p;
    p.public_key = TRY(fixed<32>(*pw, "public_key"));
    auto sealed_psk = TRY(any_bytes(*pw, "psk"));
    auto psk = TRY(vault::unlock::open_password_psk(s.field_key(), sealed_psk));
    // The cost numbers sit in a nested map, while the salt is read from the password entry itself.
    // They travel with the wrap because the password holder needs them to derive its key again.
    auto kdf = pw->get_map("kdf");
    if (!kdf) return verr(K::document_invalid);
    p.wrap = TRY(seal_for(WrapKind::password, vault_id, p.public_key, psk, material));
    p.key_version = TRY(u32(*pw, "key_version"));
    p.m_kib = TRY(u32(*kdf, "m_kib"));
    p.t = TRY(u32(*kdf, "t"));
    p.p = TRY(u32(*kdf, "p"));
    p.salt = TRY(fixed<16>(*pw, "salt"));
    m.password = p;
  }
  // Signing comes last, when the fields above have their final values; a field changed after this
  // would no longer match the signature.
  TRY(vault::sync_meta::sign(m, s.keys().device_id, s.device_keys().sign_private));
  return m;
}

VaultResult<vault::sync_meta::Meta> wrap_current_for_access(const Storage& s, std::uint64_t revision,
                                                            std::optional<vault::sync_meta::Rotation> rotation) {
  return wrap_for_access(s, current_material(s), revision, std::move(rotation));
}

// A lenient reader: a missing entry, an entry that is no map and a version that is no integer all
// read as none, which new_recovery_key counts as version 0.
std::optional<std::int64_t> recovery_key_version(const vault::doc::VaultDoc& vd) {
  auto rec = vd.doc.root(roots::access).get_map("recovery");
  if (!rec) return std::nullopt;
  auto e = rec->get("key_version");
  const auto* n = e.value.get_if<std::int64_t>();
  if (!n) return std::nullopt;
  return *n;
}

// Works in four steps: the device keys, the document, the header, the local version number. They
// are separate writes, so a failure leaves the earlier ones done, and their order decides what can
// still be completed later.
VaultResult<void> new_recovery_key(Storage& s) {
  if (s.closed()) return verr(K::storage_failed);
  if (s.vdoc().writer_outdated) return verr(K::newer_writer_required);
  auto r = TRY(vault::key_tree::random32());
  // The first key gets version 1, and replacing version 3 gives 4. The rise is what
  // refresh_recovery_wrap looks for.
  const std::int64_t version = recovery_key_version(s.vdoc()).value_or(0) + 1;
  auto rk = TRY(vault::unlock::derive_recovery_keys(s.keys().vault_id, kNoRecord, r));
  // R first: once other devices wrap for the new key, this device must still
  // be able to show the phrase.
  TRY(s.change_device_keys([&](vault::records::DeviceKeys& dk) { dk.recovery = SecretBytes(r.view()); }));
  // The document receives the public key and the sealed psk; the random value they derive from
  // goes into the device keys alone.
  auto sealed = TRY(vault::key_tree::seal_field(s.field_key(), roots::access, kNoRecord, "recovery.psk", rk.psk));
  TRY(vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> VaultResult<void> {
    auto rec = vd.doc.root(roots::access).child_map("recovery");
    // An old confirmation was given for the replaced key, so confirmed_at goes in the same change
    // that brings in the new one.
    if (!rec || !rec->set("key_version", version) || !rec->set_bytes("public_key", rk.public_key) ||
        !rec->set_bytes("psk", sealed) || !rec->remove("confirmed_at"))
      return verr(K::document_invalid);
    return {};
  }));
  auto fresh = TRY(vault::unlock::wrap_key(s.header(), rk.public_key, rk.psk, s.local_master_key()));
  // Serialized while fresh still holds its content; replace_header takes it by move.
  auto json = TRY(fresh.serialize());
  const auto on_disk = s.header();
  TRY(s.replace_header(std::move(fresh), on_disk, json));
  auto store = TRY(vault::storage::local_store::load(s));
  // Recorded only after the header is replaced. If that step fails with 3 stored here and 4 in the
  // document, refresh_recovery_wrap still sees an older number and rebuilds the wrap.
  store["recovery_key_version"] = version;
  return vault::storage::local_store::save(s, store);
}

// Compares the version this device wrapped for with the document's. Without a recovery version
// there is nothing to do; with 2 stored and 3 in the document the wrap is rebuilt; with 3 and 3
// the call changes nothing.
VaultResult<void> refresh_recovery_wrap(Storage& s) {
  const auto version = recovery_key_version(s.vdoc());
  if (!version) return {};
  auto store = TRY(vault::storage::local_store::load(s));
  auto it = store.find("recovery_key_version");
  // An unsigned JSON number above INT64_MAX counts as unknown, since reading it as a signed value
  // would not keep its size and would spoil the comparison below.
  const bool known = it != store.end() && it->is_number_integer() &&
                     !(it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t{INT64_MAX});
  // With no usable number there is nothing to compare, so the document's version becomes the
  // starting point and the header is left alone.
  if (!known) {
    store["recovery_key_version"] = *version;
    return vault::storage::local_store::save(s, store);
  }
  if (it->get<std::int64_t>() >= *version) return {};
  auto rec = s.vdoc().doc.root(roots::access).get_map("recovery");
  if (!rec) return verr(K::document_invalid);
  auto pub = TRY(fixed<32>(*rec, "public_key"));
  auto sealed_psk = TRY(any_bytes(*rec, "psk"));
  auto psk = TRY(vault::key_tree::open_field(s.field_key(), roots::access, kNoRecord, "recovery.psk", sealed_psk));
  if (psk.size() != 32) return verr(K::document_invalid);
  auto fresh = TRY(vault::unlock::wrap_key(s.header(), pub, psk, s.local_master_key()));
  auto json = TRY(fresh.serialize());
  const auto on_disk = s.header();
  TRY(s.replace_header(std::move(fresh), on_disk, json));
  // Loaded afresh after the header change, so the save does not start from the copy read before
  // it.
  store = TRY(vault::storage::local_store::load(s));
  store["recovery_key_version"] = *version;
  return vault::storage::local_store::save(s, store);
}

}  // namespace korvane::sync::membership
