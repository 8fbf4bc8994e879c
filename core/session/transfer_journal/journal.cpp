/*
 * Keeps the journal of one transfer job: an append-only file with one JSON line per record, beside
 * an index in memory that is those records applied in order. After the header, a new record passes
 * check_record, is written, and only then changes the index through index_records; load replays
 * the file through the same two functions, so writing and reading hold to the same rules. Lines
 * that must survive a crash are flushed at once, or together by sync_deferred while defer_sync_ is
 * set. A failed write or flush sets failed_, and the journal takes no line after that.
 */
#include "core/session/transfer_journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "common/clock.h"
#include "common/local_files.h"
#include "sftp/browser/local.h"
#include "sftp/browser/remote_path.h"

namespace korvane::core::session::transfer_journal {
namespace {

using sftp::browser::RemotePath;

long real_write(int fd, const void* p, unsigned long n) { return long(::write(fd, p, n)); }
int real_sync(int fd) { return ::fdatasync(fd); }
// Shared by all journals of the process; put_line and sync_deferred load the pointer at the time
// of use, so a replacement also reaches journals already open.
std::atomic<faults::Write> g_write{&real_write};
std::atomic<faults::Sync> g_sync{&real_sync};

std::unexpected<CodedError> invalid() { return fail_core(ErrorCode::invalid_input); }

bool has_nul(const Bytes& b) { return std::find(b.begin(), b.end(), std::uint8_t(0)) != b.end(); }

// Absolute, no NUL, no ".." component.
bool valid_local(const Bytes& b) {
  if (b.empty() || b[0] != '/' || has_nul(b)) return false;
  const std::string s(b.begin(), b.end());
  std::size_t pos = 0;
  // Goes component by component: "/a/../b" is refused at its third one, "/a/..b" passes because
  // the whole component must be "..".
  while (pos <= s.size()) {
    std::size_t end = s.find('/', pos);
    if (end == std::string::npos) end = s.size();
    if (s.compare(pos, end - pos, "..") == 0 && end - pos == 2) return false;
    pos = end + 1;
  }
  return true;
}

bool valid_remote(const Bytes& b) { return !b.empty() && b[0] == '/' && !has_nul(b) && b.size() <= 4096; }

Result<void> check_definition(const JournalIndex& ix, const Definition& d) {
  // Refused once the count has reached kMaxJournalItems, so an index holds at most that many
  // items.
  if (ix.count > kMaxJournalItems - 1) return invalid();
  if (ix.items.contains(d.item)) return invalid();
  if (!valid_remote(d.remote)) return invalid();
  if (d.upload_target) {
    if (ix.direction != TransferDirection::upload) return invalid();
    auto target = RemotePath::parse(text_of_bytes(*d.upload_target));
    if (!target) return invalid();
    // The temporary must be the very sibling that target and item id give, so a journal line
    // cannot name some other file. An empty one means the target is written in place.
    if (!d.temporary.empty()) {
      auto temp = RemotePath::temp_sibling(*target, d.item.bytes());
      if (!temp || temp->text() != text_of_bytes(d.temporary)) return invalid();
    }
  }
  if (!valid_local(d.local)) return invalid();
  if (ix.direction == TransferDirection::download) {
    // A download needs its partial file, and only under the name partial_path_of derives from the
    // local path.
    if (!valid_local(d.temporary)) return invalid();
    if (text_of_bytes(d.temporary) != partial_path_of(text_of_bytes(d.local))) return invalid();
  } else if (!d.upload_target) {
    // An upload without a target still has to name a valid remote temporary.
    if (d.temporary.empty() || !valid_remote(d.temporary)) return invalid();
  }
  return {};
}

}  // namespace

const IndexEntry* JournalIndex::find(const RecordId& item) const {
  auto it = items.find(item);
  return it == items.end() ? nullptr : &it->second;
}

// The folder stays and only the last component is renamed: "/d/a.txt" gives "/d/" followed by
// partial_name("a.txt").
std::string partial_path_of(std::string_view local) {
  auto slash = local.rfind('/');
  if (slash == std::string_view::npos) return std::string(local) + std::string(sftp::browser::kPartSuffix);
  std::string out(local.substr(0, slash + 1));
  out += sftp::browser::local::partial_name(local.substr(slash + 1));
  return out;
}

// Only reads the index, so a refused record leaves nothing behind. The answer depends on the
// records applied before, hence each one must be indexed before the next is checked.
Result<void> check_record(const JournalIndex& ix, const Record& r) {
  return std::visit(
      [&](const auto& v) -> Result<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Header>) {
          // A header is valid only as the first line; create writes it and load reads it without
          // coming through here.
          return invalid();
        } else if constexpr (std::is_same_v<T, Definition>) {
          return check_definition(ix, v);
        } else if constexpr (std::is_same_v<T, ReplacePartial>) {
          auto e = ix.find(v.item);
          if (!e || ix.direction != TransferDirection::download) return invalid();
          // A folder download defines its files before it begins them: a
          // queued one gets its first partial file this way.
          if (!e->definition.partial_identity && e->state != JobState::queued) return invalid();
          if (e->state == JobState::conflict || is_end_state(e->state)) return invalid();
          return {};
        } else if constexpr (std::is_same_v<T, Source>) {
          if (!ix.find(v.item) || v.offset > v.size) return invalid();
          return {};
        } else {
          auto e = ix.find(v.item);
          if (!e) return invalid();
          // With a size of 100, progress at 40 may be running but not done or finalizing, which
          // need exactly 100. While the size is unknown the offset is not checked.
          if (e->definition.size) {
            if (v.offset > *e->definition.size) return invalid();
            if ((v.state == JobState::done || v.state == JobState::finalizing) && v.offset != *e->definition.size)
              return invalid();
          }
          return {};
        }
      },
      r);
}

// Expects a record check_record has accepted: the lookups by operator[] would otherwise add an
// empty entry for an unknown item, one that count does not include.
void index_records(JournalIndex& ix, const Record& r) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Definition>) {
          auto& e = ix.items[v.item] = IndexEntry{v, std::nullopt, 0, JobState::queued};
          e.ahead = !v.partial_identity;
          ++ix.count;
        } else if constexpr (std::is_same_v<T, ReplacePartial>) {
          auto& e = ix.items[v.item];
          e.definition.partial_identity = v.identity;
          // The bytes counted so far belonged to the partial file being replaced. The state stays
          // as it was.
          e.offset = 0;
          e.ts = v.ts;
        } else if constexpr (std::is_same_v<T, Source>) {
          auto& e = ix.items[v.item];
          e.finalized = false;
          e.definition.size = v.size;
          e.definition.mtime = v.mtime;
          e.state = JobState::running;
          e.ts = v.ts;
          e.offset = v.offset;
        } else if constexpr (std::is_same_v<T, Progress>) {
          // Finalizing and then waiting leaves finalized set, so it still shows after a lost
          // connection; running or done clears it.
          auto& e = ix.items[v.item];
          // Waiting keeps what the commit left; writing again does not.
          if (v.state == JobState::finalizing) e.finalized = true;
          else if (v.state != JobState::waiting_for_connection) e.finalized = false;
          e.state = v.state;
          e.ts = v.ts;
          e.offset = v.offset;
        }
      },
      r);
}

// Widens the folder until it holds the file too. With "/a/b" held, "/a/c/y" moves it up to "/a";
// the added slash keeps "/a/bc" from counting as inside "/a/b". The climb ends at "/" at the
// latest.
void hold_in_folder(std::optional<std::string>& folder, std::string_view file) {
  auto parent_of = [](std::string_view p) {
    const auto cut = p.rfind('/');
    return cut == 0 || cut == std::string_view::npos ? std::string("/") : std::string(p.substr(0, cut));
  };
  const std::string own = parent_of(file);
  if (!folder) {
    folder = own;
    return;
  }
  while (*folder != "/" && !(own == *folder || own.starts_with(*folder + "/"))) folder = parent_of(*folder);
}

// The entry a transfer may resume from, or null. Job, direction and peer must all agree, and an
// entry without a peer binding never matches. The pointer leads into the index.
const IndexEntry* match_job(const JournalIndex& ix, const RecordId& job, const RecordId& item, const PeerBinding& peer,
                            TransferDirection direction) {
  if (ix.job != job || ix.direction != direction) return nullptr;
  auto e = ix.find(item);
  if (!e || !e->definition.peer_binding || *e->definition.peer_binding != peer) return nullptr;
  const bool data = direction == TransferDirection::download ? e->definition.partial_identity.has_value()
                                                             : e->definition.upload_target.has_value();
  if (!data) return nullptr;
  // Running, finalizing and retrying do not match here; load has turned them into
  // waiting_for_connection by the time a journal is taken up again.
  switch (e->state) {
    case JobState::queued:
    case JobState::preflight:
    case JobState::waiting_for_connection:
    case JobState::paused: return e;
    default: return nullptr;
  }
}

// ---- the file ----

std::filesystem::path Journal::path() const { return base_ / "transfers" / (index_.job.to_string() + ".jsonl"); }

Result<void> Journal::write_line(const Record& r) { return put_line(r, true); }

Result<void> Journal::put_line(const Record& r, bool owed) {
  // A failed write may have left half a line at the end, and another line appended to it would
  // make both unreadable.
  if (failed_) return fail_core(ErrorCode::local_io);
  std::string line;
  line.reserve(128);
  line = to_json(r);
  // Leaves room for the newline: the whole line is then at most kMaxJournalLine, the longest load
  // accepts. Nothing is written yet, so the journal stays usable.
  if (line.size() >= kMaxJournalLine) return invalid();
  line.push_back('\n');
  const char* p = line.data();
  std::size_t n = line.size();
  auto write = g_write.load();
  while (n) {
    long w = write(fd_.get(), p, n);
    if (w < 0 && errno == EINTR) continue;
    // A short write goes round again with the rest; zero counts as a failure, since repeating it
    // might never end.
    if (w <= 0) {
      failed_ = true;
      return fail_core(ErrorCode::local_io);
    }
    p += w;
    n -= std::size_t(w);
  }
  // Not owed: the next flush of an owed line carries it too.
  if (!owed) return {};
  // Success here means written, not durable: whoever set defer_sync_ owes the flush.
  if (defer_sync_) {
    unsynced_ = true;
    return {};
  }
  if (g_sync.load()(fd_.get()) < 0) {
    failed_ = true;
    return fail_core(ErrorCode::local_io);
  }
  unsynced_ = false;
  return {};
}

// Ends the deferral whatever happens, and flushes only if an owed line is waiting. With none
// waiting it still reports an earlier failure.
Result<void> Journal::sync_deferred() {
  defer_sync_ = false;
  if (!std::exchange(unsynced_, false)) return failed_ ? fail_core(ErrorCode::local_io) : Result<void>{};
  if (g_sync.load()(fd_.get()) < 0) {
    failed_ = true;
    return fail_core(ErrorCode::local_io);
  }
  return {};
}

// The index changes last, so after a failed write it does not claim a record the file lacks.
Result<void> Journal::record(const Record& r) {
  TRY(check_record(index_, r));
  TRY(write_line(r));
  index_records(index_, r);
  return {};
}

// The index can run ahead of the disk here: a crash may lose the line, and load then shows the
// item as the surviving lines left it.
Result<void> Journal::record_unflushed(const Record& r) {
  TRY(check_record(index_, r));
  TRY(put_line(r, false));
  index_records(index_, r);
  return {};
}

// Keeps the offset, so check_record refuses done for an item of known size that is not complete.
// An unknown item is no error and writes nothing.
Result<void> Journal::set_state(const RecordId& item, JobState state) {
  auto e = index_.find(item);
  if (!e) return {};
  return record(Progress{item, e->offset, state, clock::now_unix_ms()});
}

// A new item gets a definition and a source. A known one must have the same target and a fitting
// temporary, and gets only a source, which starts it again at offset 0.
Result<void> Journal::register_upload(const RecordId& item, const Bytes& remote, const Bytes& local,
                                      const std::optional<Bytes>& temporary, const Bytes& upload_target,
                                      const PeerBinding& peer, ConflictChoice choice, std::uint64_t size,
                                      std::optional<std::int64_t> mtime_ms) {
  const Bytes temp = temporary.value_or(Bytes{});
  if (auto e = index_.find(item)) {
    // An item defined ahead with the temporary a staged write would use may
    // still be written in place (no temporary).
    if (!e->definition.upload_target || *e->definition.upload_target != upload_target ||
        (e->definition.temporary != temp && !temp.empty()))
      return fail_core(ErrorCode::transfer_failed);
    if (holds_source(item, upload_target, temporary, size, mtime_ms)) return {};  // defined ahead with it
  } else {
    Definition d;
    d.item = item;
    d.remote = remote;
    d.local = local;
    d.temporary = temp;
    d.upload_target = upload_target;
    d.peer_binding = peer;
    d.choice = choice;
    // The definition and its source become durable together: nothing is
    // sent before both are, so a resume never sees one without the other.
    const bool outer = std::exchange(defer_sync_, true);
    auto defined = record(d);
    auto sourced = defined ? record(Source{item, size, mtime_ms, 0, clock::now_unix_ms()}) : Result<void>{};
    // The caller was already deferring and flushes later through its own sync_deferred.
    if (outer) return defined ? sourced : defined;
    // Runs even when a record failed, because it also switches the deferral off again; the first
    // failure is the one returned.
    auto synced = sync_deferred();
    if (!defined) return defined;
    if (!sourced) return sourced;
    return synced;
  }
  return record(Source{item, size, mtime_ms, 0, clock::now_unix_ms()});
}

// Whether a new source record would change nothing: running at offset 0, not finalized, with the
// same target, size and time. An absent or empty temporary is not compared.
bool Journal::holds_source(const RecordId& item, const Bytes& upload_target, const std::optional<Bytes>& temporary,
                           std::uint64_t size, std::optional<std::int64_t> mtime_ms) const {
  auto e = index_.find(item);
  if (!e || e->state != JobState::running || e->offset != 0 || e->finalized) return false;
  const auto& d = e->definition;
  if (!d.upload_target || *d.upload_target != upload_target) return false;
  if (temporary && !temporary->empty() && d.temporary != *temporary) return false;
  return d.size == size && d.mtime == mtime_ms;
}

// True once the file is removed, false while an item is still open. A journal without items counts
// as final, and a file already missing is no error.
Result<bool> Journal::collect_if_final() {
  // A failed item has nothing left to go on from (its temporary or partial
  // file went with the failure): the row that failed says so, no later run
  // offers it again.
  for (const auto& [id, e] : index_.items)
    if (!is_finished(e.state) && e.state != JobState::failed) return false;
  // The removal needs no flush of its own: a journal that comes back after
  // a crash holds only finished items, and the scan at start collects it.
  std::error_code ec;
  std::filesystem::remove(path(), ec);
  if (ec) return fail_core(ErrorCode::local_io);
  return true;
}

Result<Journal> Journal::create(const std::filesystem::path& base, const RecordId& host, TransferDirection direction) {
  Journal j;
  j.base_ = base;
  const RecordId job = RecordId::make();
  j.fd_ = TRY(korvane::transfer_journal::open_file(base, job, true));
  Header h{kJournalVersion, job, host, direction};
  // Nothing can be resumed before the first record: the header becomes
  // durable with it (a crash before leaves an empty file the scan removes).
  j.defer_sync_ = true;
  auto head = j.write_line(h);
  // unsynced_ stays set, so sync_deferred flushes the header even if no record follows.
  j.defer_sync_ = false;
  TRY(head);
  j.index_.job = job;
  j.index_.host = host;
  j.index_.direction = direction;
  return j;
}

// Rebuilds the index from the file and leaves the journal ready to append. A complete line that is
// unreadable or breaks a rule refuses the whole journal; only an incomplete last line is forgiven.
Result<Journal> Journal::load(const std::filesystem::path& base, const RecordId& job) {
  Journal j;
  j.base_ = base;
  j.fd_ = TRY(korvane::transfer_journal::open_file(base, job, false));
  const int f = j.fd_.get();
  char buf[8192];
  std::string line;
  std::uint64_t pos = 0, good_end = 0;
  bool header = false;
  for (;;) {
    ssize_t n = ::read(f, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_core(ErrorCode::local_io);
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      line.push_back(buf[i]);
      ++pos;
      if (line.size() > kMaxJournalLine) return invalid();
      if (buf[i] != '\n') continue;
      auto rec = parse_line(line);
      if (!rec) return invalid();
      if (!header) {
        auto* h = std::get_if<Header>(&*rec);
        // The header must name the job the file was opened for, so a file under another job's name
        // is not taken up.
        if (!h || h->version != kJournalVersion || h->job != job) return invalid();
        j.index_.job = h->job;
        j.index_.host = h->host;
        j.index_.direction = h->direction;
        header = true;
      } else {
        TRY(check_record(j.index_, *rec));
        index_records(j.index_, *rec);
      }
      // The end of the last complete line. After lines of 100 and 80 bytes and a torn one of 30,
      // it is 180 and the file is cut there from 210.
      good_end = pos;
      line.clear();
    }
  }
  // Also the answer for an empty file or a torn header, before anything is cut.
  if (!header) return invalid();
  // Work that was under way stopped with the process that wrote it. Only the index changes; the
  // offset and finalized stay for the resume.
  for (auto& [id, e] : j.index_.items)
    if (e.state == JobState::running || e.state == JobState::finalizing || e.state == JobState::retrying)
      e.state = JobState::waiting_for_connection;
  if (!line.empty()) {
    // A torn last line: cut it, so the next record follows a complete one.
    if (::ftruncate(f, off_t(good_end)) < 0 || ::fdatasync(f) < 0) return fail_core(ErrorCode::local_io);
  }
  // Reading left the position behind the torn tail; a write from there would leave a gap of zero
  // bytes after the cut.
  if (::lseek(f, off_t(good_end), SEEK_SET) < 0) return fail_core(ErrorCode::local_io);
  return j;
}

// Null puts the real call back.
void faults::set_write(Write fn) { g_write = fn ? fn : &real_write; }
void faults::set_sync(Sync fn) { g_sync = fn ? fn : &real_sync; }

}  // namespace korvane::core::session::transfer_journal
