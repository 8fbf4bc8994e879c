/*
 * Walks the transfers folder, loads each journal whose file name fits, and returns the indexes
 * that still hold unfinished items. Finished items are folded into per-job totals and folders
 * before they are dropped, so the order of those two steps matters.
 */
#include "core/session/transfer_journal/scan.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/local_files.h"
#include "common/log.h"

namespace korvane::core::session::transfer_journal {

ScanResult scan_journals(const std::filesystem::path& base) {
  ScanResult out;
  const auto dir = base / "transfers";
  struct stat st {};
  if (::lstat(dir.c_str(), &st) < 0) {
    if (errno != ENOENT) out.unreadable = 1;
    return out;
  }
  // lstat does not follow links, so a symlink at this place is refused too. Any group or other
  // permission bit also refuses the folder: 0700 passes, 0750 does not.
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 0077)) {
    out.unreadable = 1;
    return out;
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) {
    out.unreadable = 1;
    return out;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      ++out.unreadable;
      break;
    }
    const std::string name = it->path().filename().string();
    // 36 characters of identifier plus the 6 of ".jsonl" make 42; other names are passed over
    // without being counted.
    if (name.size() != 42 || name.substr(36) != ".jsonl") continue;
    auto id = RecordId::parse(name.substr(0, 36));
    if (!id) continue;
    // Nothing is deleted here: a journal cut short or damaged stays as it is
    // for a look by hand, a finished one for its job to collect.
    auto j = Journal::load(base, *id);
    if (!j) {
      if (j.error().code != ErrorCode::already_exists) ++out.unreadable;  // locked: a running job
      continue;
    }
    JournalIndex index = j->index();
    for (const auto& [id, e] : index.items)
      if (is_finished(e.state)) {
        // An unknown size falls back to the offset reached. A done item of 100 bytes and a skipped
        // one of 50 at offset 0 give finished_size 150 and finished_done 100.
        index.finished_size += e.definition.size.value_or(e.offset);
        if (e.state == JobState::done) index.finished_done += e.offset;
        hold_in_folder(index.finished_local, text_of_bytes(e.definition.local));
        hold_in_folder(index.finished_remote, text_of_bytes(e.definition.remote));
      }
    std::erase_if(index.items, [](const auto& kv) { return is_finished(kv.second.state); });
    if (index.items.empty()) continue;
    index.count = index.items.size();
    out.jobs.push_back(std::move(index));
  }
  std::sort(out.jobs.begin(), out.jobs.end(), [](const auto& a, const auto& b) { return a.job < b.job; });
  if (out.unreadable)
    log::logger("korvane_core::transfers")->warn("{} transfer journal(s) could not be read", out.unreadable);
  return out;
}

}  // namespace korvane::core::session::transfer_journal
