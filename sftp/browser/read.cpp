/*
 * Reads ranges of a remote file and checks local state around a download. chunk_len bounds the
 * size of one request, read_range turns short replies into one full range, and verify_tail uses
 * both to compare the end of a local file with the same bytes of the remote one. Local file access
 * goes through on_pool because it blocks.
 */
#include "sftp/browser/read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/async/cancel_wait.h"
#include "sftp/browser/blocking.h"

namespace korvane::sftp::browser {
namespace {
using K = BrowserError::Kind;
constexpr std::uint64_t kDefaultChunk = 32768;
// OpenSSH's server takes reads up to 255 KiB; one request per 64 KiB cost
// both sides a request and a reply four times as often.
constexpr std::uint64_t kMaxChunk = 256 * 1024;
constexpr std::uint64_t kDataFraming = 13;  // length, type, id, data length

}  // namespace

namespace read {

// With a read limit of 1 MiB and a packet limit of 100000 the result is 99987. It is 0 when the
// packet limit leaves no room for data, so callers must test for that.
std::uint64_t chunk_len(const Browser& b) {
  if (!b.limits) return kDefaultChunk;
  std::uint64_t len = b.limits->max_read_length ? std::min(*b.limits->max_read_length, kMaxChunk) : kDefaultChunk;
  if (b.limits->max_packet_length) {
    const std::uint64_t p = *b.limits->max_packet_length;
    len = std::min(len, p > kDataFraming ? p - kDataFraming : 0);
  }
  return len;
}

asio::awaitable<BrowserResult<Chunk>> read_range(std::shared_ptr<proto::Client> session, std::string handle,
                                                 std::uint64_t offset, std::uint32_t count) {
  Chunk c;
  c.offset = offset;
  std::uint32_t have = 0;
  while (have < count) {
    // Asks for the rest after a short reply: 20000 of 32768 bytes leads to a second read of 12768.
    auto r = co_await session->read(handle, offset + have, count - have);
    if (!r) {
      // An end of file inside the range means the remote file is shorter than the caller expected.
      if (r.error().is_status(proto::kEof)) co_return fail(K::source_changed);
      co_return std::unexpected(from_client(r.error()));
    }
    WipedBytes got(std::move(*r));
    // An empty reply would loop forever, and an oversized one would run past the range.
    if (got.size() == 0 || got.size() > count - have) co_return fail(K::protocol);
    if (have == 0 && got.size() == count) {
      c.bytes = std::move(got);  // the common case: no copy
      co_return c;
    }
    if (have == 0) c.bytes.get().reserve(count);
    c.bytes.get().insert(c.bytes.get().end(), got.get().begin(), got.get().end());
    have += std::uint32_t(got.size());
  }
  co_return c;
}

asio::awaitable<BrowserResult<std::uint64_t>> verify_tail(const Browser& b, std::string_view handle, int local_fd,
                                                          std::uint64_t end) {
  // Shorter files are compared from 0; an end of 0 reads nothing and returns 0.
  const std::uint64_t start = end > kTailCompare ? end - kTailCompare : 0;
  const std::uint64_t chunk = chunk_len(b);
  // A length of 0 would never move pos.
  if (chunk == 0) co_return fail(K::protocol);
  std::uint64_t pos = start;
  const std::string h(handle);
  while (pos < end) {
    const std::uint64_t len = std::min(end - pos, chunk);
    CO_TRY(remote, co_await read_range(b.session, h, pos, std::uint32_t(len)));
    // Holds only the descriptor number, so the caller must keep the file open until the read is
    // done.
    auto read_local = [local_fd, pos, len]() -> std::optional<WipedBytes> {
      // The whole range or nothing: the local file ending early is an error here.
      auto buf = local::read_at(local_fd, pos, std::size_t(len));
      if (!buf || buf->get().size() != len) return std::nullopt;
      return buf;
    };
    auto local = co_await on_pool(std::move(read_local));
    if (!local || !*local) co_return fail(K::io);
    // Any difference gives 0, a full match gives end.
    if (!std::equal(remote.bytes.get().begin(), remote.bytes.get().end(), (*local)->get().begin(),
                    (*local)->get().end()))
      co_return std::uint64_t(0);
    pos += len;
  }
  co_return end;
}

asio::awaitable<BrowserResult<std::optional<ConflictKind>>> check_local_target(
    std::string local_folder, std::string name, std::optional<std::uint64_t> remote_size,
    std::optional<std::int64_t> remote_mtime) {
  auto look = [folder = std::move(local_folder), name = std::move(name)] { return local::stat_entry(folder, name); };
  auto st = co_await on_pool(std::move(look));
  if (!st) co_return fail(K::io);
  const auto s = CO_VALUE(*st);
  if (!s) co_return std::optional<ConflictKind>();
  // Roles swapped: the local file is the target, the remote one the source.
  if (!s->is_file) co_return std::optional<ConflictKind>(ConflictKind::not_a_file);
  // Without a remote size there is nothing to compare, so the file counts as different.
  if (!remote_size) co_return std::optional<ConflictKind>(ConflictKind::differs);
  co_return std::optional<ConflictKind>(classify_conflict(true, s->size, s->modified, *remote_size, remote_mtime));
}

}  // namespace read
}  // namespace korvane::sftp::browser
