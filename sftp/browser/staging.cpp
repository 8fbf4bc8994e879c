// The building blocks of a staged upload: the remote file record with its
// background clean-up, opening and closing, free space, the identity check,
// the conditional removal, and the publishing rename.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "common/async/oneshot.h"
#include "common/log.h"
#include "common/record_id.h"
#include "sftp/browser/write.h"

namespace korvane::sftp::browser {
namespace {
using K = BrowserError::Kind;
using CK = proto::ClientError::Kind;

// Leaves the permissions out; both callers compare them on their own.
bool same_optional_identity(const Attrs& a, const Attrs& b) {
  return a.size == b.size && a.uid == b.uid && a.gid == b.gid && a.mtime == b.mtime;
}

}  // namespace

// A destructor cannot wait for the server, so it moves the session, handle and temporary into a
// detached task that outlives the record. A plain handle is only closed. A temporary is also
// removed, but only if its path still shows the file the handle was open on; a failed step before
// that leaves it where it is.
RemoteFile::~RemoteFile() {
  if (!handle_ && !temporary_) return;
  if (!handle_) return;  // a temporary without its handle is left alone
  auto s = session_;
  auto h = std::exchange(handle_, std::nullopt);
  auto t = std::exchange(temporary_, std::nullopt);
  // Captures nothing on purpose: parameters are kept in the coroutine's frame, while captures
  // would sit in the lambda object, which is gone once the destructor returns.
  auto cleanup = [](std::shared_ptr<proto::Client> s, std::string h, std::optional<RemotePath> t)
      -> asio::awaitable<void> {
    if (!t) {
      (void)co_await s->close(h);
      co_return;
    }
    // Must come before the close, since it needs the open handle; it is the reference the path is
    // compared with below.
    auto st = co_await s->fstat(h);
    (void)co_await s->close(h);
    if (!st) co_return;
    auto now = co_await s->lstat(t->text());
    // By now the name may belong to another file, which must not be deleted.
    if (now && write::unchanged(*now, *st)) (void)co_await s->remove(t->text());
  };
  asio::co_spawn(ex_, cleanup(std::move(s), std::move(*h), std::move(t)), asio::detached);
}

// Gives out a copy, so the record still owns the handle and still closes it.
BrowserResult<std::string> RemoteFile::copy_handle() const {
  if (!handle_) return fail(K::protocol);
  return *handle_;
}

namespace write {

BrowserResult<RemotePath> temp_name(const RemotePath& target, const TransferId& id) {
  return RemotePath::temp_sibling(target, id);
}

// Guards removals, so doubt counts as changed: without known permissions in `expected`, or with
// anything but a regular file at the path, the answer is false. A file that grew from 10 to 12
// bytes fails as well.
bool unchanged(const Attrs& now, const Attrs& expected) {
  return now.is_file() && expected.permissions && now.permissions == expected.permissions &&
         same_optional_identity(now, expected);
}

// Looser than unchanged(): it demands neither a regular file nor known permissions.
bool same_attributes(const Attrs& a, const Attrs& b) {
  return a.uid == b.uid && a.gid == b.gid && a.permissions == b.permissions && a.size == b.size &&
         a.mtime == b.mtime;
}

// The OPEN runs in a detached task of its own, so a caller that is cancelled while waiting does
// not lose a handle the server is about to hand out. The task gets copies of the path and
// attributes, because the references may be gone by the time it resumes.
asio::awaitable<proto::ClientResult<RemoteFile>> open_remote(std::shared_ptr<proto::Client> session,
                                                             const RemotePath& path, bool create_new, bool read_back,
                                                             const Attrs& attrs) {
  std::uint32_t flags = proto::kOpenWrite;
  // With the exclusive flag an existing entry fails the open, so a file that is later removed as
  // our temporary was really created by this call.
  if (create_new) flags |= proto::kOpenCreate | proto::kOpenExclude;
  if (read_back) flags |= proto::kOpenRead;
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = async::make_oneshot<proto::ClientResult<RemoteFile>>();
  auto task = [](asio::any_io_executor ex, std::shared_ptr<proto::Client> s, RemotePath p, std::uint32_t flags,
                 Attrs attrs, bool create_new,
                 async::OneShotSender<proto::ClientResult<RemoteFile>> tx) -> asio::awaitable<void> {
    auto h = co_await s->open(p.text(), flags, attrs);
    if (!h) {
      tx.send(std::unexpected(h.error()));
      co_return;
    }
    // Nobody waiting: this record's drop closes the handle and removes what it made.
    std::optional<RemotePath> temp;
    // A file that existed before is not marked, so dropping its record closes the handle and
    // deletes nothing.
    if (create_new) temp = p;
    tx.send(RemoteFile(ex, s, std::move(*h), std::move(temp)));
  };
  asio::co_spawn(ex, task(ex, session, path, flags, attrs, create_new, std::move(tx)), asio::detached);
  auto out = co_await rx.wait();
  if (!out) co_return proto::client_fail(CK::unexpected, "file open interrupted");
  co_return std::move(*out);
}

// Looks at the path, opens it, then looks at the open handle. Only when both looks agree is it the
// same file, so an entry swapped between the two requests is noticed.
asio::awaitable<proto::ClientResult<RemoteFile>> reopen_temporary(std::shared_ptr<proto::Client> session,
                                                                  const RemotePath& path) {
  // A link in its place is never followed: only a regular file is ours.
  CO_TRY(st, co_await session->lstat(path.text()));
  if (!st.is_file()) co_return proto::client_fail(CK::unexpected, "not a regular file");
  // Opened without create, so this record has no temporary yet: if the check below fails, its drop
  // closes the handle and leaves the file alone.
  CO_TRY(f, co_await open_remote(session, path, false, true, Attrs{}));
  auto now = co_await session->fstat(*f.handle());
  if (!now || !same_optional_identity(*now, st) || now->permissions != st.permissions)
    co_return proto::client_fail(CK::unexpected, "changed while it was opened");
  auto ex = co_await asio::this_coro::executor;
  // The handle moves to a second record that also names the temporary; from here on, dropping that
  // one removes the file. The first is left with nothing to close.
  auto h = f.take_handle();
  co_return RemoteFile(ex, session, std::move(*h), path);
}

// The handle is taken out before the CLOSE is sent, so neither a second call nor the destructor
// sends another, even if this one fails. With no handle left the result is success.
asio::awaitable<BrowserResult<void>> close_remote(RemoteFile& file) {
  auto h = file.take_handle();
  if (!h) co_return BrowserResult<void>{};
  auto s = file.session();
  auto r = co_await s->close(*h);
  if (!r) co_return std::unexpected(from_client(r.error()));
  co_return BrowserResult<void>{};
}

// None means the server has no usable statvfs, which callers must keep apart from 0 bytes free.
asio::awaitable<BrowserResult<std::optional<std::uint64_t>>> available_space(const Browser& b,
                                                                            const RemotePath& path) {
  if (!b.statvfs) co_return std::optional<std::uint64_t>();
  Bytes data;
  wire::Writer(data).string(path.text());
  auto s = b.session;
  auto r = co_await s->extended("statvfs@openssh.com", data);
  if (!r) co_return std::unexpected(from_client(r.error()));
  // The reply holds eleven 64-bit fields, 88 bytes; the first five are read, in order.
  if (r->type != proto::Type::extended_reply || r->body.size() < 88) co_return fail(K::io);
  wire::Reader rd(r->body);
  (void)rd.u64();  // f_bsize
  // Block counts are in units of this fragment size, not of f_bsize: 1000 available blocks of 4096
  // give 4096000 bytes.
  const std::uint64_t frsize = rd.u64();
  (void)rd.u64();  // f_blocks
  (void)rd.u64();  // f_bfree
  const std::uint64_t bavail = rd.u64();
  std::uint64_t bytes;
  // A product past 64 bits is reported as the largest value, not as a small wrapped one that would
  // look like a full disk.
  if (__builtin_mul_overflow(bavail, frsize, &bytes)) bytes = UINT64_MAX;
  co_return std::optional<std::uint64_t>(bytes);
}

// Uses lstat, so a link put at the path is judged itself and counts as changed. A path that is
// gone gives the server's error instead of `changed`.
asio::awaitable<BrowserResult<void>> verify_unchanged(std::shared_ptr<proto::Client> session, const RemotePath& path,
                                                      const Attrs& expected) {
  auto now = co_await session->lstat(path.text());
  if (!now) co_return std::unexpected(from_client(now.error()));
  if (!unchanged(*now, expected)) co_return fail(K::changed);
  co_return BrowserResult<void>{};
}

// The removal is sent only after the comparison has passed; a path that is already missing is an
// error here, not a success.
asio::awaitable<BrowserResult<void>> remove_if_unchanged(std::shared_ptr<proto::Client> session,
                                                         const RemotePath& path, const Attrs& expected) {
  auto same = co_await verify_unchanged(session, path, expected);
  CO_VALUE(same);
  auto r = co_await session->remove(path.text());
  if (!r) co_return std::unexpected(from_client(r.error()));
  co_return BrowserResult<void>{};
}

// Creates the temporary, looks up the target and, if asked, the free space, all at once. A failed
// open or space query is not returned as this call's error: it is stored in the result, where the
// caller has to check it.
asio::awaitable<BrowserResult<std::shared_ptr<PreparedUpload>>> prepare(std::shared_ptr<Browser> b,
                                                                        const RemotePath& target, const TransferId& id,
                                                                        bool space, bool read_back) {
  using namespace asio::experimental::awaitable_operators;
  CO_TRY(temp, temp_name(target, id));
  auto parent = target.parent();
  if (!parent) co_return fail(K::invalid_path);
  auto out = std::make_shared<PreparedUpload>();
  auto s = b->session;
  Attrs mode;
  // Only the owner may read the data while it is being uploaded.
  mode.permissions = 0600;
  // These awaitables are joined with && below, so the requests overlap instead of costing one
  // round trip each. `temp` and `mode` are passed by reference and have to live until then.
  auto look = s->lstat(target.text());
  auto made = open_remote(s, temp, true, read_back, mode);
  proto::ClientResult<Attrs> st = Attrs{};
  if (space) {
    auto avail = available_space(*b, *parent);
    auto all = co_await (std::move(look) && std::move(made) && std::move(avail));
    st = std::move(std::get<0>(all));
    out->temporary.emplace(std::move(std::get<1>(all)));
    out->space = std::move(std::get<2>(all));
  } else {
    auto both = co_await (std::move(look) && std::move(made));
    st = std::move(std::get<0>(both));
    out->temporary.emplace(std::move(std::get<1>(both)));
  }
  if (st) {
    out->target = std::move(*st);
  } else if (!st.error().is_status(proto::kNoSuchFile)) {
    co_await drop_prepared(out);
    co_return std::unexpected(from_client(st.error()));
  }
  co_return out;
}

asio::awaitable<void> drop_prepared(std::shared_ptr<PreparedUpload> p) {
  // Covers no record, no temporary, and a temporary whose open failed.
  if (!p || !p->temporary || !*p->temporary) co_return;
  (void)co_await discard(**p->temporary);
  p->temporary.reset();
}

// Removes the temporary while the caller waits, where the destructor would do it in the
// background. Taking the temporary out first keeps the destructor from doing it again. If fstat
// fails, the file stays on the server and the destructor still closes the handle.
asio::awaitable<BrowserResult<void>> discard(RemoteFile& file) {
  auto temp = file.release_temporary();
  if (!temp) co_return co_await close_remote(file);
  if (!file.handle()) co_return fail(K::protocol);
  auto s = file.session();
  auto st = co_await s->fstat(*file.handle());
  if (!st) co_return std::unexpected(from_client(st.error()));
  auto closed = co_await close_remote(file);
  CO_VALUE(closed);
  co_return co_await remove_if_unchanged(s, *temp, *st);
}

}  // namespace write

// ---- the publishing rename ----

asio::awaitable<BrowserResult<void>> Browser::rename(const RemotePath& from, const RemotePath& to, bool replace) const {
  auto fs = split_parent(from.text()), ts = split_parent(to.text());
  if (!fs || !ts) co_return fail(K::invalid_path);
  auto s = session;
  // The extension replaces the target in one step on the server. Its failure is final: the steps
  // below are for servers without it, or for a rename that must not replace.
  if (replace && posix_rename) {
    Bytes data;
    wire::Writer(data).string(from.text()).string(to.text());
    auto r = co_await s->extended("posix-rename@openssh.com", data);
    if (!r) co_return std::unexpected(from_client(r.error()));
    if (r->type != proto::Type::status) co_return fail(K::io);
    auto ok = proto::Client::status_of(*r);
    if (!ok) co_return std::unexpected(from_client(ok.error()));
    co_return BrowserResult<void>{};
  }
  auto first = co_await s->rename(from.text(), to.text());
  if (first) co_return BrowserResult<void>{};
  if (!first.error().is_status(proto::kFailure)) co_return std::unexpected(from_client(first.error()));
  // A version 3 server answers FAILURE when the target exists.
  auto to_st = co_await s->lstat(to.text());
  // With no target there, the FAILURE had another cause, so the first error is the one to report.
  if (!to_st) co_return std::unexpected(from_client(first.error()));
  if (!replace) co_return fail(K::already_exists);
  auto from_st = co_await s->lstat(from.text());
  if (!from_st) co_return std::unexpected(from_client(from_st.error()));
  // A folder does not replace a file, nor a file a folder.
  if (from_st->is_directory() != to_st->is_directory()) co_return fail(K::already_exists);
  // Two paths can name one entry, as "/a/f" and "/link/f" do when "/link" points to "/a". Going on
  // would remove an empty folder that is also the source, or move a file away from its own rename.
  // The parents are resolved, not the entries, since resolving an entry that is a link would give
  // its destination.
  if (fs->name == ts->name) {
    auto pf = co_await s->realpath(fs->parent);
    if (!pf) co_return std::unexpected(from_client(pf.error()));
    CO_TRY(cf, from_realpath(*pf));
    auto pt = co_await s->realpath(ts->parent);
    if (!pt) co_return std::unexpected(from_client(pt.error()));
    CO_TRY(ct, from_realpath(*pt));
    if (cf.text() == ct.text()) co_return BrowserResult<void>{};  // one and the same entry
  }
  if (to_st->is_directory()) {
    // Only an empty folder goes, so nothing is lost if the rename then fails.
    auto r = co_await s->rmdir(to.text());
    if (!r) co_return std::unexpected(from_client(r.error()));
    auto again = co_await s->rename(from.text(), to.text());
    if (!again) co_return std::unexpected(from_client(again.error()));
    co_return BrowserResult<void>{};
  }
  // The old file is moved aside, not removed, until the new one is in its
  // place; a failed move back in is undone.
  CO_TRY(aside, RemotePath::temp_sibling(to, RecordId::make().bytes()));
  // Stays in the target's folder: "/d/a.txt" becomes "/d/.a.txt." plus eight hex digits and
  // ".korvane-part".
  auto away = co_await s->rename(to.text(), aside.text());
  if (!away) co_return std::unexpected(from_client(away.error()));
  auto in = co_await s->rename(from.text(), to.text());
  if (!in) {
    // Whether or not this works, the caller gets the error of the failed move in.
    auto back = co_await s->rename(aside.text(), to.text());
    if (!back) log::logger("korvane_sftp::write")->warn("the replaced file could not be put back; it stays beside the target");
    co_return std::unexpected(from_client(in.error()));
  }
  auto gone = co_await s->remove(aside.text());
  // The new file is already in place, so a leftover only earns a warning and the rename succeeds.
  if (!gone) log::logger("korvane_sftp::write")->warn("the replaced file stays beside the target: {}", from_client(gone.error()).code_text());
  co_return BrowserResult<void>{};
}

}  // namespace korvane::sftp::browser
