// How far the journal got on disk, kept in device.keys, and the LOCK taken
// back after another copy of the program held the vault.
#include <cstring>

#include "vault/sealed_files/sealed.h"
#include "vault/storage/load.h"
#include "vault/storage/storage.h"

namespace korvane::vault::storage {
namespace fs = std::filesystem;
using K = VaultError::Kind;

namespace {
constexpr std::string_view kRecordedSeqName = "journal_reached";
}

std::optional<std::uint64_t> recorded_journal_seq(const records::DeviceKeys& dk) {
  for (const auto& s : dk.secrets) {
    if (s.name != kRecordedSeqName || s.value.size() != 8) continue;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(s.value.span()[i]) << (8 * i);
    return v;
  }
  return std::nullopt;
}

void set_recorded_journal_seq(records::DeviceKeys& dk, std::uint64_t seq) {
  SecretBytes v(8);
  for (std::size_t i = 0; i < 8; ++i) v.span()[i] = static_cast<std::uint8_t>(seq >> (8 * i));
  std::erase_if(dk.secrets, [](const records::LocalSecret& s) { return s.name == kRecordedSeqName; });
  dk.secrets.push_back(records::LocalSecret{std::string(kRecordedSeqName), std::move(v)});
}

VaultResult<void> Storage::write_recorded_seq(std::uint64_t seq) {
  const auto before = recorded_journal_seq(device_keys_);
  set_recorded_journal_seq(device_keys_, seq);
  auto saved = unlock::save_device_keys(dir_, keys_, device_keys_);
  if (!saved) {
    // In memory as on disk (as far as we know): the next try writes it again.
    if (before) set_recorded_journal_seq(device_keys_, *before);
    else std::erase_if(device_keys_.secrets, [](const records::LocalSecret& s) { return s.name == kRecordedSeqName; });
    return saved;
  }
  recorded_seq_ = seq;
  return {};
}

VaultResult<void> Storage::record_durable() {
  if (closed_ || vdoc_.writer_outdated || current_seq_ <= recorded_seq_) return {};
  TRY(check_lock());
  // An entry whose directory flush is still owed may not survive a crash.
  TRY(sync_dir());
  return write_recorded_seq(current_seq_);
}

Storage::~Storage() {
  if (!opened_ || lock_taken_) return;
  (void)record_durable();
}

bool Storage::has_unsaved() const { return unsaved_since_ && vdoc_.doc.version_vector() != *unsaved_since_; }

void Storage::keep_unsaved_since(const crdt::VersionVector& v) {
  if (!unsaved_since_) unsaved_since_ = v;
}

VaultResult<void> Storage::retake_lock() {
  if (!lock_taken_) return {};
  if (closed_) return verr(K::storage_failed);
  // "already open" while the other copy still holds it.
  TRY(sealed_files::relock(dir_, lock_));
  replacing_document_ = true;
  const RecordId vault_id = header_.vault_id;
  auto header = TRY(unlock::load_header(dir_, vault_id));
  // The other copy may have changed the credential: the local master key,
  // and so these keys, stay the same.
  auto dk = TRY(unlock::load_device_keys(dir_, keys_));
  auto loaded = TRY(load_document(dir_, vault_id, keys_));
  if (loaded.vdoc.writer_outdated) return verr(K::newer_writer_required);
  // What was kept in memory goes on top of what the other copy wrote.
  const auto on_disk = loaded.vdoc.doc.version_vector();
  if (unsaved_since_) {
    auto mine = vdoc_.doc.export_updates(*unsaved_since_);
    auto imported = loaded.vdoc.doc.import(mine);
    if (!imported || imported->has_pending()) return verr(K::document_invalid);
    doc::touch_roots(loaded.vdoc.doc);
  }
  TRY(tidy_after_load(dir_, lock_.file.get(), loaded.damaged));

  header_ = std::move(header);
  device_keys_ = std::move(dk);
  field_key_ = key_tree::derive_field_key(device_keys_.fk, vault_id);
  vdoc_ = std::move(loaded.vdoc);
  current_seq_ = loaded.current_seq;
  saved_seq_ = loaded.snapshot_seq;
  bytes_since_save_ = loaded.bytes_since_save;
  recorded_seq_ = recorded_journal_seq(device_keys_).value_or(0);
  pending_dir_.reset();
  derived_.clear();
  lock_taken_ = false;
  unsaved_since_.reset();
  if (vdoc_.doc.version_vector() != on_disk) {
    unsaved_since_ = on_disk;
    // A commit with no change of its own writes what is unsaved.
    TRY(journal::commit(*this, [](doc::VaultDoc&) -> VaultResult<void> { return {}; }));
  }
  replacing_document_ = false;
  return {};
}

}  // namespace korvane::vault::storage
