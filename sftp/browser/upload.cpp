// The upload of one file and its write pipeline.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/event.h"
#include "common/async/runtime.h"
#include "common/clock.h"
#include "common/record_id.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/local.h"
#include "sftp/browser/ops.h"
#include "sftp/browser/read.h"
#include "sftp/browser/upload_finish.h"
#include "sftp/browser/wiped.h"
#include "sftp/browser/write.h"

namespace korvane::sftp::browser::write {
namespace {
using K = BrowserError::Kind;
using Clock = std::chrono::steady_clock;
// A server that names its limits is sent writes of 128 KiB within them; one
// that does not, what every server must take. Not the 255 KiB OpenSSH's
// server would take: the same bytes in flight in requests half that size kept
// it fed better (a 1 GiB upload over loopback took less time at the same
// server CPU), and a request and a reply per 128 KiB cost either side little.
constexpr std::uint64_t kMaxWrite = 32768;
constexpr std::uint64_t kMaxLimitedWrite = 128 * 1024;
constexpr std::uint64_t kWriteOverhead = 25;  // length, type, id, handle length, offset, data length
// A block holds some 8 ms of a fast upload: the reads run on the pool, whose
// threads a loaded machine runs late, and a quarter of a MiB ahead (1 ms)
// left the writes waiting on them.
constexpr std::size_t kReadAhead = 2 * 1024 * 1024;

bool same_source(const struct stat& st, std::uint64_t size, const SourceTime& t) {
  return S_ISREG(st.st_mode) && std::uint64_t(st.st_size) == size && st.st_mtim.tv_nsec >= 0 &&
         st.st_mtim.tv_nsec < 1000000000 && std::int64_t(st.st_mtim.tv_sec) == t.sec &&
         std::uint32_t(st.st_mtim.tv_nsec) == t.nsec;
}

}  // namespace

BrowserResult<std::uint64_t> chunk_len(const Browser& b, std::size_t handle_size) {
  const std::uint64_t overhead = handle_size + kWriteOverhead;
  const bool limited = b.limits && b.limits->max_write_length;
  std::uint64_t packet = limited ? kMaxLimitedWrite : kMaxWrite;
  if (b.limits && b.limits->max_packet_length) packet = std::min(*b.limits->max_packet_length, packet);
  std::uint64_t len = packet > overhead ? packet - overhead : 0;
  if (b.limits && b.limits->max_write_length) len = std::min(len, *b.limits->max_write_length);
  if (len == 0) return fail(K::protocol);
  return len;
}

namespace {

// The local source read ahead in large blocks on the blocking pool, handed
// out in write-sized pieces; never reads past the expected size except for
// the one-byte check at the end. When the rest fits in one block the check's
// byte is asked for with it: a short read there is the end of the file, and
// the check needs no read of its own. While one block goes out the next one
// is read, so the writes never wait on the disk. The spent block is the next
// read's room: two blocks serve the whole file. A file read whole in one block is looked at right after that
// read, in the same trip: what was sent is then one state of the source, and
// the look at the end needs no trip of its own.
class SourceReader {
public:
  SourceReader(int fd, std::uint64_t at, std::uint64_t size, SourceTime time)
      : fd_(fd), pos_(at), size_(size), time_(time), whole_(at == 0) {}
  void reset(int fd, std::uint64_t at) {
    fd_ = fd;
    pos_ = at;
    ahead_.reset();  // read from the old descriptor: its bytes are not wanted
    buf_.wipe();
    taken_ = 0;
    at_end_ = false;
    whole_ = false;
    unchanged_ = false;
  }
  // Read whole in one block, and unchanged right after.
  bool checked_whole() const { return unchanged_; }
  // The end seen at the last fill is not trusted: the next call reads again.
  void forget_end() { at_end_ = false; }
  // Starts reading the first block now, while the remote file is made.
  void prefetch() {
    if (!ahead_ && taken_ == buf_.size() && !at_end_) ahead_ = read_ahead(pos_, {}, kReadAhead);
  }
  // Up to `n` bytes: empty at the end of the file, none on a read error. The
  // blocks after the first hold whole pieces of `n`, so a piece is cut short
  // only at the first block's end.
  asio::awaitable<std::optional<ByteView>> next(std::size_t n) {
    if (taken_ == buf_.size() && at_end_) co_return ByteView();
    if (taken_ == buf_.size()) {
      auto block = std::exchange(ahead_, nullptr);
      if (!block) block = read_ahead(pos_, {}, n);
      if (!block || !co_await block->done->wait() || !block->bytes) co_return std::nullopt;
      WipedBytes spent = std::exchange(buf_, std::move(*block->bytes));
      taken_ = 0;
      at_end_ = buf_.size() < block->want;
      unchanged_ = whole_ && at_end_ && block->unchanged;
      whole_ = false;
      pos_ += buf_.size();
      if (!at_end_ && pos_ < size_) ahead_ = read_ahead(pos_, std::move(spent), n);
    }
    const std::size_t k = std::min(n, buf_.size() - taken_);
    ByteView out(buf_.get().data() + taken_, k);
    taken_ += k;
    co_return out;
  }

private:
  struct Block {
    std::size_t want = 0;
    std::optional<WipedBytes> bytes;  // none: the read failed
    bool unchanged = false;           // the first block came back short, the source as measured
    std::shared_ptr<async::Event> done = async::Event::make();
  };
  // Starts reading the block at `at` on the pool, from a descriptor of its
  // own (the source may be closed before it lands); none without a pool. The
  // block is about kReadAhead, a whole number of `piece`s.
  std::shared_ptr<Block> read_ahead(std::uint64_t at, WipedBytes spent, std::size_t piece) {
    auto rt = async::core_runtime();
    if (!rt) return nullptr;
    UniqueFd own(::fcntl(fd_, F_DUPFD_CLOEXEC, 3));
    if (!own) return nullptr;
    const std::uint64_t rest = size_ > at ? size_ - at : 0;
    auto block = std::make_shared<Block>();
    const std::size_t whole = piece == 0 ? kReadAhead : std::max<std::size_t>(1, kReadAhead / piece) * piece;
    block->want = std::size_t(rest < whole ? rest + 1 : whole);
    const bool look = whole_ && at == 0;
    asio::post((*rt)->pool_executor(), [block, fd = std::move(own), at, spent = std::move(spent), look,
                                        size = size_, time = time_]() mutable {
      try {
        if (auto b = local::read_at(fd.get(), at, block->want, std::move(spent))) {
          struct stat st {};
          block->unchanged = look && b->get().size() < block->want && ::fstat(fd.get(), &st) == 0 &&
                             same_source(st, size, time);
          block->bytes = std::move(*b);
        }
      } catch (...) {
      }
      block->done->set();
    });
    return block;
  }

  int fd_;
  std::uint64_t pos_, size_;
  SourceTime time_;
  bool whole_;              // the next fill is the first, from the start
  bool unchanged_ = false;  // see checked_whole()
  WipedBytes buf_;
  std::size_t taken_ = 0;
  bool at_end_ = false;  // the last fill came back short
  std::shared_ptr<Block> ahead_;  // the next block, on its way
};

asio::awaitable<BrowserResult<void>> record(UploadRecorder* rec, UploadEvent::Kind kind, std::uint64_t offset) {
  if (!rec) co_return BrowserResult<void>{};
  UploadEvent e;
  e.kind = kind;
  e.offset = offset;
  co_return co_await rec->record(e);
}

// The chunked write pipeline: the source's bytes into the open remote file
// (checkpoints, pause and resume, the source re-checked at the end), with a
// reader already started (or none), and, with
// `unanswered`, the writes still in flight at the end handed back instead of
// waited for: the caller reads their answers after the requests that follow.
asio::awaitable<BrowserResult<void>> write_data(const Browser& b, std::string handle, bool staged,
                                                UploadRequest& req, std::uint64_t start, SourceReader* ready,
                                                std::vector<proto::Client::Pending>* unanswered) {
  using namespace asio::experimental::awaitable_operators;
  auto len = chunk_len(b, handle.size());
  const std::uint64_t chunk = CO_VALUE(len);
  const std::size_t depth = transfer_depth(b, chunk, kWriteBytesInFlight);
  auto session = b.session;
  // Writes in flight with the offset each ends at, answered oldest first. A
  // checkpoint is recorded once the write that ends at it is answered, and
  // its record is written while the later writes keep the pipeline full;
  // only the end and a pause drain it.
  struct Sent {
    proto::Client::Pending pending;
    std::uint64_t end;
  };
  std::deque<Sent> inflight;
  std::optional<std::uint64_t> cp_due;       // due, its last write still unanswered
  std::optional<std::uint64_t> cp_answered;  // answered, not yet recorded
  std::uint64_t offset = start, cp_offset = start;
  auto cp_time = Clock::now();
  UniqueFd reopened;
  SourceReader own(req.source.get(), start, req.size, req.source_mtime);
  SourceReader& reader = ready ? *ready : own;
  auto answer_oldest = [&]() -> asio::awaitable<BrowserResult<void>> {
    Sent w = std::move(inflight.front());
    inflight.pop_front();
    auto r = co_await w.pending.reply();
    if (!r) co_return std::unexpected(from_client(r.error()));
    auto ok = proto::Client::status_of(*r);
    if (!ok) co_return std::unexpected(from_client(ok.error()));
    if (cp_due && w.end == *cp_due) {
      cp_due.reset();
      cp_answered = w.end;
    }
    co_return BrowserResult<void>{};
  };
  auto drain_all = [&]() -> asio::awaitable<BrowserResult<void>> {
    while (!inflight.empty())
      if (auto ok = co_await answer_oldest(); !ok) co_return ok;
    co_return BrowserResult<void>{};
  };
  // What ended a stretch of writes.
  enum class Stop : std::uint8_t { checkpoint, end, pause };
  // Writes until a checkpoint's write is answered, the last byte is
  // answered, or a pause is asked for.
  auto stretch = [&]() -> asio::awaitable<BrowserResult<Stop>> {
    for (;;) {
      if (cp_answered) co_return Stop::checkpoint;
      if (offset == req.size) {
        if (unanswered) co_return Stop::end;
        auto drained = co_await drain_all();
        CO_VALUE(drained);
        co_return Stop::end;
      }
      if (req.pause && req.pause->paused()) co_return Stop::pause;
      const std::uint64_t want = std::min(chunk, req.size - offset);
      auto piece = co_await reader.next(std::size_t(want));
      if (!piece) co_return fail(K::io);
      if (piece->empty()) co_return fail(K::source_changed);
      auto sent = co_await session->send_write(handle, offset, *piece);
      if (!sent) co_return std::unexpected(from_client(sent.error()));
      offset += piece->size();
      inflight.push_back(Sent{std::move(*sent), offset});
      // Due before the next whole write would carry the span past its
      // bound: checkpoints stay at most kCheckpointBytes apart without
      // cutting a write short.
      const bool due = offset - cp_offset + chunk > kCheckpointBytes || offset == req.size ||
                       Clock::now() - cp_time >= std::chrono::seconds(2);
      if (due) {
        // One checkpoint waits at a time; its write is still in flight until
        // answered, so the loop ends.
        while (cp_due) {
          auto ok = co_await answer_oldest();
          CO_VALUE(ok);
        }
        cp_offset = offset;
        cp_time = Clock::now();
        cp_due = offset;
      }
      if (inflight.size() >= depth) {
        auto ok = co_await answer_oldest();
        CO_VALUE(ok);
      }
    }
  };
  // The answered checkpoint's record, written on its own (nothing left to overlap).
  auto record_answered = [&]() -> asio::awaitable<BrowserResult<void>> {
    if (!cp_answered) co_return BrowserResult<void>{};
    const std::uint64_t at = *std::exchange(cp_answered, std::nullopt);
    co_return co_await record(req.recorder, UploadEvent::Kind::Checkpoint, at);
  };

  for (;;) {
    BrowserResult<Stop> stop = Stop::end;
    if (cp_answered && req.recorder) {
      // The record goes to the journal while the next stretch is written.
      const std::uint64_t at = *std::exchange(cp_answered, std::nullopt);
      auto [rec, wrote] = co_await (record(req.recorder, UploadEvent::Kind::Checkpoint, at) && stretch());
      CO_VALUE(rec);
      stop = std::move(wrote);
    } else {
      cp_answered.reset();  // nobody to tell
      stop = co_await stretch();
    }
    const Stop reached = CO_VALUE(stop);
    if (reached == Stop::checkpoint) continue;
    if (reached == Stop::end) {
      if (auto rec = co_await record_answered(); !rec) co_return rec;
      // Without the look at the source below, a file grown since its last
      // fill is found only by reading on.
      if (!req.recheck_source) reader.forget_end();
      auto probe = co_await reader.next(1);
      if (!probe) co_return fail(K::io);
      if (!probe->empty()) co_return fail(K::source_changed);
      break;
    }
    // A pause: everything sent is answered and recorded first.
    auto drained = co_await drain_all();
    CO_VALUE(drained);
    if (auto rec = co_await record_answered(); !rec) co_return rec;
    auto rec = co_await record(req.recorder, UploadEvent::Kind::Paused, offset);
    CO_VALUE(rec);
    for (auto seen = req.pause->cell().get();;) {
      if (!seen.value) break;
      if (req.pause->closed()) co_return fail(K::io);
      seen = co_await req.pause->cell().changed(seen.version);
    }
    // Resume: the source must be the file measured at the start.
    auto reopen = [path = req.source_path, size = req.size, t = req.source_mtime]() -> BrowserResult<UniqueFd> {
      struct stat st {};
      if (::stat(path.c_str(), &st) < 0 || !same_source(st, size, t)) return fail(K::source_changed);
      UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return fail(K::io);
      if (::fstat(fd.get(), &st) < 0) return fail(K::io);
      if (!same_source(st, size, t)) return fail(K::source_changed);
      return fd;
    };
    auto fd = co_await on_pool(std::move(reopen));
    if (!fd) co_return fail(K::io);
    reopened = CO_VALUE(*fd);
    std::uint64_t at = 0;
    if (staged) {
      auto st = co_await session->fstat(handle);
      if (!st) co_return std::unexpected(from_client(st.error()));
      if (!st->size) co_return fail(K::protocol);
      auto tail = co_await read::verify_tail(b, handle, reopened.get(), std::min(offset, *st->size));
      at = CO_VALUE(tail);
      if (at == 0) {
        Attrs cut;
        cut.size = 0;
        auto r = co_await session->fsetstat(handle, cut);
        if (!r) co_return std::unexpected(from_client(r.error()));
      }
    }
    reader.reset(reopened.get(), at);
    offset = cp_offset = at;
    cp_time = Clock::now();
    auto resumed = co_await record(req.recorder, UploadEvent::Kind::Resumed, at);
    CO_VALUE(resumed);
  }
  if (req.recheck_source && !reader.checked_whole()) {
    auto look = [path = req.source_path, size = req.size, t = req.source_mtime] {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 && std::uint64_t(st.st_size) == size &&
             std::int64_t(st.st_mtim.tv_sec) == t.sec && std::uint32_t(st.st_mtim.tv_nsec) == t.nsec;
    };
    auto same = co_await on_pool(std::move(look));
    if (!same || !*same) co_return fail(K::source_changed);
  }
  if (unanswered)
    for (auto& w : inflight) unanswered->push_back(std::move(w.pending));
  co_return BrowserResult<void>{};
}

}  // namespace

namespace {

// A failure after the open: the file is discarded first; its own failure wins.
asio::awaitable<BrowserError> discarded(RemoteFile& f, BrowserError e) {
  auto d = co_await discard(f);
  co_return d ? e : d.error();
}

// 18's rename; a target that appeared meanwhile leaves the temporary removed
// while it is still the file written.
asio::awaitable<BrowserResult<void>> publish(const Browser& b, const RemotePath& temp, const RemotePath& target,
                                             bool replace, const Attrs& written) {
  auto moved = co_await b.rename(temp, target, replace);
  if (moved) co_return moved;
  if (moved.error().kind == K::already_exists) {
    auto rm = co_await remove_if_unchanged(b.session, temp, written);
    CO_VALUE(rm);
  }
  co_return moved;
}

}  // namespace

asio::awaitable<BrowserResult<RemotePath>> upload_file(std::shared_ptr<Browser> b, RemotePath target,
                                                       UploadRequest req) {
  using namespace asio::experimental::awaitable_operators;
  const RemotePath caller = target;
  auto s = b->session;
  // The source's first block is read while the server is asked.
  std::optional<SourceReader> early;
  if (!req.resume_offset) {
    early.emplace(req.source.get(), 0, req.size, req.source_mtime);
    early->prefetch();
  }
  // 1-4: what is at the target; the free space of step 5 is asked for at
  // the same time (it does not depend on the answer).
  std::optional<Attrs> target_attrs;
  std::optional<BrowserResult<std::optional<std::uint64_t>>> space;
  std::optional<proto::ClientResult<RemoteFile>> made_early;
  if (auto p = std::exchange(req.prepared, nullptr)) {
    if (p->target && !req.overwrite) {
      co_await drop_prepared(p);
      co_return fail(K::already_exists);
    }
    target_attrs = std::move(p->target);
    space = std::move(p->space);
    if (p->temporary) made_early.emplace(std::move(*p->temporary));
  } else if (!req.known_absent) {
    auto look = s->lstat(target.text());
    auto st = proto::ClientResult<Attrs>(Attrs{});
    auto parent = target.parent();
    if (!req.skip_space_check && parent) {
      auto avail = available_space(*b, *parent);
      auto both = co_await (std::move(look) && std::move(avail));
      st = std::move(std::get<0>(both));
      space = std::move(std::get<1>(both));
    } else {
      st = co_await std::move(look);
    }
    if (st) {
      if (!req.overwrite) co_return fail(K::already_exists);
      target_attrs = std::move(*st);
    } else if (!st.error().is_status(proto::kNoSuchFile)) {
      co_return std::unexpected(from_client(st.error()));
    }
  }
  if (target_attrs && target_attrs->is_symlink()) {
    if (!req.follow_target_link) co_return fail(K::invalid_path);
    auto real = co_await s->realpath(target.text());
    if (!real) co_return std::unexpected(from_client(real.error()));
    auto resolved = from_realpath(*real);
    target = CO_VALUE(resolved);
    auto st = co_await s->stat(target.text());
    if (!st) co_return std::unexpected(from_client(st.error()));
    target_attrs = std::move(*st);
  }
  const bool existed = target_attrs.has_value();
  if (existed && !target_attrs->is_file()) co_return fail(K::invalid_path);

  CO_TRY(temp, temp_name(target, req.transfer_id));
  Attrs new_mode;
  new_mode.permissions = 0600;

  // A temporary made ahead beside a link's name is not the one wanted.
  if (made_early && !(target == caller)) {
    if (*made_early) (void)co_await discard(**made_early);
    made_early.reset();
  }

  // 5: free space (asked again when a link moved the target elsewhere).
  // Nothing at the target and the space not yet asked: the temporary is
  // made meanwhile, and goes again when the space is short.
  if (!req.skip_space_check) {
    auto parent = target.parent();
    if (!parent) co_return fail(K::invalid_path);
    if (!space && !made_early && !existed && !req.resume_offset) {
      auto made = open_remote(s, temp, true, req.pause != nullptr, new_mode);
      auto avail = available_space(*b, *parent);
      auto both = co_await (std::move(made) && std::move(avail));
      made_early.emplace(std::move(std::get<0>(both)));
      space = std::move(std::get<1>(both));
    } else if (!space || !(target == caller)) {
      space = co_await available_space(*b, *parent);
    }
    auto& avail = *space;
    BrowserResult<void> room{};
    if (!avail) room = std::unexpected(avail.error());
    else if (*avail && (**avail < kSpaceMargin || **avail - kSpaceMargin < req.size)) room = fail(K::insufficient_space);
    if (!room) {
      if (made_early && *made_early) {
        auto err = co_await discarded(**made_early, room.error());
        co_return std::unexpected(err);
      }
      co_return std::unexpected(room.error());
    }
  }

  // 6-9: staged into a temporary, or in place.
  std::optional<RemoteFile> file;
  bool staged = false;
  std::uint64_t start = 0;
  std::optional<RemoteFile> earlier;
  if (req.resume_offset) {
    // The temporary of an earlier run; one that is gone (or was never made:
    // the earlier run wrote in place, or stopped before it) starts over.
    auto again = co_await reopen_temporary(s, temp);
    if (!again && !again.error().is_status(proto::kNoSuchFile)) co_return std::unexpected(from_client(again.error()));
    if (again) earlier.emplace(std::move(*again));
  }
  if (earlier) {
    // The bytes before the resume point must still be the source's, else
    // writing starts again from 0.
    file.emplace(std::move(*earlier));
    staged = true;
    auto st = co_await s->fstat(*file->handle());
    if (!st) co_return std::unexpected(from_client(st.error()));
    if (!st->size) co_return fail(K::protocol);
    auto tail = co_await read::verify_tail(*b, *file->handle(), req.source.get(), std::min(*req.resume_offset, *st->size));
    start = CO_VALUE(tail);
    Attrs cut;
    cut.size = start;
    auto r = co_await s->fsetstat(*file->handle(), cut);
    if (!r) co_return std::unexpected(from_client(r.error()));
    if (existed) {
      const bool keeps_owner = target_attrs->uid && target_attrs->gid && st->uid && st->gid &&
                               *target_attrs->uid == *st->uid && *target_attrs->gid == *st->gid;
      if (!keeps_owner) co_return fail(K::changed);
    }
  } else {
    if (!made_early) {
      auto opening = open_remote(s, temp, true, req.pause != nullptr, new_mode);
      made_early.emplace(co_await std::move(opening));
    }
    auto& made = *made_early;
    if (made) {
      file.emplace(std::move(*made));
      staged = true;
      if (existed) {
        auto st = co_await s->fstat(*file->handle());
        if (!st) co_return std::unexpected(from_client(st.error()));
        const bool keeps_owner = target_attrs->uid && target_attrs->gid && st->uid && st->gid &&
                                 *target_attrs->uid == *st->uid && *target_attrs->gid == *st->gid;
        if (!keeps_owner) {
          // A rename would change the file's owner or group: write in place.
          auto d = co_await discard(*file);
          CO_VALUE(d);
          file.reset();
          staged = false;
        }
      }
    } else if (!(made.error().is_status(proto::kPermissionDenied) && existed)) {
      co_return std::unexpected(ops::status_error(made.error()));
    }
  }
  if (!staged) {
    auto opened = co_await open_remote(s, target, false, false, Attrs{});
    if (!opened) co_return std::unexpected(ops::status_error(opened.error()));
    file.emplace(std::move(*opened));
    auto st = co_await s->fstat(*file->handle());
    if (!st) co_return std::unexpected(from_client(st.error()));
    if (!st->is_file() || !same_attributes(*st, *target_attrs)) co_return fail(K::changed);
  }

  // 10: the final mode of a staged file; new content never keeps setuid,
  // setgid or sticky bits.
  std::optional<std::uint32_t> final_mode;
  if (staged) {
    if (existed) {
      if (target_attrs->permissions) final_mode = *target_attrs->permissions & 0777;
    } else if (req.permissions) {
      final_mode = *req.permissions & 0777;
    } else if (auto folder = target.parent(); folder && b->new_file_modes->find(*folder)) {
      final_mode = *b->new_file_modes->find(*folder);
    } else {
      CO_TRY(probe_path, temp_name(target, RecordId::make().bytes()));
      auto probe = co_await open_remote(s, probe_path, true, false, Attrs{});
      if (!probe) co_return std::unexpected(from_client(probe.error()));
      auto st = co_await s->fstat(*probe->handle());
      if (!st) co_return std::unexpected(from_client(st.error()));
      auto d = co_await discard(*probe);
      CO_VALUE(d);
      if (!st->permissions) co_return fail(K::protocol);
      final_mode = *st->permissions & 0777;
      if (folder) b->new_file_modes->remember(*folder, *final_mode);
    }
  }

  // 11: the journal learns the source and staging.
  CO_TRY(handle, file->copy_handle());
  if (req.recorder) {
    UploadEvent e;
    e.kind = UploadEvent::Kind::Source;
    if (staged) e.temporary = temp;
    e.size = req.size;
    e.target = target;
    e.source_mtime = req.source_mtime;
    auto r = co_await req.recorder->record(e);
    if (!r) {
      auto err = co_await discarded(*file, r.error());
      co_return std::unexpected(err);
    }
  }

  // 12: the data, raced against the cancel token (the token first). A
  // small new file's writes are answered with its last requests (one trip).
  const bool one_trip = staged && !existed && start == 0 && req.size <= kTailCompare;
  std::vector<proto::Client::Pending> unanswered;
  {
    BrowserResult<void> wrote = fail(K::cancelled);
    if (!req.cancel || !req.cancel->is_cancelled()) {
      SourceReader* ready = start == 0 && early ? &*early : nullptr;
      auto op = write_data(*b, handle, staged, req, start, ready, one_trip ? &unanswered : nullptr);
      if (req.cancel) {
        auto r = co_await async::unless_cancelled(std::move(op), *req.cancel);
        if (r) wrote = std::move(*r);
      } else {
        wrote = co_await std::move(op);
      }
    }
    if (!wrote) {
      auto err = co_await discarded(*file, wrote.error());
      co_return std::unexpected(err);
    }
  }

  // 13: the commit point.
  if (req.recorder) {
    UploadEvent e;
    e.kind = UploadEvent::Kind::Finalizing;
    e.size = req.size;
    auto r = co_await req.recorder->record(e);
    if (!r) {
      auto err = co_await discarded(*file, r.error());
      co_return std::unexpected(err);
    }
  }

  // 14-15: size, mode and times; flushed where the server can; then the
  // staged file's attributes for the publish checks.
  std::optional<Attrs> staged_attrs;
  Attrs a;
  a.size = req.size;
  if (staged) a.permissions = final_mode;
  if (auto now = clock::now_unix_secs_u32(req.mtime.has_value())) {
    a.atime = *now;
    a.mtime = *req.mtime;
  }
  if (one_trip) {
    // 14-18 with nothing at the target to look at again: the close and the
    // look at the temporary go with the last requests.
    CO_TRY(closed, co_await finish_and_close(*b, *file, std::move(unanswered), a, req.flush));
    auto moved = co_await publish(*b, temp, target, false, closed);
    CO_VALUE(moved);
    co_return caller;
  }
  {
    auto done = co_await finish_handle(*b, handle, a, staged, req.flush);
    staged_attrs = CO_VALUE(done);
  }

  if (!staged) {
    auto c = co_await close_remote(*file);
    CO_VALUE(c);
    co_return caller;
  }

  // 17: the target must still be what was looked at.
  if (existed) {
    auto again = co_await s->lstat(target.text());
    if (!again) {
      if (again.error().is_status(proto::kNoSuchFile)) {
        auto err = co_await discarded(*file, BrowserError::of(K::changed));
        co_return std::unexpected(err);
      }
      co_return std::unexpected(from_client(again.error()));
    }
    if (!same_attributes(*again, *target_attrs)) {
      auto err = co_await discarded(*file, BrowserError::of(K::changed));
      co_return std::unexpected(err);
    }
    if (!(target == caller)) {
      auto real = co_await s->realpath(caller.text());
      if (!real) co_return std::unexpected(from_client(real.error()));
      CO_TRY(now, from_realpath(*real));
      if (!(now == target)) {
        auto err = co_await discarded(*file, BrowserError::of(K::changed));
        co_return std::unexpected(err);
      }
    }
  }

  // 18: publish.
  if (!staged_attrs) co_return fail(K::protocol);
  (void)file->release_temporary();
  {
    // The close and the look at the temporary's path go out together.
    auto closing = close_remote(*file);
    auto looking = verify_unchanged(s, temp, *staged_attrs);
    auto [c, same] = co_await (std::move(closing) && std::move(looking));
    CO_VALUE(c);
    CO_VALUE(same);
  }
  auto moved = co_await publish(*b, temp, target, existed, *staged_attrs);
  CO_VALUE(moved);
  co_return caller;
}

}  // namespace korvane::sftp::browser::write
