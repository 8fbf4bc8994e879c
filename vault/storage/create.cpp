// Creating a vault: everything is built in a temporary sibling directory and
// moved into place with one rename that never replaces an existing target.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/crypto/curve25519.h"
#include "common/crypto/random.h"
#include "common/text.h"
#include "vault/unlock/access.h"
#include "vault/sealed_files/sealed.h"
#include "vault/storage/storage.h"

namespace korvane::vault::storage {
namespace fs = std::filesystem;
using K = VaultError::Kind;

namespace {
// Creates a vault on disk so that the target path either does not exist or holds a complete vault.
// Two entry points, one for a new vault and one for a device joining an existing one, first build
// the whole Storage in memory: header, keys and document. They then pass pointers to it to
// create_vault, which clears leftovers, fills a temporary directory next to the target and renames
// it. The lock taken on that directory is handed back and kept in the Storage, which is marked
// opened only then. The two functions at the end rewrite and read local.bin on their own.
VaultResult<fs::path> make_creating_dir(const fs::path& parent) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::uint8_t, 6> r{};
    if (!crypto::random_bytes(r)) return verr(K::authentication_failed);
    std::string name = ".creating-";
    // The alphabet has 62 characters, so byte 200 gives index 200 - 3 * 62 = 14, the letter o. The
    // remainder is slightly uneven, which does no harm: mkdir decides whether the name is free,
    // and a taken one leads to another attempt.
    for (auto b : r) name += kAlphabet[b % 62];
    fs::path p = parent / name;
    if (::mkdir(p.c_str(), 0700) == 0) return p;
    if (errno != EEXIST) return verr(K::storage_failed);
  }
  return verr(K::storage_failed);
}

// Removes the folders of creations killed half-way: a ".creating-" folder
// whose LOCK nobody holds. One without LOCK may be a creation that is just
// starting, so it stays.
void remove_abandoned_creations(const fs::path& parent) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    // Errors about a single entry go here and not into ec, which would end the whole scan.
    std::error_code ignored;
    // symlink_status does not follow links, so a link with a matching name is passed over.
    if (!it->path().filename().string().starts_with(".creating-") ||
        it->symlink_status(ignored).type() != fs::file_type::directory)
      continue;
    auto lock = it->path() / "LOCK";
    // Without O_CREAT a missing LOCK makes the open fail, and the folder is left alone.
    UniqueFd fd(::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // The kernel drops a flock when its holder dies, so getting the lock means the creation is no
    // longer running. LOCK_NB skips a live one instead of waiting for it.
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The descriptor stays open during the removal, so the lock is held until the folder is gone.
    fs::remove_all(it->path(), ignored);
  }
}

VaultResult<sealed_files::DirLock> fill_and_move(const fs::path& tmp, const fs::path& target, const fs::path& parent,
                                    const NewVaultContents& c) {
  // The lock comes before any content, so that another process cleaning up the same parent finds
  // it held and leaves this folder alone.
  auto lock = TRY(sealed_files::lock_dir(tmp));
  if (::mkdir((tmp / "journal").c_str(), 0700) != 0) return verr(K::storage_failed);
  auto dk_json = TRY(unlock::serialize_device_keys(*c.device_keys));
  auto dk = TRY(sealed_files::seal(*c.keys, sealed_files::kind_device_keys, 0, dk_json));
  TRY(sealed_files::write_file_atomic(tmp / "device.keys", dk));
  auto local = TRY(seal(*c.keys, sealed_files::kind_local, 0, c.local_bin));
  TRY(sealed_files::write_file_atomic(tmp / "local.bin", local));
  auto snapshot = c.vdoc->doc.export_snapshot();
  auto state = TRY(seal(*c.keys, sealed_files::kind_state, 0, snapshot));
  TRY(sealed_files::write_file_atomic(tmp / "state.bin", state));
  // Of the four files written here, this is the one that is not sealed. The keys that seal the
  // others are derived from lmk, which new_header produces together with this header.
  auto header = TRY(c.header->serialize());
  TRY(sealed_files::write_file_atomic(tmp / "unlock.json", header));
  // The directory entries must be on disk before the rename. Otherwise a crash could leave a
  // target that lacks some of its files.
  TRY(sealed_files::fsync_path(tmp));

  TRY(sealed_files::creation_lock(parent, true));
  std::error_code ec;
  // symlink_status also counts a dangling link as an existing target. The rename below still
  // refuses a target that appears after this check.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return verr(K::already_open);
  if (int e = sealed_files::rename_noreplace(tmp, target); e != 0) {
    // Whatever the error code, a target that exists by now is reported as already_open and not as
    // a storage failure.
    if (e == EEXIST || e == ENOTEMPTY || fs::symlink_status(target, ec).type() != fs::file_type::not_found)
      return verr(K::already_open);
    return verr(K::storage_failed);
  }
  // The rename is an entry in the parent directory, so it survives a crash only once the parent is
  // synced.
  TRY(sealed_files::fsync_path(parent));
  return lock;
}
}  // namespace

VaultResult<sealed_files::DirLock> create_vault(const fs::path& target, const NewVaultContents& c) {
  // The temporary directory needs a parent to live in and the rename needs a final name. A bare
  // "vault" has no parent and "/a/b/" has no file name, so both are refused.
  if (!target.has_parent_path() || !target.has_filename()) return verr(K::storage_failed);
  fs::path parent = target.parent_path();
  TRY(sealed_files::ensure_dir(parent));
  remove_abandoned_creations(parent);
  auto tmp = TRY(make_creating_dir(parent));
  auto r = fill_and_move(tmp, target, parent, c);
  if (!r) {
    std::error_code ec;
    // A failure to clean up is ignored, so the caller gets the error that stopped the creation.
    fs::remove_all(tmp, ec);
  }
  return r;
}

std::string clean_device_name(const DeviceLabel& d) {
  // Invalid bytes go with the controls (C0, DEL and C1); leading white space
  // goes, then at most 64 characters stay, then the trailing white space goes.
  std::string n;
  // kept counts characters while pos counts bytes, so a two-byte letter uses up one of the 64
  // places.
  std::size_t kept = 0, pos = 0;
  while (pos < d.name.size() && kept < 64) {
    const std::size_t at = pos;
    auto c = text::decode_utf8(d.name, pos);
    if (!c) {
      // One byte is skipped and decoding starts again at the next, so a broken sequence does not
      // cost the valid text after it.
      ++pos;
      continue;
    }
    if (*c < 0x20 || (*c >= 0x7f && *c <= 0x9f)) continue;
    // Only white space before the first kept character is dropped; spaces inside the name stay.
    if (n.empty() && text::is_unicode_space(*c)) continue;
    n.append(d.name, at, pos - at);
    ++kept;
  }
  n = std::string(text::trim(n));
  return n.empty() ? platform_name().name : n;
}

// Creates the vault's first device. Ids, recovery secret and device keys are freshly made, the
// document gets its access records and this device's row, and only then is anything written to
// dir.
VaultResult<std::unique_ptr<Storage>> create(const fs::path& dir, const RecordId& vault_id,
                                             const unlock::UnlockCredential& credential, std::int64_t created_at,
                                             const DeviceLabel& device) {
  const std::string device_name = clean_device_name(device);
  const RecordId device_id = RecordId::make();
  auto mode = TRY(unlock::mode_of(credential));
  auto recovery_secret = TRY(key_tree::random32());
  auto rk = TRY(unlock::derive_recovery_keys(vault_id, device_id, recovery_secret));
  auto nh = TRY(unlock::new_header(vault_id, device_id, credential, rk.public_key, rk.psk));

  auto s = std::make_unique<Storage>();
  s->dir_ = dir;
  s->header_ = std::move(nh.header);
  s->keys_ = key_tree::derive_local_keys(nh.lmk, vault_id, device_id);
  s->lmk_ = nh.lmk;
  auto& dk = s->device_keys_;
  dk.generation = 1;
  // The four keys are drawn independently of each other. The field key below is derived from fk,
  // so this loop has to run first.
  for (auto* f : {&dk.vk, &dk.fk, &dk.sign_private, &dk.kex_private}) {
    auto k = TRY(key_tree::random32());
    *f = SecretBytes(k.view());
  }
  dk.recovery = SecretBytes(recovery_secret.view());
  unlock::remember_wraps(dk, {&s->header_});
  s->field_key_ = key_tree::derive_field_key(dk.fk, vault_id);

  auto vd = TRY(doc::init_meta(vault_id, created_at));
  s->vdoc_ = std::move(vd);
  auto& d = s->vdoc_.doc;
  auto access = d.root(doc::roots::access);
  TRY(unlock::write_recovery(access, s->field_key_, rk));
  // A platform-only credential holds no password, and std::get on the wrong alternative would
  // throw, so the password is read only under this flag.
  const bool has_password = mode != unlock::UnlockMode::Platform;
  if (has_password) {
    std::string_view pw = std::holds_alternative<unlock::PasswordCredential>(credential)
                              ? std::get<unlock::PasswordCredential>(credential).password.view()
                              : std::get<unlock::PlatformAndPassword>(credential).password.view();
    TRY(unlock::write_password(s->header_, access, s->field_key_, pw, 1));
  }
  auto sign_pub = crypto::ed25519_public_key(dk.sign_private);
  auto kex_pub = crypto::x25519_public_key(dk.kex_private);
  if (!sign_pub || !kex_pub) return verr(K::authentication_failed);
  auto row = d.root(doc::roots::devices).child_map(device_id.to_string());
  if (!row) return verr(K::document_invalid);
  // The chain stops at the first field that cannot be set, and the creation then fails before
  // anything is written to dir.
  bool ok = row->set("id", device_id.to_string()) && row->set("name", device_name) &&
            row->set("platform", device.platform.empty() ? std::string("linux") : device.platform) &&
            row->set("enrolled_via", "founder") && row->set("app_version", "1.0.0-beta.1") &&
            row->set("created_at", created_at) && row->set("updated_at", created_at) &&
            row->set("confirmed_at", created_at) &&
            row->set_bytes("sign_public_key", *sign_pub) && row->set_bytes("kex_public_key", *kex_pub);
  if (!ok) return verr(K::document_invalid);
  // Commits the edits made above, before create_vault exports the document as a snapshot.
  d.commit();

  nlohmann::ordered_json local = nlohmann::ordered_json::object();
  // The same version, 1, was passed to write_password above. Without a password the object stays
  // empty.
  if (has_password) local["password_key_version"] = 1;
  std::string local_text = local.dump();
  crypto::Bytes local_bin(local_text.begin(), local_text.end());

  storage::NewVaultContents c{&s->keys_, &s->device_keys_, local_bin, &s->vdoc_, &s->header_};
  auto lock = TRY(storage::create_vault(dir, c));
  s->lock_ = std::move(lock);
  s->opened_ = true;
  return s;
}

// Creates the local copy of a vault this device is joining. The ids, device keys and document come
// from v, while the header and the local keys are made new from this device's own credential.
VaultResult<std::unique_ptr<Storage>> create_joined(const fs::path& dir, const unlock::UnlockCredential& credential,
                                                    JoinedVault v,
                                                    const std::function<VaultResult<void>()>& before_write) {
  // The mode itself is not needed here; the call only turns away a credential that has none.
  TRY(unlock::mode_of(credential));
  auto nh = TRY(unlock::new_header(v.vault_id, v.device_id, credential, v.recovery_public, v.recovery_psk));
  auto s = std::make_unique<Storage>();
  s->dir_ = dir;
  s->header_ = std::move(nh.header);
  s->keys_ = key_tree::derive_local_keys(nh.lmk, v.vault_id, v.device_id);
  s->lmk_ = nh.lmk;
  s->device_keys_ = std::move(v.device_keys);
  // A joined device does not keep the recovery secret. The header above needed only the recovery
  // public key and psk.
  s->device_keys_.recovery.reset();
  unlock::remember_wraps(s->device_keys_, {&s->header_});
  s->field_key_ = key_tree::derive_field_key(s->device_keys_.fk, v.vault_id);
  s->vdoc_ = std::move(v.vdoc);
  // The caller's last chance to stop the join: an error here is returned before create_vault
  // touches dir.
  if (before_write) TRY(before_write());
  storage::NewVaultContents c{&s->keys_, &s->device_keys_, v.local_bin, &s->vdoc_, &s->header_};
  auto lock = TRY(storage::create_vault(dir, c));
  s->lock_ = std::move(lock);
  s->opened_ = true;
  return s;
}

namespace local_store {
// Kind and number must be the same as in load and in fill_and_move, because all three deal with
// the same local.bin.
VaultResult<void> save(const fs::path& dir, const key_tree::LocalKeys& keys, crypto::ByteView json) {
  auto sealed = TRY(sealed_files::seal(keys, sealed_files::kind_local, 0, json));
  return sealed_files::write_file_atomic(dir / "local.bin", sealed);
}
// The size limit is given to the read itself, before the content is opened with the keys.
VaultResult<SecretBytes> load(const fs::path& dir, const key_tree::LocalKeys& keys) {
  auto bytes = TRY(sealed_files::read_file(dir / "local.bin", sealed_files::kStateFileLimit));
  return sealed_files::open_sealed(keys, sealed_files::kind_local, 0, bytes);
}
}  // namespace local_store

}  // namespace korvane::vault::storage
