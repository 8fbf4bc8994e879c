// Every change reaches the disk as one sealed journal entry.
#include "vault/sealed_files/sealed.h"
#include "vault/storage/storage.h"

namespace korvane::vault::journal {
using K = VaultError::Kind;

VaultResult<void> commit(Storage& s, const ChangeStep& step) {
  if (s.closed) return verr(K::storage_failed);
  if (s.vdoc.writer_outdated) return verr(K::newer_writer_required);
  // A LOCK deleted or replaced under us may let a second process in.
  TRY(storage::check_lock(s.dir, s.lock));
  s.drop_derived();
  if (auto r = s.sync_dir(); !r) return r;
  auto& d = s.vdoc.doc;
  const auto v0 = d.version_vector();
  const auto f0 = d.frontiers();

  // Undoes a change that left no entry in place: the document goes back to
  // the state before it, or the vault refuses everything until reopened.
  auto rollback = [&](VaultError e) -> VaultResult<void> {
    if (s.vdoc.doc.pending_ops() == 0 && s.vdoc.doc.version_vector() == v0) return std::unexpected(e);
    s.closed = true;
    auto back = s.vdoc.doc.fork_at(f0);
    if (!back) return verr(K::document_invalid);
    s.vdoc.doc = std::move(*back);
    doc::touch_roots(s.vdoc.doc);
    s.closed = false;
    return std::unexpected(e);
  };

  s.vdoc.in_change_step = true;
  auto stepped = step(s.vdoc);
  s.vdoc.in_change_step = false;
  if (!stepped) return rollback(stepped.error());
  d.commit();
  if (d.version_vector() == v0) return {};
  if (s.current_seq == UINT64_MAX) return rollback(VaultError::of(K::input_too_large));
  const std::uint64_t seq = s.current_seq + 1;
  auto updates = d.export_updates(v0);
  auto sealed = storage::seal(s.keys, storage::kind_journal, seq, updates);
  if (!sealed) return rollback(sealed.error());
  bool replaced = false;
  // Never over an entry already there: it may be another writer's acknowledged commit.
  auto written =
      storage::write_file_atomic(s.journal_dir() / storage::entry_name(seq), *sealed, &replaced, /*keep_existing=*/true);
  if (!replaced) return rollback(written.error());
  s.current_seq = seq;
  s.bytes_since_save += sealed->size();
  if (!written) {
    s.pending_dir = s.journal_dir();
    if (auto r = s.sync_dir(); !r) return r;
  }
  if (seq - s.saved_seq > 31 || s.bytes_since_save > 1048575) (void)s.save_state();
  if (s.change_listener && s.vdoc.doc.version_vector() != v0) s.change_listener();
  return {};
}

VaultResult<void> commit_access(Storage& s, std::int64_t time_ms) {
  return commit(s, [time_ms](VaultDoc& vd) -> VaultResult<void> {
    auto rec = vd.doc.root(doc::roots::access).child_map("recovery");
    if (!rec) return verr(K::document_invalid);
    if (rec->get("confirmed_at").absent() && !rec->set("confirmed_at", time_ms)) return verr(K::document_invalid);
    return {};
  });
}

}  // namespace korvane::vault::journal
