#include "vault/merge/journal_merge.h"

#include "vault/sealed_files/sealed.h"

namespace korvane::vault::merge {
using K = VaultError::Kind;

VaultResult<void> save_after_merge(storage::Storage& s, const crdt::VersionVector& before, bool* in_place) {
  bool placed = false;
  if (in_place) *in_place = false;
  if (s.current_seq() == UINT64_MAX) return verr(K::input_too_large);
  // As a commit: not without our LOCK (the merge stays in memory), never over
  // an entry already there.
  if (auto locked = s.check_lock(); !locked) {
    s.keep_unsaved_since(before);
    return locked;
  }
  const std::uint64_t seq = s.current_seq() + 1;
  auto updates = s.vdoc().doc.export_updates(s.unsaved_since().value_or(before));
  auto sealed = TRY(sealed_files::seal(s.keys(), sealed_files::kind_journal, seq, updates));
  auto written = sealed_files::write_file_atomic(s.journal_dir() / storage::entry_name(seq), sealed, &placed,
                                                 /*keep_existing=*/true);
  if (in_place) *in_place = placed;
  if (placed) s.entry_written(seq, sealed.size());
  if (!written) {
    if (!placed) return written;
    TRY(s.sync_dir_after_write(s.journal_dir()));
  }
  if (s.save_due()) (void)s.save_state();
  return {};
}

}  // namespace korvane::vault::merge
