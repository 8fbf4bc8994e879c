// The download of one file: a window of concurrent reads put back in file
// order, written through a 1 MiB buffer, made durable at checkpoints; a resume
// continues after the last checkpoint only while the source is unchanged and
// the last bytes still agree; the partial file is committed at the end.
#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/channel.h"
#include "common/async/event.h"
#include "common/async/strand.h"
#include "common/unique_fd.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/read.h"

namespace korvane::sftp::browser::read {
namespace {
using K = BrowserError::Kind;
using Clock = std::chrono::steady_clock;

// The chunks written in order from `off`: gathered writes, a short one
// continued where it stopped.
bool pwrite_all(int fd, const std::vector<WipedBytes>& chunks, std::uint64_t off) {
  std::vector<iovec> iov;
  iov.reserve(chunks.size());
  for (const auto& c : chunks)
    if (c.size()) iov.push_back({const_cast<std::uint8_t*>(c.get().data()), c.size()});
  std::size_t first = 0;
  while (first < iov.size()) {
    const int n = int(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    ssize_t w = ::pwritev(fd, iov.data() + first, n, off_t(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    off += std::uint64_t(w);
    auto left = std::size_t(w);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (left) {
      iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

template <class F>
int retry(F f) {
  int r;
  do r = f();
  while (r < 0 && errno == EINTR);
  return r;
}

// The bytes written so far but not yet on disk, in front of the local file:
// the chunks themselves, written together and wiped after the write, both on
// the blocking pool, so the loop's thread copies and clears nothing. A full
// buffer is written behind the loop, each write after the one before it on a
// file descriptor of its own, so the reads keep coming while the disk works.
// A checkpoint is written behind too: its sync, then its record; it counts
// only once both landed and every write before it did. A disk slower than the
// network only makes the loop wait once kBehindLimit bytes are on their way.
// The loop's owner settles the last writes before leaving.
class WriteBuffer {
public:
  WriteBuffer(int fd, std::uint64_t at, DownloadRecorder& recorder, std::uint64_t& checkpoint)
      : fd_(fd), at_(at), recorder_(recorder), checkpoint_(checkpoint) {}
  std::size_t size() const { return size_; }
  void append(WipedBytes b) {
    size_ += b.size();
    chunks_.push_back(std::move(b));
  }

  // Starts writing what is buffered, with `sync` as the checkpoint at its
  // end, after the writes before it. True: a write's record asked to stop.
  asio::awaitable<BrowserResult<bool>> flush_behind(bool sync) {
    CO_TRY(stopped, co_await reap(false));
    if (stopped) co_return true;
    while (!behind_.empty() && behind_bytes_ > kBehindLimit) {
      CO_TRY(stop, co_await reap(true));
      if (stop) co_return true;
    }
    auto job = std::make_shared<Behind>();
    job->fd = UniqueFd(::fcntl(fd_, F_DUPFD_CLOEXEC, 3));
    if (!job->fd) co_return fail(K::io);
    job->chunks = std::exchange(chunks_, {});
    job->at = at_;
    job->sync = sync;
    job->size = size_;
    job->before = behind_.empty() ? nullptr : behind_.back();
    at_ += std::exchange(size_, 0);
    behind_bytes_ += job->size;
    behind_.push_back(job);
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, run(job, sync ? &recorder_ : nullptr), asio::detached);
    co_return false;
  }
  // Waits for every write behind the loop: the first failure, or true when
  // a checkpoint's record asked to stop.
  asio::awaitable<BrowserResult<bool>> settle() {
    bool stopped = false;
    std::optional<BrowserError> failed;
    while (!behind_.empty()) {
      auto r = co_await reap(true);
      if (!r && !failed) failed = r.error();
      if (r && *r) stopped = true;
    }
    if (failed) co_return std::unexpected(*failed);
    co_return stopped;
  }
  // Writes what is buffered and makes it durable, here and now. A full disk
  // (or quota) is a lack of space; any other failure Io. True: the write
  // behind it asked to stop.
  asio::awaitable<BrowserResult<bool>> flush_now() {
    CO_TRY(stopped, co_await settle());
    // A record behind asked to stop: the download ends at that checkpoint.
    if (stopped) co_return true;
    auto chunks = std::make_shared<std::vector<WipedBytes>>(std::exchange(chunks_, {}));
    auto work = [fd = fd_, chunks, at = at_]() -> int {
      errno = 0;
      int err = 0;
      if (!pwrite_all(fd, *chunks, at)) err = errno ? errno : EIO;
      chunks->clear();  // wiped here, off the loop's thread
      if (!err && retry([fd] { return ::fsync(fd); }) != 0) err = errno;
      return err;
    };
    auto err = co_await on_pool(std::move(work));
    if (!err) co_return fail(K::io);
    if (*err) co_return fail(*err == ENOSPC || *err == EDQUOT ? K::insufficient_space : K::io);
    at_ += std::exchange(size_, 0);
    checkpoint_ = at_;
    co_return stopped;
  }

private:
  // Half a second of a fast network's bytes, as four checkpoints.
  static constexpr std::uint64_t kBehindLimit = 4 * kCheckpointBytes;

  struct Behind {
    UniqueFd fd;
    std::vector<WipedBytes> chunks;
    std::uint64_t at = 0, size = 0;
    bool sync = false;
    int err = 0;
    bool stop = false;
    bool recorded_here = false;  // its own checkpoint's record landed
    std::shared_ptr<Behind> before;  // the write this one follows, until it is done
    // The write landed (and synced): the next one may write. Its record is
    // in: the next one may record. Both, for the loop. (An event has one
    // waiter at a time.)
    std::shared_ptr<async::Event> written = async::Event::make();
    std::shared_ptr<async::Event> recorded = async::Event::make();
    std::shared_ptr<async::Event> done = async::Event::make();
    void finish() {
      written->set();
      recorded->set();
      done->set();
    }
  };
  static BrowserError error_of(int err) {
    return BrowserError::of(err == ENOSPC || err == EDQUOT ? K::insufficient_space : K::io);
  }
  // The oldest write behind the loop once it is done (with `wait`, else only
  // when it is): its failure, or true when its record asked to stop; false
  // when there is none to take.
  asio::awaitable<BrowserResult<bool>> reap(bool wait) {
    while (!behind_.empty() && (wait || behind_.front()->done->is_set())) {
      auto job = behind_.front();
      (void)co_await job->done->wait();
      behind_.pop_front();
      behind_bytes_ -= job->size;
      if (job->err) co_return std::unexpected(error_of(job->err));
      if (job->recorded_here) checkpoint_ = job->at + job->size;
      if (job->stop) co_return true;
      if (wait) co_return false;
    }
    co_return false;
  }
  // The writes land in file order, so a sync holds every byte before it;
  // the records follow in the same order, each after its own sync, so one
  // checkpoint's record and the next one's write and sync go on together.
  static asio::awaitable<void> run(std::shared_ptr<Behind> job, DownloadRecorder* recorder) {
    auto before = std::exchange(job->before, nullptr);
    const auto failed_before = [&] {
      if (!before || !(before->err || before->stop)) return false;
      job->err = before->err;
      job->stop = before->stop;
      job->chunks.clear();
      job->finish();
      return true;
    };
    if (before) (void)co_await before->written->wait();
    if (failed_before()) co_return;
    auto work = [job]() -> int {
      errno = 0;
      int err = 0;
      if (!pwrite_all(job->fd.get(), job->chunks, job->at)) err = errno ? errno : EIO;
      job->chunks.clear();
      if (!err && job->sync && retry([fd = job->fd.get()] { return ::fsync(fd); }) != 0) err = errno;
      return err;
    };
    auto err = co_await on_pool(std::move(work));
    job->err = err ? *err : EIO;
    job->chunks.clear();
    job->written->set();
    if (before) (void)co_await before->recorded->wait();
    if (failed_before()) co_return;
    // The record only of bytes that are on disk.
    if (!job->err && recorder) {
      DownloadEvent e;
      e.kind = DownloadEvent::Kind::Checkpoint;
      e.offset = job->at + job->size;
      try {
        job->stop = co_await recorder->record(e);
        job->recorded_here = true;
      } catch (...) {
        job->err = EIO;
      }
    }
    job->finish();
  }

  int fd_;
  std::uint64_t at_;
  DownloadRecorder& recorder_;
  std::uint64_t& checkpoint_;
  std::vector<WipedBytes> chunks_;
  std::size_t size_ = 0;
  std::deque<std::shared_ptr<Behind>> behind_;
  std::uint64_t behind_bytes_ = 0;
};

struct ReadResult {
  bool finished = false;  // false: the task threw
  bool stopped = false;   // the loop's stop token fired (no chunk)
  BrowserResult<Chunk> chunk = fail(K::io);
};

struct Batch {
  // Room for every read in flight and the stop mark.
  explicit Batch(std::size_t n) : results(n + 1) {}
  async::Channel<ReadResult> results;
  Cancel abort;  // set when the loop leaves: unanswered reads are dropped
};

asio::awaitable<void> read_task(std::shared_ptr<Batch> batch, std::shared_ptr<proto::Client> session,
                                std::string handle, std::uint64_t offset, std::uint32_t len) {
  ReadResult out;
  try {
    auto op = read_range(session, std::move(handle), offset, len);
    auto r = co_await async::unless_cancelled(std::move(op), batch->abort);
    if (!r) co_return;  // the loop has gone
    out.chunk = std::move(*r);
    out.finished = true;
  } catch (...) {
  }
  batch->results.try_send(std::move(out));
}

}  // namespace

namespace {

asio::awaitable<BrowserResult<bool>> copy_chunks(const Browser& b, const std::string& handle, WriteBuffer& out,
                                                 std::uint64_t start, std::uint64_t size, DownloadRecorder& recorder,
                                                 Cancel stop) {
  using namespace asio::experimental::awaitable_operators;
  const std::uint64_t chunk = chunk_len(b);
  if (chunk == 0) co_return fail(K::protocol);
  const std::size_t width = transfer_depth(b, chunk);
  // The reads share one strand: each one's race against the abort then
  // runs where it is, with no strand of its own per chunk.
  auto ex = async::make_strand(co_await asio::this_coro::executor);
  std::uint64_t offset = start, last_checkpoint = start;
  auto last_time = Clock::now();

  // The buffer made durable and recorded before the loop stops.
  auto stop_steps = [&]() -> asio::awaitable<BrowserResult<bool>> {
    auto f = co_await out.flush_now();
    CO_VALUE(f);
    DownloadEvent e;
    e.kind = DownloadEvent::Kind::Checkpoint;
    e.offset = offset;
    (void)co_await recorder.record(e);
    co_return true;
  };

  // A sliding window: `width` reads stay in flight; each chunk is written as
  // soon as every byte before it is, and its place goes to the next read.
  auto batch = std::make_shared<Batch>(width);
  struct Leave {
    std::shared_ptr<Batch> batch;
    ~Leave() { batch->abort.cancel(); }
  } leave{batch};
  std::uint64_t issued = offset;
  std::size_t in_flight = 0;
  auto issue = [&] {
    while (in_flight < width && issued < size) {
      const std::uint64_t len = std::min(chunk, size - issued);
      asio::co_spawn(ex, read_task(batch, b.session, handle, issued, std::uint32_t(len)), asio::detached);
      issued += len;
      ++in_flight;
    }
  };
  std::map<std::uint64_t, Chunk> arrived;  // read ahead of `offset`, at most `width`
  // The stop comes through the results as a mark of its own: one wait per
  // chunk, not a race.
  auto stop_mark = stop.on_cancel([batch] {
    ReadResult mark;
    mark.stopped = true;
    batch->results.try_send(std::move(mark));
  });
  issue();
  while (offset < size) {
    auto here = arrived.find(offset);
    if (here == arrived.end()) {
      if (stop.is_cancelled()) co_return co_await stop_steps();
      if (in_flight == 0) co_return fail(K::protocol);  // nothing can fill the gap
      auto got = co_await batch->results.receive();
      if (stop.is_cancelled() || (got && got->stopped)) co_return co_await stop_steps();  // the stop wins a tie
      --in_flight;
      if (!got || !got->finished) co_return fail(K::io);
      CO_TRY(chunk, std::move(got->chunk));
      if (chunk.offset < offset) co_return fail(K::protocol);
      const std::uint64_t at = chunk.offset;
      arrived.emplace(at, std::move(chunk));
      continue;
    }
    Chunk c = std::move(here->second);
    arrived.erase(here);
    issue();
    offset += c.bytes.size();
    out.append(std::move(c.bytes));
    if (offset == size) {
      // The last bytes: durable and recorded before the commit.
      auto f = co_await out.flush_now();
      if (CO_VALUE(f)) co_return true;
      DownloadEvent e;
      e.kind = DownloadEvent::Kind::Checkpoint;
      e.offset = offset;
      if (co_await recorder.record(e)) co_return true;
      break;
    }
    // Due before the next whole read would carry the span past its bound.
    const bool due =
        offset - last_checkpoint + chunk > kCheckpointBytes || Clock::now() - last_time >= std::chrono::seconds(2);
    if (!due && out.size() < kWriteBuffer) continue;
    auto f = co_await out.flush_behind(due);
    if (CO_VALUE(f)) co_return true;
    if (due) {
      last_checkpoint = offset;
      last_time = Clock::now();
    }
  }
  co_return false;
}

}  // namespace

asio::awaitable<BrowserResult<bool>> download_chunks(const Browser& b, std::string handle, int fd,
                                                     std::uint64_t start, std::uint64_t size,
                                                     std::uint64_t& checkpoint, DownloadRecorder& recorder,
                                                     Cancel stop) {
  WriteBuffer out(fd, start, recorder, checkpoint);
  auto r = co_await copy_chunks(b, handle, out, start, size, recorder, stop);
  // No write may land after the caller truncates, commits or drops the file.
  auto settled = co_await out.settle();
  if (r && !settled) co_return std::unexpected(settled.error());
  if (r && *settled) co_return true;
  co_return r;
}

asio::awaitable<BrowserResult<std::uint64_t>> resume_point(std::uint64_t size, std::optional<std::uint32_t> mtime,
                                                           const DownloadSlot& slot, const Browser& b,
                                                           std::string_view handle, int fd) {
  if (slot.checkpoint == 0 || !mtime || !slot.saved.time_known || slot.saved.size != size ||
      slot.saved.mtime != *mtime)
    co_return std::uint64_t(0);
  auto length = [fd]() -> std::optional<std::uint64_t> {
    struct stat st {};
    if (::fstat(fd, &st) < 0) return std::nullopt;
    return std::uint64_t(st.st_size);
  };
  auto len = co_await on_pool(std::move(length));
  if (!len || !*len) co_return fail(K::io);
  const std::uint64_t end = std::min(slot.checkpoint, **len);
  co_return co_await verify_tail(b, handle, fd, end);
}

asio::awaitable<BrowserResult<std::optional<std::string>>> download_file(std::shared_ptr<Browser> b,
                                                                        DownloadSlot& slot,
                                                                        DownloadRecorder& recorder, Cancel stop) {
  using Out = std::optional<std::string>;
  auto session = b->session;
  for (int attempt = 1;; ++attempt) {
    auto first = co_await session->stat(slot.remote.text());
    if (!first) co_return std::unexpected(from_client(first.error()));
    if (!first->is_file()) co_return fail(K::invalid_path);
    if (!first->size) co_return fail(K::protocol);
    const std::uint64_t size = *first->size;
    const std::optional<std::uint32_t> mtime = first->mtime;
    if (!slot.partial) co_return fail(K::invalid_path);
    UniqueFd dup(::fcntl(slot.partial->fd(), F_DUPFD_CLOEXEC, 3));
    if (!dup) co_return fail(K::io);

    CO_TRY(remote, co_await b->request(slot.remote, false));
    auto h = remote.handle();
    if (!h) co_return fail(K::protocol);
    const std::string handle(*h);

    CO_TRY(resume, co_await resume_point(size, mtime, slot, *b, handle, dup.get()));
    auto cut = [fd = dup.get(), at = resume] { return ::ftruncate(fd, off_t(at)) == 0; };
    auto cut_ok = co_await on_pool(std::move(cut));
    if (!cut_ok || !*cut_ok) co_return fail(K::io);
    const bool resumed = slot.checkpoint != 0;
    slot.saved = SavedSource{mtime.has_value(), size, mtime.value_or(0)};
    slot.checkpoint = resume;

    DownloadEvent source;
    source.kind = DownloadEvent::Kind::Source;
    source.mtime = mtime;
    source.size = size;
    source.offset = resume;
    source.resumed = resumed;
    if (co_await recorder.record(source)) co_return Out();

    auto copied = co_await download_chunks(*b, handle, dup.get(), resume, size, slot.checkpoint, recorder, stop);
    if (copied && *copied) co_return Out();  // stopped: the handle closes when `remote` goes
    auto closed = co_await remote.close();
    CO_VALUE(closed);

    bool changed = false;
    if (!copied) {
      if (copied.error().kind != K::source_changed) co_return std::unexpected(copied.error());
      changed = true;
    } else {
      auto again = co_await session->stat(slot.remote.text());
      if (!again) co_return std::unexpected(from_client(again.error()));
      changed = !again->is_file() || again->size != first->size || again->mtime != mtime;
    }
    if (changed) {
      slot.saved.time_known = false;  // the next resume point is 0
      if (attempt == 2) co_return fail(K::source_changed);
      continue;
    }

    DownloadEvent fin;
    fin.kind = DownloadEvent::Kind::Finalizing;
    fin.size = size;
    if (co_await recorder.record(fin)) co_return Out();
    if (!slot.partial) co_return fail(K::invalid_path);
    auto commit = [p = std::move(*slot.partial), perms = first->permissions, mtime, sync = slot.sync_folder]() mutable {
      return PartialFile::commit(std::move(p), perms, mtime, sync);
    };
    slot.partial.reset();
    auto committed = co_await on_pool(std::move(commit));
    if (!committed) co_return fail(K::io);
    CO_VALUE(*committed);
    co_return Out(slot.local_path);
  }
}

}  // namespace korvane::sftp::browser::read
