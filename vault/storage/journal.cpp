// Every change reaches the disk as one sealed journal entry.
#include "vault/sealed_files/sealed.h"
#include "vault/storage/storage.h"

namespace korvane::vault::storage::journal {
using K = VaultError::Kind;

VaultResult<void> commit(Storage& s, const ChangeStep& step) {
  if (s.closed_) return verr(K::storage_failed);
  if (s.vdoc_.writer_outdated) return verr(K::newer_writer_required);
  // A LOCK deleted or replaced under us may let a second process in: the
  // change is made in memory only, until the user takes the LOCK back.
  auto locked = s.check_lock();
  s.derived_.clear();
  if (locked) TRY(s.sync_dir());
  auto& d = s.vdoc_.doc;
  const auto v0 = d.version_vector();
  const auto f0 = d.frontiers();

  // Undoes a change that left no entry in place: the document goes back to
  // the state before it, or the vault refuses everything until reopened.
  auto rollback = [&](VaultError e) -> VaultResult<void> {
    if (s.vdoc_.doc.pending_ops() == 0 && s.vdoc_.doc.version_vector() == v0) return std::unexpected(e);
    s.closed_ = true;
    if (sealed_files::faults::hit(sealed_files::faults::Op::rollback)) return verr(K::document_invalid);
    auto back = s.vdoc_.doc.fork_at(f0);
    if (!back) return verr(K::document_invalid);
    s.vdoc_.doc = std::move(*back);
    doc::touch_roots(s.vdoc_.doc);
    s.closed_ = false;
    return std::unexpected(e);
  };

  s.vdoc_.in_change_step = true;
  auto stepped = step(s.vdoc_);
  s.vdoc_.in_change_step = false;
  if (!stepped) return rollback(stepped.error());
  d.commit();
  if (!locked) {
    if (d.version_vector() != v0) s.keep_unsaved_since(v0);
    return std::unexpected(locked.error());
  }
  if (d.version_vector() == v0 && !s.unsaved_since_) return {};
  if (s.current_seq_ == UINT64_MAX) return rollback(VaultError::of(K::input_too_large));
  const std::uint64_t seq = s.current_seq_ + 1;
  // One entry for this change and whatever earlier ones are only in memory.
  auto updates = d.export_updates(s.unsaved_since_.value_or(v0));
  auto sealed = sealed_files::seal(s.keys_, sealed_files::kind_journal, seq, updates);
  if (!sealed) return rollback(sealed.error());
  bool replaced = false;
  // Never over an entry already there: it may be another writer's acknowledged commit.
  auto written = sealed_files::write_file_atomic(s.journal_dir() / storage::entry_name(seq), *sealed, &replaced,
                                                 /*keep_existing=*/true);
  if (!replaced) return rollback(written.error());
  s.entry_written(seq, sealed->size());
  if (!written) {
    TRY(s.sync_dir_after_write(s.journal_dir()));
  }
  if (s.save_due()) (void)s.save_state();
  if (s.change_listener_ && s.vdoc_.doc.version_vector() != v0) s.change_listener_();
  return {};
}

VaultResult<void> commit_access(Storage& s, std::int64_t time_ms) {
  return commit(s, [time_ms](doc::VaultDoc& vd) -> VaultResult<void> {
    auto rec = vd.doc.root(doc::roots::access).child_map("recovery");
    if (!rec) return verr(K::document_invalid);
    if (rec->get("confirmed_at").absent() && !rec->set("confirmed_at", time_ms)) return verr(K::document_invalid);
    return {};
  });
}

}  // namespace korvane::vault::storage::journal
