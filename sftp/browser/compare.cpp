/*
 * Settles how a local and a remote file relate in stages, several of which can end the work early:
 * metadata of both sides, byte reads, a second look at the metadata, then a line diff. run() holds
 * that sequence and compare_files() races it against the cancel token. Local file calls and the
 * diff go through on_pool, while remote calls are awaited on the session. Files of at most
 * kSmallCompare are collected whole for the diff; larger ones are compared chunk by chunk without
 * being collected.
 */
#include "sftp/browser/compare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include <dtl/dtl.hpp>

#include "common/async/cancel_wait.h"
#include "common/text.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/local.h"
#include "sftp/browser/read.h"
#include "sftp/browser/wiped.h"

namespace korvane::sftp::browser::compare {
namespace {
using K = BrowserError::Kind;
constexpr std::uint64_t kCompareChunk = 32768;

struct LocalMeta {
  bool regular = false;
  std::uint64_t size = 0;
  std::optional<struct timespec> mtime;
};

LocalMeta meta_of(const struct stat& st) {
  LocalMeta m;
  m.regular = S_ISREG(st.st_mode);
  m.size = st.st_size >= 0 ? std::uint64_t(st.st_size) : 0;
  // A nanosecond part outside 0 to 999999999 leaves the time unset, so no malformed timespec gets
  // into the later comparison.
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000) m.mtime = st.st_mtim;
  return m;
}

bool same_meta(const LocalMeta& a, const LocalMeta& b) {
  // Two missing times agree, while one missing and one present count as a change.
  if (a.size != b.size || a.mtime.has_value() != b.mtime.has_value()) return false;
  return !a.mtime || (a.mtime->tv_sec == b.mtime->tv_sec && a.mtime->tv_nsec == b.mtime->tv_nsec);
}

struct LocalSide {
  UniqueFd fd;  // when regular
  LocalMeta meta;
};

asio::awaitable<BrowserResult<CompareResult>> run(std::shared_ptr<Browser> b, std::string local_path,
                                                  RemotePath remote, bool local_is_target) {
  if (local_path.empty() || local_path[0] != '/') co_return fail(K::invalid_path);
  // 2: the local side.
  auto look = [path = local_path, local_is_target]() -> BrowserResult<LocalSide> {
    LocalSide side;
    if (local_is_target) {
      const auto parts = TRY(local::split_path(path));
      const auto st = TRY(local::stat_entry(parts.folder, parts.name));
      if (!st) return fail(K::changed);
      // The descriptor stays empty and regular stays false here, so run() leaves before it would
      // read from it.
      if (!st->is_file) {
        side.meta.size = st->size.value_or(0);
        side.meta.mtime = timespec{time_t(st->modified), 0};
        return side;
      }
      // The metadata are taken from the opened descriptor rather than the entry lookup above, so
      // they describe the very file that is read.
      auto fd = TRY(local::open_file(parts.folder, parts.name));
      struct stat s {};
      if (::fstat(fd.get(), &s) < 0) return fail(K::io);
      side.meta = meta_of(s);
      side.fd = std::move(fd);
      return side;
    }
    struct stat s {};
    if (::stat(path.c_str(), &s) < 0) return fail(K::io);
    side.meta = meta_of(s);
    if (side.meta.regular) {
      side.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!side.fd) return fail(K::io);
    }
    return side;
  };
  auto looked = co_await on_pool(std::move(look));
  // There are two layers: the outer result is empty when on_pool brought nothing back, the inner
  // one holds the lambda's own error or its LocalSide.
  if (!looked) co_return fail(K::io);
  LocalSide local = CO_VALUE(*looked);

  // 3-4: the remote side and the metadata.
  auto s = b->session;
  auto ra = co_await s->stat(remote.text());
  if (!ra) co_return std::unexpected(from_client(ra.error()));
  CompareResult out;
  out.local_size = local.meta.size;
  // A time before 1970 is left out of the result, but local.meta keeps it for the second look.
  if (local.meta.mtime && local.meta.mtime->tv_sec >= 0) out.local_modified = std::int64_t(local.meta.mtime->tv_sec);
  out.remote_size = ra->size;
  out.remote_modified = ra->mtime;

  // 5: whether to read.
  if (!ra->size || !local.meta.regular || !ra->is_file()) co_return out;  // NotCompared
  const std::uint64_t rsize = *ra->size, lsize = local.meta.size;
  // The larger side decides. 300 KiB against 900 KiB is small and gets read despite the unequal
  // sizes, because a diff is wanted; 5 MiB against 6 MiB is Different without a read.
  const bool small = std::max(rsize, lsize) <= kSmallCompare;
  if (!small && rsize != lsize) {
    out.outcome = CompareOutcome::Different;
    co_return out;
  }
  // Anything not small has equal sizes by now, so testing the remote size bounds both.
  if (!small && rsize > kCompareLimit) co_return out;  // NotCompared

  // 6-8: read and compare.
  CO_TRY(h, co_await b->request(remote, false));
  auto text = h.handle();
  if (!text) co_return fail(K::protocol);
  const std::string handle(*text);
  std::uint64_t chunk = kCompareChunk;
  if (b->limits && b->limits->max_read_length) chunk = std::min(chunk, *b->limits->max_read_length);
  WipedBytes remote_text, local_text;
  bool equal = rsize == lsize;
  const int fd = local.fd.get();
  // The position advances by what arrived, not by what was asked, so a short reply only moves the
  // next request. With full replies, 100000 bytes take reads at 0, 32768, 65536 and 98304, the
  // last of 1696 bytes.
  for (std::uint64_t pos = 0; pos < rsize;) {
    const std::uint64_t len = std::min(rsize - pos, chunk);
    auto r = co_await s->read(handle, pos, std::uint32_t(len));
    if (!r) co_return std::unexpected(from_client(r.error()));  // early end of file included
    WipedBytes got(std::move(*r));
    // An empty reply would leave pos where it is and loop forever.
    if (got.size() == 0 || got.size() > len) co_return fail(K::protocol);
    if (small) remote_text.get().insert(remote_text.get().end(), got.get().begin(), got.get().end());
    // The local side may be shorter: with 40000 local and 50000 remote bytes, the read at 32768
    // gets 17232 remote bytes but asks for 7232 local ones. The lsize > pos test keeps the
    // subtraction from wrapping.
    const std::uint64_t count = std::min<std::uint64_t>(lsize > pos ? lsize - pos : 0, got.size());
    auto read_local = [fd, pos, count] { return local::read_at(fd, pos, std::size_t(count)); };
    auto mine = co_await on_pool(std::move(read_local));
    if (!mine || !*mine || (*mine)->size() != count) co_return fail(K::changed);
    if (small) local_text.get().insert(local_text.get().end(), (*mine)->get().begin(), (*mine)->get().end());
    // The count test must come first, since std::equal is given no end for the local bytes.
    if (count != got.size() || !std::equal(got.get().begin(), got.get().end(), (*mine)->get().begin())) {
      equal = false;
      // A small pair reads on after a mismatch, because the diff needs both texts complete.
      if (!small) break;
    }
    pos += got.size();
  }
  // The loop stops at the remote size, so the local tail is fetched here; with an empty remote
  // file that is the whole local file.
  if (small && lsize > rsize) {
    auto rest = [fd, rsize, lsize] { return local::read_at(fd, rsize, std::size_t(lsize - rsize)); };
    auto more = co_await on_pool(std::move(rest));
    if (!more || !*more) co_return fail(K::io);
    local_text.get().insert(local_text.get().end(), (*more)->get().begin(), (*more)->get().end());
    if (local_text.size() != lsize) co_return fail(K::changed);
  }
  auto closed = co_await h.close();
  CO_VALUE(closed);

  // 10: both sides again.
  auto again = [fd, path = local_path, local_is_target]() -> std::optional<LocalMeta> {
    struct stat st {};
    // For a file, each side repeats the call of its first look: the target through its descriptor,
    // a source through its path.
    if ((local_is_target ? ::fstat(fd, &st) : ::stat(path.c_str(), &st)) < 0) return std::nullopt;
    return meta_of(st);
  };
  auto now = co_await on_pool(std::move(again));
  if (!now || !*now || !same_meta(**now, local.meta)) co_return fail(K::changed);
  auto ra2 = co_await s->stat(remote.text());
  if (!ra2) co_return std::unexpected(from_client(ra2.error()));
  if (ra2->size != ra->size || ra2->mtime != ra->mtime) co_return fail(K::changed);

  // 11: the outcome, and for small different files the difference.
  out.outcome = equal ? CompareOutcome::Equal : CompareOutcome::Different;
  if (!equal && small) {
    // Both captures test the same flag, so each buffer is moved exactly once.
    auto diff = [old_side = std::move(local_is_target ? local_text : remote_text),
                 new_side = std::move(local_is_target ? remote_text : local_text)] {
      return text_diff(as_text(old_side.view()), as_text(new_side.view()));
    };
    auto d = co_await on_pool(std::move(diff));
    // Only an empty outer result is an error; texts that are not valid UTF-8 leave diff unset and
    // the outcome Different.
    if (!d) co_return fail(K::io);
    out.diff = std::move(*d);
  }
  co_return out;
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, while "a\n\nb"
// gives three.
std::vector<std::string> lines_of(std::string_view t) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t nl = t.find('\n', pos);
    if (nl == t.npos) nl = t.size();
    out.emplace_back(t.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> text_diff(std::string_view old_text, std::string_view new_text) {
  if (!text::is_valid_utf8(old_text) || !text::is_valid_utf8(new_text)) return std::nullopt;
  auto a = lines_of(old_text), b = lines_of(new_text);
  dtl::Diff<std::string, std::vector<std::string>> d(a, b);
  d.onHuge();
  // The edit script has to exist before the hunks can be built from it, and the hunks before they
  // are printed.
  d.compose();
  d.composeUnifiedHunks();
  std::ostringstream os;
  d.printUnifiedFormat(os);
  return os.str();
}

asio::awaitable<BrowserResult<CompareResult>> compare_files(std::shared_ptr<Browser> b, std::string local_path,
                                                           RemotePath remote, bool local_is_target, Cancel cancel) {
  auto op = run(std::move(b), std::move(local_path), std::move(remote), local_is_target);
  auto r = co_await async::unless_cancelled(std::move(op), std::move(cancel));
  // An empty outer result means the token won; errors from run() travel inside *r.
  if (!r) co_return fail(K::cancelled);
  co_return std::move(*r);
}

}  // namespace korvane::sftp::browser::compare
