/*
 * Reads a whole file over SFTP and swaps the key file for a new text without losing the old one.
 * write_replace puts the text into a sibling, reads it back, checks the target against the
 * caller's snapshot and then picks a plain rename, a posix-rename or replace_in_place. The helpers
 * that write take a handle already open and close it before they return; creating and removing
 * files is left to their callers. The steps share the one session of the Browser and must run in
 * this order, because each check covers only what came before it.
 */
#include "sftp/browser/keys_file.h"

#include <array>
#include <cstdio>

#include "common/crypto/random.h"
#include "common/wire.h"

namespace korvane::sftp::browser::keys_file {
namespace {

using K = BrowserError::Kind;
using proto::Attrs;
using proto::Client;

std::unexpected<BrowserError> failed(const proto::ClientError& e) { return std::unexpected(from_client(e)); }

// The `true` is the flag that names the size as the reason.
BrowserError too_large() { return {K::authorized_keys_invalid, true, {}}; }

ByteView bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Writes every chunk, then closes; the close's failure wins over a write's.
asio::awaitable<BrowserResult<void>> write_all_and_close(Client& s, std::string handle, std::string_view data) {
  std::optional<proto::ClientError> first;
  // 40000 bytes go out as 16384, 16384 and 7232, at offsets 0, 16384 and 32768. Empty data skips
  // the loop and the handle is only closed.
  for (std::size_t off = 0; off < data.size() && !first; off += kChunk) {
    const auto part = data.substr(off, kChunk);
    auto w = co_await s.write(handle, off, bytes_of(part));
    // Kept instead of returned, so that the handle is still closed below.
    if (!w) first = w.error();
  }
  auto c = co_await s.close(handle);
  if (!c) co_return failed(c.error());
  if (first) co_return failed(*first);
  co_return BrowserResult<void>{};
}

asio::awaitable<BrowserResult<std::string>> create_new(Client& s, std::string_view path) {
  Attrs a;
  a.permissions = 0600;
  // Exclusive creation fails on a name that is taken, so neither an older backup nor a foreign
  // file is overwritten.
  auto h = co_await s.open(path, proto::kOpenWrite | proto::kOpenCreate | proto::kOpenExclude, a);
  if (!h) co_return failed(h.error());
  co_return std::move(*h);
}

asio::awaitable<BrowserResult<void>> ensure_unchanged(const Browser& b, const Content& snapshot) {
  CO_TRY(now, co_await read_file(b, kTarget));
  // Compares optionals: absent before and absent now is unchanged, but absent and an empty file
  // differ.
  if (now != snapshot) co_return fail(K::changed);
  co_return BrowserResult<void>{};
}

// Whether `path` holds exactly `want`.
asio::awaitable<BrowserResult<bool>> holds(const Browser& b, std::string_view path, std::string_view want) {
  CO_TRY(got, co_await read_file(b, path));
  co_return got && *got == want;
}

// Mode 0600 (a refusal on a file of another owner is let be), empty, then the bytes.
asio::awaitable<BrowserResult<void>> rewrite_in_place(Client& s, std::string handle, std::string_view data) {
  Attrs mode;
  mode.permissions = 0600;
  auto m = co_await s.fsetstat(handle, mode);
  if (!m && !m.error().is_status(proto::kPermissionDenied)) {
    auto c = co_await s.close(handle);
    if (!c) co_return failed(c.error());
    co_return failed(m.error());
  }
  Attrs empty;
  // The target is opened without truncation, so 300 new bytes over 500 old ones would otherwise
  // leave the last 200 old bytes in place.
  empty.size = 0;
  auto t = co_await s.fsetstat(handle, empty);
  if (!t) {
    auto c = co_await s.close(handle);
    if (!c) co_return failed(c.error());
    co_return failed(t.error());
  }
  co_return co_await write_all_and_close(s, std::move(handle), data);
}

// Hands `outcome` through once the backup is gone; a failed removal replaces it, even when it was
// a success.
asio::awaitable<BrowserResult<void>> remove_backup(Client& s, BrowserResult<void> outcome) {
  auto r = co_await s.remove(kBackup);
  if (!r) co_return failed(r.error());
  co_return outcome;
}

// The target rewritten where it is, after a backup of the old text that was
// read back; the old text goes back when the rewrite fails.
asio::awaitable<BrowserResult<void>> replace_in_place(const Browser& b, const std::string& old,
                                                      const std::string& content) {
  auto& s = *b.session;
  auto bh = co_await create_new(s, kBackup);
  if (!bh) {
    // Version 3 has no status of its own for a name that exists, so a separate lstat tells this
    // case from other failures.
    auto there = co_await s.lstat(kBackup);
    if (there) co_return fail(K::authorized_keys_backup_exists);
    co_return std::unexpected(bh.error());
  }
  auto wrote = co_await write_all_and_close(s, std::move(*bh), old);
  auto kept = wrote ? co_await holds(b, kBackup, old) : BrowserResult<bool>(false);
  // The target has not been touched yet, so the backup can go again without loss.
  if (!kept || !*kept) co_return co_await remove_backup(s, fail(K::io));
  // Checked after the round trips for the backup, to keep the gap before the target is opened
  // short.
  if (auto same = co_await ensure_unchanged(b, old); !same) co_return co_await remove_backup(s, same);
  // Without the create flag, a target that has vanished meanwhile is an error and is not made
  // anew.
  auto th = co_await s.open(kTarget, proto::kOpenWrite);
  if (!th) co_return co_await remove_backup(s, failed(th.error()));
  auto rewritten = co_await rewrite_in_place(s, std::move(*th), content);
  if (rewritten) {
    // Success replies alone don't count: the backup is given up only when the target reads back as
    // the new text.
    auto now = co_await holds(b, kTarget, content);
    if (now && *now) co_return co_await remove_backup(s, BrowserResult<void>{});
  }
  // Back to the old text from memory; the backup stays for the user.
  if (auto again = co_await s.open(kTarget, proto::kOpenWrite))
    (void)co_await rewrite_in_place(s, std::move(*again), old);
  // The result of the write above is ignored because this read decides whether the old text is
  // really back.
  auto restored = co_await holds(b, kTarget, old);
  co_return std::unexpected(BrowserError{K::authorized_keys_damaged, restored && *restored, {}});
}

}  // namespace

asio::awaitable<BrowserResult<Content>> read_file(const Browser& b, std::string_view path) {
  auto& s = *b.session;
  // Only a missing name gives an empty Content. A link that points nowhere passes this lstat and
  // fails at the stat below, so it isn't taken for an absent file.
  auto st = co_await s.lstat(path);
  if (!st) {
    if (st.error().is_status(proto::kNoSuchFile)) co_return Content{};
    co_return failed(st.error());
  }
  if (st->is_symlink()) {
    st = co_await s.stat(path);
    if (!st) co_return failed(st.error());
  }
  if (!st->is_file()) co_return fail(K::io);
  // An early refusal only: the size may be missing or the file may grow, so the loop counts for
  // itself.
  if (st->size && *st->size > kMaxSize) co_return std::unexpected(too_large());
  auto h = co_await s.open(path, proto::kOpenRead);
  if (!h) co_return failed(h.error());
  std::string out;
  BrowserResult<void> loop;
  for (;;) {
    // Asks for up to one byte past the limit. After 1048576 bytes `want` is 1: end of file accepts
    // the text, one more byte makes it too large. It can't reach 0, as the loop ends once the
    // limit is passed.
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(kChunk, kMaxSize + 1 - out.size()));
    auto r = co_await s.read(*h, out.size(), want);
    if (!r) {
      if (!r.error().is_status(proto::kEof)) loop = fail(K::io);
      break;
    }
    // An empty reply would repeat the same request forever, and one longer than asked would get
    // round the cap.
    if (r->empty() || r->size() > want) {
      loop = fail(K::io);
      break;
    }
    out.append(reinterpret_cast<const char*>(r->data()), r->size());
    if (out.size() > kMaxSize) {
      loop = std::unexpected(too_large());
      break;
    }
  }
  auto c = co_await s.close(*h);
  if (!c) co_return failed(c.error());
  CO_VALUE(loop);
  co_return Content(std::move(out));
}

asio::awaitable<BrowserResult<void>> ensure_folder(const Browser& b) {
  auto& s = *b.session;
  auto st = co_await s.lstat(kFolder);
  if (st) {
    if (st->is_directory()) co_return BrowserResult<void>{};
    if (st->is_symlink()) {
      auto target = co_await s.stat(kFolder);
      if (target && target->is_directory()) co_return BrowserResult<void>{};
    }
    co_return fail(K::invalid_path);
  }
  if (!st.error().is_status(proto::kNoSuchFile)) co_return failed(st.error());
  Attrs a;
  a.permissions = 0700;
  auto made = co_await s.mkdir(kFolder, a);
  if (!made) co_return failed(made.error());
  co_return BrowserResult<void>{};
}

asio::awaitable<BrowserResult<void>> write_replace(const Browser& b, Content snapshot, std::string content) {
  auto& s = *b.session;
  std::array<std::uint8_t, 4> r{};
  if (!crypto::random_bytes(r)) co_return fail(K::io);
  char suffix[16];
  // Four random bytes become eight hex digits: 00 0a ff 10 gives "000aff10".
  std::snprintf(suffix, sizeof suffix, "%08x",
                (std::uint32_t(r[0]) << 24) | (std::uint32_t(r[1]) << 16) | (std::uint32_t(r[2]) << 8) | r[3]);
  const std::string temp = std::string(kTarget) + ".korvane." + suffix;
  CO_TRY(h, co_await create_new(s, temp));

  // True once the temporary name has become the target; until then the cleanup at the end has to
  // remove it.
  bool moved = false;
  // The captures are references into this coroutine's frame, so `steps` must be awaited to its end
  // here and must not outlive it.
  auto steps = [&]() -> asio::awaitable<BrowserResult<void>> {
    auto wrote = co_await write_all_and_close(s, std::move(h), content);
    CO_VALUE(wrote);
    CO_TRY(back, co_await read_file(b, temp));
    if (!back || *back != content) co_return fail(K::io);
    if (auto same = co_await ensure_unchanged(b, snapshot); !same) co_return same;
    if (!snapshot) {
      // Version 3's plain rename refuses an existing target, which suits here.
      auto mv = co_await s.rename(temp, kTarget);
      if (!mv) co_return failed(mv.error());
      moved = true;
    } else {
      auto st = co_await s.lstat(kTarget);
      if (!st) co_return failed(st.error());
      // A rename over a symbolic link would replace the link itself and leave the file behind it
      // as it was.
      if (st->is_symlink() || !b.posix_rename) {
        auto done = co_await replace_in_place(b, *snapshot, content);
        CO_VALUE(done);
      } else {
        Bytes data;
        wire::Writer(data).string(temp).string(kTarget);
        auto mv = co_await s.extended("posix-rename@openssh.com", data);
        if (!mv) co_return failed(mv.error());
        // The request can succeed as an exchange and still carry a refusal, so the status inside
        // the reply is checked too.
        if (auto ok = Client::status_of(*mv); !ok) co_return failed(ok.error());
        moved = true;
      }
    }
    auto now = co_await holds(b, kTarget, content);
    if (!CO_VALUE(now)) co_return fail(K::changed);
    co_return BrowserResult<void>{};
  };
  auto outcome = co_await steps();
  if (!moved) {
    auto gone = co_await s.remove(temp);
    // A leftover sibling is reported only when all else went well; otherwise the earlier error is
    // more useful to the caller.
    if (!gone && !gone.error().is_status(proto::kNoSuchFile) && outcome) co_return fail(K::io);
  }
  co_return outcome;
}

}  // namespace korvane::sftp::browser::keys_file
