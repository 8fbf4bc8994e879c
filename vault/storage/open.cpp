// Opening a vault and saving its snapshot.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/crypto/hash.h"
#include "vault/sealed_files/sealed.h"
#include "vault/storage/load.h"
#include "vault/storage/storage.h"

namespace korvane::vault::storage {
namespace fs = std::filesystem;
using K = VaultError::Kind;


// Twenty digits hold the largest 64-bit sequence, and the leading zeros make name order the same
// as number order: entry 42 is 00000000000000000042.bin.
std::string entry_name(std::uint64_t seq) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%020llu.bin", static_cast<unsigned long long>(seq));
  return buf;
}

// Tells a foreign name from one that is well formed but too big for 64 bits: both give nullopt,
// but only the latter sets the flag, which is not cleared here, so the caller starts it at false.
std::optional<std::uint64_t> parse_entry_name(std::string_view name, bool* too_large) {
  if (name.size() != 24 || !name.ends_with(".bin")) return std::nullopt;
  std::uint64_t v = 0;
  bool over = false;
  for (std::size_t i = 0; i < 20; ++i) {
    char c = name[i];
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Asks beforehand whether v * 10 + d would pass the maximum: at the last digit of
    // 18446744073709551616, v is 1844674407370955161 and (max - 6) / 10 is one less, so it
    // overflows. The loop runs on, because a later non-digit makes the name foreign instead.
    if (v > (UINT64_MAX - d) / 10) over = true;
    v = v * 10 + d;
  }
  if (over) {
    if (too_large) *too_large = true;
    return std::nullopt;
  }
  return v;
}

VaultResult<StateFile> read_state_file(const RecordId& vault_id, const key_tree::LocalKeys& keys, const fs::path& path) {
  auto bytes = TRY(sealed_files::read_file(path, sealed_files::kStateFileLimit));
  if (bytes.size() < sealed_files::kSealedHeaderSize) return verr(K::document_invalid);
  // The sequence comes from the file's own header and so needs the size check above; it is
  // returned only when the seal opens with that same number.
  std::uint64_t seq = sealed_files::binding_of(bytes);
  auto plain = TRY(sealed_files::open_sealed(keys, sealed_files::kind_state, seq, bytes));
  auto vd = TRY(doc::import_checked(vault_id, plain));
  return StateFile{std::move(vd), seq};
}

namespace {
// Names in a directory; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> list_dir(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  // readdir gives null at the end and on failure alike, and only errno tells them apart; it is
  // read before closedir can change it.
  bool ok = errno == 0;
  ::closedir(d);
  if (!ok) return std::nullopt;
  return names;
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

VaultResult<void> fix_mode(const fs::path& p, mode_t want) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return sealed_files::storage_error(p);
  if ((st.st_mode & 07777) != want && ::chmod(p.c_str(), want) != 0) return sealed_files::storage_error(p);
  return {};
}

VaultResult<void> remove_temporaries(const fs::path& dir) {
  auto names = list_dir(dir);
  if (!names) return sealed_files::storage_error(dir);
  for (const auto& n : *names) {
    if (!n.ends_with(".tmp") || !is_regular(dir / n)) continue;
    if (::unlink((dir / n).c_str()) != 0) return sealed_files::storage_error(dir / n);
  }
  return {};
}
}  // namespace

VaultResult<void> Storage::sync_dir() {
  if (!pending_dir_) return {};
  // A failed flush leaves pending_dir_ set, so the directory is still owed and the next call tries
  // again.
  TRY(sealed_files::fsync_path(*pending_dir_));
  pending_dir_.reset();
  return {};
}

VaultResult<void> Storage::sync_dir_after_write(const fs::path& d) {
  pending_dir_ = d;
  return sync_dir();
}

void Storage::entry_written(std::uint64_t seq, std::size_t bytes) {
  current_seq_ = seq;
  unsaved_since_.reset();
  bytes_since_save_ += bytes;
}

VaultResult<void> Storage::check_lock() {
  // Once lost, the LOCK counts as lost without another look at the file until retake_lock clears
  // the flag. The exchange lets a single caller see the change from false to true, so the listener
  // runs once for each loss.
  if (!lock_taken_ && sealed_files::check_lock(dir_, lock_)) return {};
  if (!lock_taken_.exchange(true) && lock_taken_listener_) lock_taken_listener_();
  auto e = VaultError::of(K::lock_taken);
  e.path = (dir_ / "LOCK").string();
  return std::unexpected(std::move(e));
}

VaultResult<void> Storage::replace_header(unlock::UnlockHeader fresh, const unlock::UnlockHeader& on_disk, crypto::ByteView json) {
  // Both headers are remembered first, so whichever of them a crash leaves in unlock.json still
  // matches device.keys. Once the new one is in place it alone is remembered; if that last save
  // fails, the stored digests still cover it, so its result is ignored.
  unlock::remember_wraps(device_keys_, {&fresh, &on_disk});
  TRY(unlock::save_device_keys(dir_, keys_, device_keys_));
  TRY(sealed_files::write_file_atomic(dir_ / "unlock.json", json));
  header_ = std::move(fresh);
  unlock::remember_wraps(device_keys_, {&header_});
  (void)unlock::save_device_keys(dir_, keys_, device_keys_);
  return {};
}

VaultResult<void> Storage::drop_recovery_secret() {
  // Needs a recovery secret to be present. It is held aside so that a failure before the file is
  // replaced can put it back, keeping memory equal to disk.
  auto secret = std::move(*device_keys_.recovery);
  device_keys_.recovery.reset();
  auto json = unlock::serialize_device_keys(device_keys_);
  if (!json) {
    device_keys_.recovery = std::move(secret);
    return std::unexpected(json.error());
  }
  auto sealed = sealed_files::seal(keys_, sealed_files::kind_device_keys, 0, *json);
  if (!sealed) {
    device_keys_.recovery = std::move(secret);
    return std::unexpected(sealed.error());
  }
  bool replaced = false;
  auto w = sealed_files::write_file_atomic(dir_ / "device.keys", *sealed, &replaced);
  if (w) return {};
  // An error with replaced set means the new file without the secret is already in place; the
  // secret then stays dropped, and only the directory flush is tried again.
  if (!replaced) {
    device_keys_.recovery = std::move(secret);
    return w;
  }
  return sync_dir_after_write(dir_);
}

VaultResult<LoadedDocument> load_document(const fs::path& dir, const RecordId& vault_id, const key_tree::LocalKeys& keys) {
  LoadedDocument out;
  // Too large or too new is not damage: going back to the older snapshot would silently hide what
  // the file holds, so these errors end the load.
  auto passes_through = [](const VaultError& e) { return e.kind == K::input_too_large || e.kind == K::schema_too_new; };
  auto state = storage::read_state_file(vault_id, keys, dir / "state.bin");
  if (!state) {
    if (passes_through(state.error())) return std::unexpected(state.error());
    state = storage::read_state_file(vault_id, keys, dir / "state.bin.prev");
    if (!state) {
      if (passes_through(state.error())) return std::unexpected(state.error());
      return verr(K::document_invalid);
    }
    out.fell_back_to_prev = true;
  }
  out.vdoc = std::move(state->vdoc);
  out.snapshot_seq = state->seq;

  const fs::path journal = dir / "journal";
  auto names = storage::list_dir(journal);
  if (!names) return sealed_files::storage_error(journal);
  std::vector<std::pair<std::uint64_t, std::string>> entries;
  for (const auto& n : *names) {
    bool too_large = false;
    auto seq = storage::parse_entry_name(n, &too_large);
    if (too_large) return verr(K::document_invalid);
    // Entries up to the snapshot's sequence are already in it; they may still be there for
    // state.bin.prev, which needs them when state.bin fails.
    if (seq && *seq > out.snapshot_seq) entries.emplace_back(*seq, n);
  }
  std::sort(entries.begin(), entries.end());
  std::uint64_t prev = out.snapshot_seq;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool last = i + 1 == entries.size();
    const auto& [seq, name] = entries[i];
    // Sequences must run on without a gap: after snapshot 40, entries 41 and 43 fail at 43 because
    // 42 was due.
    if (seq != prev + 1) return verr(K::document_invalid);
    auto bytes = TRY(sealed_files::read_file(journal / name, sealed_files::kJournalFileLimit));
    auto plain = sealed_files::open_sealed(keys, sealed_files::kind_journal, seq, bytes);
    if (!plain) {
      // Only the last entry may be bad, as a write cut short would leave it; a bad one in the
      // middle would take away changes that later entries can build on.
      if (!last) return verr(K::document_invalid);
      out.damaged = name;
      break;
    }
    auto& d = out.vdoc.doc;
    // An import may have changed the document before it is found incomplete, so the point to
    // return to is taken first and fork_at rebuilds the document from it.
    auto before = d.frontiers();
    auto imported = d.import(*plain);
    if (!imported || imported->has_pending()) {
      if (!last) return verr(K::document_invalid);
      auto back = d.fork_at(before);
      if (!back) return verr(K::document_invalid);
      out.vdoc.doc = std::move(*back);
      doc::touch_roots(out.vdoc.doc);
      out.damaged = name;
      break;
    }
    prev = seq;
    out.bytes_since_save += bytes.size();
  }
  // A damaged entry is not counted. Its number is the next one due, which is why tidy_after_load
  // has to move the file away before anything new is written.
  out.current_seq = prev;
  TRY(doc::read_meta(out.vdoc, vault_id));
  return out;
}

VaultResult<void> tidy_after_load(const fs::path& dir, int lock_fd, const std::optional<std::string>& damaged) {
  const fs::path journal = dir / "journal";
  TRY(storage::fix_mode(dir, 0700));
  TRY(storage::fix_mode(journal, 0700));
  // Through the held descriptor: whatever is at the path now is not ours to change.
  struct stat lock_st {};
  if (::fstat(lock_fd, &lock_st) != 0 || ((lock_st.st_mode & 07777) != 0600 && ::fchmod(lock_fd, 0600) != 0))
    return sealed_files::storage_error(dir / "LOCK");
  if (damaged) {
    auto from = journal / *damaged;
    // The longer name no longer parses as an entry, so later loads and pruning pass it by, and the
    // fresh id keeps earlier damaged files.
    auto to = journal / (*damaged + ".damaged-" + RecordId::make().to_string());
    if (::rename(from.c_str(), to.c_str()) != 0) return sealed_files::storage_error(from);
    TRY(sealed_files::fsync_path(journal));
  }
  TRY(storage::remove_temporaries(dir));
  TRY(storage::remove_temporaries(journal));
  return {};
}

std::uint64_t missing_entries(std::uint64_t recorded, const LoadedDocument& loaded) {
  if (recorded <= loaded.current_seq) return 0;
  // The entry set aside is the one after the last replayed: told of already.
  const std::uint64_t set_aside = loaded.damaged ? 1 : 0;
  // With 12 recorded, 9 replayed and entry 10 set aside, 12 - 9 - 1 leaves 2 missing. The early
  // return keeps the unsigned difference from wrapping.
  return recorded - loaded.current_seq - std::min(set_aside, recorded - loaded.current_seq);
}

namespace {
// unlock.json as found, copied to unlock.json.damaged-<its digest> (once per
// content) before anything rewrites it.
bool set_aside_unlock_file(const fs::path& dir) {
  auto bytes = sealed_files::read_file(dir / "unlock.json", unlock::kUnlockFileLimit);
  if (!bytes) return false;
  const auto digest = crypto::sha256(*bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "unlock.json.damaged-";
  for (std::size_t i = 0; i < 8; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir / name, ec))) return true;
  return sealed_files::write_file_atomic(dir / name, *bytes, nullptr, true).has_value();
}
}  // namespace

VaultResult<std::unique_ptr<Storage>> open(const fs::path& dir, const RecordId& vault_id,
                                           const unlock::UnlockCredential& credential,
                                           const std::function<void()>& key_proven) {
  auto s = std::make_unique<Storage>();
  s->dir_ = dir;
  // The LOCK comes before the first read, so another copy of the program cannot change the files
  // between the steps that follow.
  auto lock = TRY(sealed_files::lock_dir(dir));
  s->lock_ = std::move(lock);
  auto header = TRY(unlock::load_header(dir, vault_id));
  s->header_ = std::move(header);
  auto lmk = TRY(unlock::unwrap_lmk(s->header_, credential));
  if (key_proven) key_proven();
  s->keys_ = key_tree::derive_local_keys(lmk, vault_id, s->header_.device_id);
  auto dk = TRY(unlock::load_device_keys(dir, s->keys_));
  s->device_keys_ = std::move(dk);
  s->field_key_ = key_tree::derive_field_key(s->device_keys_.fk, vault_id);
  // A vault from before the digest gets one at its next save or header write.
  // Words that just opened the vault are no damage, whatever the digest says.
  const bool by_words = std::holds_alternative<unlock::RecoveryPhrase>(credential);
  // No stored digest gives an empty match, which is no sign of damage; a digest that differs is.
  if (auto match = unlock::wraps_match(s->device_keys_, s->header_);
      !by_words && (s->header_.recovery_wrap_damaged || (match && !*match)))
    s->open_report_.unlock_header_damaged = true;

  auto loaded = TRY(load_document(dir, vault_id, s->keys_));
  s->open_report_.fell_back_to_prev = loaded.fell_back_to_prev;
  if (loaded.damaged) s->open_report_.entries_set_aside.push_back(*loaded.damaged);
  s->recorded_seq_ = recorded_journal_seq(s->device_keys_).value_or(0);
  s->open_report_.entries_missing = missing_entries(s->recorded_seq_, loaded);
  s->vdoc_ = std::move(loaded.vdoc);
  s->current_seq_ = loaded.current_seq;
  s->saved_seq_ = loaded.snapshot_seq;
  s->bytes_since_save_ = loaded.bytes_since_save;
  // An outdated writer changes nothing on disk here: no modes, no renames, no lowered mark.
  if (!s->vdoc_.writer_outdated) {
    TRY(tidy_after_load(dir, s->lock_.file.get(), loaded.damaged));
    // Told once: from here on the journal counts from what was found.
    if (s->recorded_seq_ > s->current_seq_) TRY(s->write_recorded_seq(s->current_seq_));
  }
  // Set only after a full load: the destructor of a storage whose open failed must not record a
  // sequence.
  s->opened_ = true;
  // The way in just used still works; the recovery words do not. New ones are
  // offered for writing down, the damaged file kept aside. Failing that, the
  // open still stands and the report says the words are dead.
  if (s->open_report_.unlock_header_damaged && !s->vdoc_.writer_outdated && set_aside_unlock_file(dir))
    s->open_report_.recovery_renewed = s->renew_recovery(lmk).has_value();
  return s;
}

VaultResult<void> Storage::save_state() {
  if (closed_) return verr(K::storage_failed);
  TRY(check_lock());
  // Rotate the valid snapshot into state.bin.prev. When state.bin cannot be
  // rotated, state.bin.prev stays what it was and still needs every entry
  // after its own sequence, so pruning is bounded by that snapshot.
  std::optional<std::uint64_t> prune_up_to;
  auto current = sealed_files::read_file(dir_ / "state.bin", sealed_files::kStateFileLimit);
  if (!current) {
    if (!storage::is_regular(dir_ / "state.bin.prev")) return std::unexpected(current.error());
  } else if (auto plain = sealed_files::open_sealed(keys_, sealed_files::kind_state, saved_seq_, *current)) {
    // Only proof that the old snapshot opens was wanted, so the plaintext goes at once; a
    // state.bin that does not open never replaces state.bin.prev.
    plain->clear();
    TRY(sealed_files::write_file_atomic(dir_ / "state.bin.prev", *current));
    prune_up_to = saved_seq_;
  }
  if (!prune_up_to) {
    auto prev = sealed_files::read_file(dir_ / "state.bin.prev", sealed_files::kStateFileLimit);
    if (prev && prev->size() >= sealed_files::kSealedHeaderSize) {
      auto seq = sealed_files::binding_of(*prev);
      // If state.bin is bad at 40 and state.bin.prev opens at 30, entries are pruned up to 30
      // only, and 31 onwards stay for it. If neither opens, nothing is pruned.
      if (sealed_files::open_sealed(keys_, sealed_files::kind_state, seq, *prev))
        prune_up_to = std::min(seq, saved_seq_);
    }
  }
  auto snapshot = vdoc_.doc.export_snapshot();
  auto sealed = TRY(sealed_files::seal(keys_, sealed_files::kind_state, current_seq_, snapshot));
  // The new snapshot goes in before any entry is deleted; a crash in between leaves entries the
  // next load skips by their sequence.
  TRY(sealed_files::write_file_atomic(dir_ / "state.bin", sealed));
  if (prune_up_to) {
    auto names = storage::list_dir(journal_dir());
    if (!names) return sealed_files::storage_error(journal_dir());
    for (const auto& n : *names) {
      auto seq = storage::parse_entry_name(n);
      if (seq && *seq <= *prune_up_to && ::unlink((journal_dir() / n).c_str()) != 0)
        return sealed_files::storage_error(journal_dir() / n);
    }
  }
  TRY(sealed_files::fsync_path(journal_dir()));
  saved_seq_ = current_seq_;
  bytes_since_save_ = 0;
  // An older vault's first save remembers the header it was opened with; a
  // header already found damaged keeps the digest that tells so.
  if (!unlock::wraps_match(device_keys_, header_)) {
    unlock::remember_wraps(device_keys_, {&header_});
    // Saving the mark writes the whole of device.keys, so the digest just remembered goes out with
    // it; the larger number keeps the mark from going back.
    return write_recorded_seq(std::max(current_seq_, recorded_seq_));
  }
  // The snapshot is in place: a failed record is tried again at the next.
  (void)record_durable();
  return {};
}

}  // namespace korvane::vault::storage
