/*
 * Opens an SFTP session on a byte stream and hands out remote handles that close themselves.
 * Browser::open negotiates version 3, then records the limits, the known extensions and the home
 * folder, and gives up at the first failure. Browser::request opens a file or folder in a detached
 * task and passes the result back through a one-shot channel. Whoever ends up owning the
 * RemoteHandle, even an abandoned channel, sends the CLOSE when dropping it.
 */
#include "sftp/browser/browser.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "common/async/oneshot.h"

namespace korvane::sftp::browser {
namespace {
using K = BrowserError::Kind;
constexpr std::string_view kLimits = "limits@openssh.com";
}  // namespace

BrowserError from_client(const proto::ClientError& e) {
  return BrowserError::of(e.kind == proto::ClientError::Kind::timeout ? K::timeout : K::io);
}

BrowserResult<RemotePath> from_realpath(const std::vector<proto::NameEntry>& entries) {
  // A REALPATH reply carries exactly one name; none, several or an empty one breaks the protocol.
  if (entries.size() != 1 || entries[0].name.empty()) return fail(K::protocol);
  return RemotePath::from_server(entries[0].name);
}

// ---- NewFileModes ----

std::optional<std::uint32_t> NewFileModes::find(const RemotePath& folder) const {
  std::lock_guard lock(m_);
  auto it = modes_.find(folder.text());
  if (it == modes_.end()) return std::nullopt;
  return it->second;
}

void NewFileModes::remember(const RemotePath& folder, std::uint32_t mode) {
  std::lock_guard lock(m_);
  // A full table is emptied as a whole, even if this folder is already in it. Losing an entry only
  // makes find() return none for that folder again.
  if (modes_.size() >= kMaxFolders) modes_.clear();
  modes_[folder.text()] = mode;
}

// ---- RemoteHandle ----

RemoteHandle& RemoteHandle::operator=(RemoteHandle&& o) noexcept {
  // Without this test, assigning a handle to itself would close it in release().
  if (this != &o) {
    release();
    ex_ = std::move(o.ex_);
    // Moving the optional alone would leave the source engaged, and its destructor would send a
    // CLOSE too.
    handle_ = std::exchange(o.handle_, std::nullopt);
    session_ = std::move(o.session_);
  }
  return *this;
}

RemoteHandle::~RemoteHandle() { release(); }

void RemoteHandle::release() {
  if (!handle_ || !session_) return;
  auto h = std::exchange(handle_, std::nullopt);
  auto s = session_;
  // co_spawn receives the lambda itself and keeps it until the coroutine ends, so the captured
  // session and handle outlive this object. The reply is dropped, as nobody is left to hear of a
  // failure.
  asio::co_spawn(ex_, [s, h = std::move(*h)]() -> asio::awaitable<void> { (void)co_await s->close(h); },
                 asio::detached);
}

BrowserResult<std::string_view> RemoteHandle::handle() const {
  if (!handle_) return fail(K::protocol);
  return std::string_view(*handle_);
}

BrowserResult<std::string> RemoteHandle::take() {
  if (!handle_) return fail(K::protocol);
  return *std::exchange(handle_, std::nullopt);
}

asio::awaitable<BrowserResult<void>> RemoteHandle::close() {
  // The handle is taken out before the wait, so the destructor sends no second CLOSE even if this
  // one fails or is abandoned.
  CO_TRY(h, take());
  auto s = session_;
  auto r = co_await s->close(h);
  if (!r) co_return std::unexpected(from_client(r.error()));
  co_return BrowserResult<void>{};
}

// ---- Browser ----

asio::awaitable<BrowserResult<std::shared_ptr<Browser>>> Browser::open(std::unique_ptr<ssh::proto::ByteStream> stream,
                                                                       std::chrono::seconds request_timeout,
                                                                       bool small_pipeline) {
  auto b = std::make_shared<Browser>();
  b->small_pipeline = small_pipeline;
  proto::ClientOptions o;
  o.request_timeout = request_timeout;
  // Reads small_pipeline, so that must be set before: 4 requests in flight with it, else 32.
  o.depth = b->depth();
  b->session = proto::Client::start(std::move(stream), o);
  auto& s = *b->session;

  auto v = co_await s.init(3);
  if (!v) co_return std::unexpected(from_client(v.error()));
  if (v->version != 3) co_return fail(K::protocol);

  if (v->extension(kLimits) == "1") {
    auto r = co_await s.extended(kLimits, {});
    if (!r) co_return std::unexpected(from_client(r.error()));
    // The body must hold four 64-bit numbers: 4 * 8 = 32 bytes.
    if (r->type != proto::Type::extended_reply || r->body.size() < 32) co_return fail(K::io);
    wire::Reader rd(r->body);
    // Zero means the server states no limit, which becomes an empty optional. Each call reads the
    // next number, so the four assignments below must keep the order of the reply.
    auto field = [&rd]() -> std::optional<std::uint64_t> {
      std::uint64_t x = rd.u64();
      return x ? std::optional(x) : std::nullopt;
    };
    Limits l;
    l.max_packet_length = field();
    l.max_read_length = field();
    l.max_write_length = field();
    l.max_open_handles = field();
    b->limits = l;
    s.set_limits(l);
  }
  // Versions are compared exactly: an extension offered with another number counts as not offered.
  b->posix_rename = v->extension("posix-rename@openssh.com") == "1";
  b->statvfs = v->extension("statvfs@openssh.com") == "2";
  b->fsync = v->extension("fsync@openssh.com") == "1";
  b->lsetstat = v->extension("lsetstat@openssh.com") == "1";
  b->expand_path = v->extension("expand-path@openssh.com") == "1";

  auto home = co_await s.realpath(".");
  if (!home) co_return std::unexpected(from_client(home.error()));
  auto path = from_realpath(*home);
  b->home = CO_VALUE(path);
  co_return b;
}

asio::awaitable<BrowserResult<RemoteHandle>> Browser::request(const RemotePath& path, bool directory) const {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = async::make_oneshot<BrowserResult<RemoteHandle>>();
  // Captures nothing and takes all it needs as by-value parameters, which live in the coroutine's
  // frame. The task thus keeps the client alive without the Browser or the caller.
  auto task = [](asio::any_io_executor ex, std::shared_ptr<proto::Client> s, std::string p, bool dir,
                 async::OneShotSender<BrowserResult<RemoteHandle>> tx) -> asio::awaitable<void> {
    proto::ClientResult<std::string> h = proto::client_fail(proto::ClientError::Kind::io);
    if (dir)
      h = co_await s->opendir(p);
    else
      h = co_await s->open(p, proto::kOpenRead);
    if (!h) {
      // The server's refusal is kept: a pane says why a folder did not open.
      auto e = from_client(h.error());
      if (h.error().is_status(proto::kPermissionDenied)) e = BrowserError::of(K::permission_denied);
      tx.send(std::unexpected(std::move(e)));
      co_return;
    }
    // A caller that is gone leaves the handle to this value, which closes it.
    tx.send(RemoteHandle(ex, std::move(*h), s));
  };
  asio::co_spawn(ex, task(ex, session, path.text(), directory, std::move(tx)), asio::detached);
  auto out = co_await rx.wait();
  // An empty result means the task ended without sending anything.
  if (!out) co_return fail(K::io);
  co_return std::move(*out);
}

}  // namespace korvane::sftp::browser
