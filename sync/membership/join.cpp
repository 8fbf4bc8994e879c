/*
 * Moves this device from its present vault to another one. complete_join checks the received keys,
 * signed access values and document against each other, adds this device's row, and creates the
 * new folder beside the old one. A marker file in their parent names both vaults while the change
 * is under way. retire_vault then renames the old folder to a backup name and removes the marker;
 * if that was cut short, finish_interrupted_join does the rest from the marker.
 */
#include "sync/membership/join.h"

#include <nlohmann/json.hpp>

#include "common/crypto/curve25519.h"
#include "sync/membership/carry_over.h"
#include "sync/membership/errors.h"
#include "sync/membership/password_access.h"
#include "vault/doc/roots.h"
#include "vault/sealed_files/fs.h"

namespace korvane::sync::membership {
namespace fs = std::filesystem;
namespace {
using K = VaultError::Kind;
namespace roots = vault::doc::roots;
const RecordId kNoRecord{};

std::optional<crypto::Bytes> bytes_member(const vault::crdt::Map& m, std::string_view key) {
  auto e = m.get(key);
  if (const auto* b = e.value.get_if<crypto::Bytes>()) return *b;
  return std::nullopt;
}
// Gives a value only for an integer from 0 to 4294967295. An absent key, -1 or 4294967296 gives
// nullopt, which equals no version in access_matches.
std::optional<std::uint32_t> u32_member(const vault::crdt::Map& m, std::string_view key) {
  auto e = m.get(key);
  const auto* n = e.value.get_if<std::int64_t>();
  if (!n || *n < 0 || *n > 0xffffffffll) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}
template <std::size_t N>
bool equal_bytes(const std::optional<crypto::Bytes>& b, const std::array<std::uint8_t, N>& a) {
  return b && b->size() == N && std::equal(a.begin(), a.end(), b->begin());
}

// The signing key of a member that may vouch for others: its row has a
// 32-byte key and is not marked removed.
std::optional<crypto::Bytes> voucher_key(const DeviceRows& rows, const RecordId& id) {
  auto it = rows.find(id);
  if (it == rows.end() || it->second.sign_public_key.size() != 32 || it->second.marked_removed()) return std::nullopt;
  return it->second.sign_public_key;
}

VaultResult<vault::doc::VaultDoc> import_document(const RecordId& vault_id, const std::vector<SecretBytes>& blobs) {
  vault::crdt::Doc d;
  for (const auto& b : blobs)
    if (!d.import(b.span())) return verr(K::document_invalid);
  // Changes still pending wait for others that no blob brought, so the document would be
  // incomplete and is refused.
  if (!d.pending_changes().empty()) return verr(K::document_invalid);
  vault::doc::touch_roots(d);
  vault::doc::VaultDoc vd{std::move(d), false};
  TRY(vault::doc::read_meta(vd, vault_id));
  // The flag is tested only after read_meta has gone over the document.
  if (vd.writer_outdated) return verr(K::newer_writer_required);
  return vd;
}

// A new row gets the whole identity; an existing one only has its version and times refreshed. Its
// "created_at" and "identity_sig" must stay as they are together, since the signature covers that
// time, and `at` is a later one.
VaultResult<void> write_own_row(vault::doc::VaultDoc& vd, const RecordId& device_id, const DeviceLabel& label,
                                JoinMethod method, std::int64_t at, const std::array<std::uint8_t, 32>& sign_pub,
                                const std::array<std::uint8_t, 32>& kex_pub, const std::array<std::uint8_t, 64>& sig,
                                bool existing) {
  // Indexed by the numeric value of JoinMethod, so the order here has to follow the enum.
  static constexpr std::string_view kVia[] = {"qr", "password", "recovery"};
  auto row = vd.doc.root(roots::devices).child_map(device_id.to_string());
  if (!row) return verr(K::document_invalid);
  bool ok = true;
  if (!existing) {
    ok = row->set("id", device_id.to_string()) && row->set("name", vault::storage::clean_device_name(label)) &&
         row->set("platform", label.platform.empty() ? std::string("linux") : label.platform) &&
         row->set("enrolled_via", std::string(kVia[static_cast<int>(method)])) && row->set("created_at", at) &&
         row->set_bytes("sign_public_key", sign_pub) && row->set_bytes("kex_public_key", kex_pub) &&
         row->set_bytes("identity_sig", sig);
  }
  ok = ok && row->set("app_version", "1.0.0-beta.1") && row->set("updated_at", at) && row->set("confirmed_at", at);
  if (!ok) return verr(K::document_invalid);
  vd.doc.commit();
  return {};
}

// Reads both {"old": a, "new": b} and [a, b]; complete_join writes the first. Bad JSON or a bad id
// gives nullopt, which finish_interrupted_join takes as no folder to move.
std::optional<JoinMarker> parse_marker(crypto::ByteView bytes) {
  try {
    auto j = nlohmann::json::parse(bytes.begin(), bytes.end());
    const nlohmann::json* o = nullptr;
    const nlohmann::json* n = nullptr;
    if (j.is_object() && j.contains("old") && j.contains("new")) {
      o = &j["old"];
      n = &j["new"];
    } else if (j.is_array() && j.size() == 2) {
      o = &j[0];
      n = &j[1];
    }
    if (!o || !n || !o->is_string() || !n->is_string()) return std::nullopt;
    auto a = RecordId::parse(o->get<std::string>()), b = RecordId::parse(n->get<std::string>());
    if (!a || !b) return std::nullopt;
    return JoinMarker{*a, *b};
  } catch (...) {
    return std::nullopt;
  }
}

// Links are not followed, so a dangling link counts as present. So does a path whose status cannot
// be read: its type is then not not_found, and the name is treated as taken.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// A marker that is already gone is a success, since fs::remove reports no error for it. The folder
// is synced so that the removal lasts.
VaultResult<void> remove_marker(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / kJoinMarker, ec);
  if (ec) return verr(K::storage_failed);
  return vault::sealed_files::fsync_path(dir);
}

}  // namespace

// For each access, both sides must lack it or both must hold equal values. An entry that is there
// but is no map fails even when the signed side has none, because only a truly absent entry may
// match an absent one.
bool access_matches(const vault::doc::VaultDoc& vd, const vault::sync_meta::Meta& w) {
  auto access = vd.doc.root(roots::access);
  auto rec = access.get_map("recovery");
  bool recovery_ok = !access.get("recovery").absent() ? false : !w.recovery;
  if (rec) {
    recovery_ok = w.recovery && u32_member(*rec, "key_version") == w.recovery->key_version &&
                  equal_bytes(bytes_member(*rec, "public_key"), w.recovery->public_key);
  }
  auto pw = access.get_map("password");
  bool password_ok = !access.get("password").absent() ? false : !w.password;
  if (pw) {
    password_ok = w.password && u32_member(*pw, "key_version") == w.password->key_version &&
                  equal_bytes(bytes_member(*pw, "public_key"), w.password->public_key) &&
                  equal_bytes(bytes_member(*pw, "salt"), w.password->salt);
  }
  return recovery_ok && password_ok;
}

// The checks and the changes to the document come before create_joined, so a refusal up to there
// leaves no new folder or marker behind. `previous` stays open throughout; retiring it is a
// separate step.
VaultResult<std::unique_ptr<Storage>> complete_join(Storage& previous, const vault::unlock::UnlockCredential& credential,
                                                    JoinMaterial m, const DeviceLabel& label, const JoinHook& hook) {
  if (previous.closed()) return verr(K::storage_failed);
  if (m.vault_id == previous.keys().vault_id) return std::unexpected(VaultError::invalid("vault"));
  const fs::path parent = previous.dir().parent_path();
  if (parent.empty()) return verr(K::storage_failed);
  const fs::path dir = parent / m.vault_id.to_string();
  if (present(dir)) return std::unexpected(VaultError::invalid("vault"));
  if (m.access.vault_id != m.vault_id || m.access.generation != m.material.generation ||
      m.access.key_id != key_id_number(key_id(m.material.vk)))
    return verr(K::authentication_failed);

  auto vd = TRY(import_document(m.vault_id, m.blobs));
  const auto field_key = vault::key_tree::derive_field_key(m.material.fk, m.vault_id);
  const auto rows = read_device_rows(vd);
  auto signer = voucher_key(rows, m.access.signer);
  // The document names who may sign, and the signed values must in turn agree with the document's
  // access root, so neither can be swapped alone.
  if (!signer || !vault::sync_meta::verify(m.access, *signer) || !access_matches(vd, m.access))
    return verr(K::authentication_failed);

  const RecordId self = previous.keys().device_id;
  auto sign_pub = crypto::ed25519_public_key(previous.device_keys().sign_private);
  auto kex_pub = crypto::x25519_public_key(previous.device_keys().kex_private);
  if (!sign_pub || !kex_pub) return verr(K::authentication_failed);
  const auto own = rows.find(self);
  // A device removed from the vault cannot rejoin under the same id, and an existing row must hold
  // the very keys this device will go on using.
  if (own != rows.end()) {
    if (own->second.marked_removed()) return std::unexpected(VaultError::invalid("device"));
    if (own->second.sign_public_key != crypto::Bytes(sign_pub->begin(), sign_pub->end()) ||
        own->second.kex_public_key != crypto::Bytes(kex_pub->begin(), kex_pub->end()))
      return verr(K::authentication_failed);
  }
  // Only a QR join has a wrap to check. Its sponsor must have a row in this document that is not
  // marked removed.
  if (m.method == JoinMethod::qr) {
    if (!m.wrap || m.wrap->generation != m.material.generation || m.wrap->key_id != key_id(m.material.vk))
      return verr(K::authentication_failed);
    auto sponsor = voucher_key(rows, m.wrap->sponsor);
    if (!sponsor || !verify_wrap(*m.wrap, m.vault_id, self, *sponsor)) return verr(K::authentication_failed);
  }

  // The recovery access the new unlock header wraps the local master key for.
  auto rec = vd.doc.root(roots::access).get_map("recovery");
  if (!rec) return verr(K::document_invalid);
  auto rec_pub = bytes_member(*rec, "public_key");
  auto rec_psk = bytes_member(*rec, "psk");
  auto rec_version = u32_member(*rec, "key_version");
  if (!rec_pub || rec_pub->size() != 32 || !rec_psk || !rec_version) return verr(K::document_invalid);
  auto psk = TRY(vault::key_tree::open_field(field_key, roots::access, kNoRecord, "recovery.psk", *rec_psk));
  if (psk.size() != 32) return verr(K::document_invalid);

  // Signs m.joined_at because write_own_row stores that as "created_at". The signature is used
  // only when the row is new.
  const auto input = vault::devices::identity_signing_input(m.vault_id, self, *sign_pub, *kex_pub, m.joined_at);
  const auto sig = TRY(vault::key_tree::sign(previous.device_keys().sign_private, input));
  TRY(write_own_row(vd, self, label, m.method, m.joined_at, *sign_pub, *kex_pub, sig, own != rows.end()));
  if (m.bring_along) TRY(carry_over_records(previous.vdoc(), previous.field_key(), vd, field_key));

  nlohmann::ordered_json local = nlohmann::ordered_json::object();
  if (!m.sync_state.empty()) {
    // Sync state that does not parse is left out and the join goes on: with exceptions off, the
    // parser returns a discarded value, which is no object.
    auto sync = nlohmann::ordered_json::parse(m.sync_state, nullptr, false);
    if (sync.is_object()) local["sync"] = std::move(sync);
  }
  local["recovery_key_version"] = *rec_version;
  auto mode = TRY(vault::unlock::mode_of(credential));
  if (mode != vault::unlock::UnlockMode::Platform) {
    // A password access that does not read is refused, not left out.
    if (!vd.doc.root(roots::access).get("password").absent() && !password_access_info(vd))
      return verr(K::document_invalid);
    const auto values = password_access_values(vd);
    for (const auto& [name, value] : values.items()) local[name] = value;
  }
  const std::string local_text = local.dump();

  vault::storage::JoinedVault v;
  v.vault_id = m.vault_id;
  v.device_id = self;
  // Moves the document away, so whatever is read from it has to be read above.
  v.vdoc = std::move(vd);
  v.device_keys.generation = m.material.generation;
  v.device_keys.vk = SecretBytes(m.material.vk.view());
  v.device_keys.fk = SecretBytes(m.material.fk.view());
  v.device_keys.sign_private = previous.device_keys().sign_private.clone();
  v.device_keys.kex_private = previous.device_keys().kex_private.clone();
  v.recovery_public = Key32(*rec_pub);
  v.recovery_psk = Key32(psk.span());
  v.local_bin = crypto::Bytes(local_text.begin(), local_text.end());

  nlohmann::ordered_json marker{{"old", previous.keys().vault_id.to_string()}, {"new", m.vault_id.to_string()}};
  const std::string marker_text = marker.dump();
  bool marked = false;
  // `marked` is set only once the marker is written, so a failure before that does not remove a
  // marker this call did not make.
  auto joined = vault::storage::create_joined(dir, credential, std::move(v), [&]() -> VaultResult<void> {
    TRY(vault::sealed_files::write_file_atomic(parent / kJoinMarker, as_bytes(marker_text)));
    marked = true;
    if (hook) hook("marker");
    return {};
  });
  if (!joined) {
    // The creation error is the one to report, so a failed removal is ignored. A marker left over
    // then moves nothing unless both folders exist.
    if (marked) (void)remove_marker(parent);
    return std::unexpected(joined.error());
  }
  if (hook) hook("created");
  return joined;
}

// For "a" this tries "a.bak", then "a.bak-1", "a.bak-2" and so on until a name is free. A path
// ending in a separator has no file name and is refused, as the suffix would name an entry inside
// the folder.
VaultResult<fs::path> backup_path(const fs::path& folder) {
  if (!folder.has_filename()) return verr(K::storage_failed);
  fs::path p = folder;
  p += ".bak";
  for (unsigned n = 1; present(p); ++n) {
    p = folder;
    p += ".bak-" + std::to_string(n);
  }
  return p;
}

VaultResult<fs::path> retire_vault(std::unique_ptr<Storage> previous) {
  // Copied because the storage is destroyed on the next line, before its folder is renamed.
  const fs::path dir = previous->dir();
  previous.reset();
  auto target = TRY(backup_path(dir));
  std::error_code ec;
  fs::rename(dir, target, ec);
  if (ec) return verr(K::storage_failed);
  // The marker goes only after the rename. If the run stops in between, finish_interrupted_join
  // finds no old folder and just removes the marker.
  TRY(remove_marker(dir.parent_path()));
  return target;
}

VaultResult<void> finish_interrupted_join(const fs::path& data_dir) {
  const fs::path path = data_dir / kJoinMarker;
  // A marker cut off before it was put in place: the join had not begun, and
  // the leftover would stop the next join's marker from being written.
  fs::path cut = path;
  cut += ".tmp";
  if (present(cut)) {
    std::error_code ec;
    fs::remove(cut, ec);
    if (ec) return verr(K::storage_failed);
  }
  if (!present(path)) return {};
  auto bytes = vault::sealed_files::read_file(path, 4096);
  if (!bytes) return verr(K::storage_failed);
  // Equal ids are ruled out because one folder would then pass both presence tests below and be
  // moved away.
  if (auto marker = parse_marker(*bytes); marker && marker->old_id != marker->new_id) {
    const fs::path old_dir = data_dir / marker->old_id.to_string();
    // With both folders there, only the retiring was left to do. Without the new one the join did
    // not complete and the old vault stays in place.
    if (present(old_dir) && present(data_dir / marker->new_id.to_string())) {
      auto target = TRY(backup_path(old_dir));
      std::error_code ec;
      fs::rename(old_dir, target, ec);
      if (ec) return verr(K::storage_failed);
    }
  }
  return remove_marker(data_dir);
}

}  // namespace korvane::sync::membership
