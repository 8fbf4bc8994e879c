#include "core/session/image_send.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <deque>

#include "core/image/image_file.h"
#include "core/session/connection_transport.h"
#include "core/session/session.h"
#include "core/session/sftp_handles.h"
#include "common/async/oneshot.h"
#include "common/async/runtime.h"
#include "common/async/strand.h"
#include "common/unique_fd.h"
#include "sftp/browser/blocking.h"
#include "sftp/browser/listing.h"
#include "sftp/browser/ops.h"
#include "sftp/browser/read.h"
#include "sftp/browser/write.h"
#include "term/binding/terminal.h"

namespace korvane::core::session {
namespace {

namespace sb = sftp::browser;
namespace proto = sftp::proto;
using image::ImageKind;

CodedError image_error(ErrorCode code) { return CodedError("image", code); }
CodedError sftp_error(const proto::ClientError& e) { return CodedError::from_sftp(sb::ops::status_error(e)); }

// What is read first: enough for a JPEG's segments up to its scan data.
constexpr std::size_t kImageHead = 256 * 1024;
// The rest of a file that goes up as it is, read in blocks one ahead of the writes.
constexpr std::size_t kImageBlock = 1024 * 1024;

// Exactly `n` bytes of the file at `at`.
Result<Bytes> read_at(int fd, std::uint64_t at, std::size_t n) {
  Bytes b(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, b.data() + got, n - got, off_t(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::unexpected(CodedError::core(ErrorCode::local_io));
    got += std::size_t(r);
  }
  return b;
}

// The bytes that go up: `head`, then the file's bytes [rest_from, rest_to)
// as they are, read while the head's writes are on their way (a JPEG whose
// metadata lies before its scan, or any image sent unstripped); a file that
// needs the whole of it read to be stripped is all in `head`.
struct Prepared {
  Bytes head;
  ImageKind kind{};
  std::shared_ptr<UniqueFd> file;
  std::uint64_t rest_from = 0, rest_to = 0;
};

// On the blocking pool; the size is checked before anything is read.
Result<Prepared> prepare_image(const std::filesystem::path& file, bool strip) {
  auto fd = std::make_shared<UniqueFd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!*fd) return std::unexpected(local_read_error(std::error_code(errno, std::generic_category())));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(local_read_error(std::error_code(errno, std::generic_category())));
  if (!S_ISREG(st.st_mode)) return std::unexpected(CodedError::core(ErrorCode::local_io));
  const auto size = std::uint64_t(st.st_size);
  if (size > kMaxImageBytes) return std::unexpected(image_error(ErrorCode::invalid_input));
  auto first = read_at(fd->get(), 0, std::size_t(std::min<std::uint64_t>(size, kImageHead)));
  if (!first) return std::unexpected(first.error());
  const auto kind = image::image_kind(*first);
  if (!kind) return std::unexpected(image_error(ErrorCode::unsupported));
  Prepared out;
  out.kind = *kind;
  if (!strip || *kind == ImageKind::jpg) {
    std::optional<image::JpegHead> jpeg;
    if (strip) jpeg = image::strip_jpeg_head(*first);
    if (!strip || jpeg) {
      out.rest_from = strip ? jpeg->rest_at : first->size();
      out.head = strip ? std::move(jpeg->head) : std::move(*first);
      out.rest_to = size;
      out.file = std::move(fd);
      return out;
    }
  }
  // Stripped from the whole file.
  auto whole = first->size() == size ? std::move(first) : read_at(fd->get(), 0, std::size_t(size));
  if (!whole) return std::unexpected(whole.error());
  auto stripped = image::strip_metadata(*kind, *whole);
  if (!stripped) return std::unexpected(image_error(ErrorCode::invalid_input));
  out.head = std::move(*stripped);
  return out;
}

// Starts reading [at, at + n) of the file on the blocking pool; the receiver
// gets it (nothing when the pool is gone). The read holds the file open.
async::OneShotReceiver<Result<Bytes>> read_ahead(std::shared_ptr<UniqueFd> file, std::uint64_t at, std::size_t n) {
  auto [tx, rx] = async::make_oneshot<Result<Bytes>>();
  if (auto rt = async::core_runtime())
    asio::post((*rt)->pool(), [file = std::move(file), at, n, tx = std::move(tx)]() mutable {
      (void)tx.send(read_at(file->get(), at, n));
    });
  return std::move(rx);
}

// The home folder as the server's shell knows it: expand-path of "~" where
// offered (the SFTP server may start elsewhere), else the realpath of ".".
asio::awaitable<Result<std::string>> remote_home(const sb::Browser& b) {
  if (b.expand_path) {
    Bytes arg;
    wire::Writer(arg).string("~");
    auto r = co_await b.session->extended("expand-path@openssh.com", arg);
    if (r) {
      auto names = proto::Client::names_of(*r);
      if (names) {
        auto path = sb::from_realpath(*names);
        if (path) co_return path->text();
      }
    }
  }
  co_return b.home.text();
}

// Every missing folder of `folder` made, private to the user; a folder that
// appears meanwhile (another send) is fine.
asio::awaitable<Result<void>> make_folders(const sb::Browser& b, const std::string& folder) {
  auto session = b.session;
  auto whole = co_await session->stat(folder);
  if (whole && whole->is_directory()) co_return Result<void>{};
  std::size_t at = 0;
  while (at < folder.size()) {
    const auto next = folder.find('/', at + 1);
    const auto prefix = folder.substr(0, next);
    at = next == std::string::npos ? folder.size() : next;
    auto st = co_await session->stat(prefix);
    if (st && st->is_directory()) continue;
    if (st) co_return fail(CodedError::from_sftp(sb::BrowserError::of(sb::BrowserError::Kind::already_exists)));
    if (!st.error().is_status(proto::kNoSuchFile)) co_return fail(sftp_error(st.error()));
    proto::Attrs mode;
    mode.permissions = 0700;
    auto made = co_await session->mkdir(prefix, mode);
    if (made) continue;
    auto again = co_await session->stat(prefix);
    if (!again || !again->is_directory()) co_return fail(sftp_error(made.error()));
  }
  co_return Result<void>{};
}

// The file's WRITEs in write-sized pieces, a pipeline of them in flight:
// each piece leaves as soon as fewer than the pipeline's depth wait for an
// answer (the bytes are copied into the request as it leaves).
class WritePipeline {
public:
  WritePipeline(const sb::Browser& b, std::string handle, std::uint64_t chunk)
      : session_(b.session), handle_(std::move(handle)), chunk_(chunk), depth_(sb::transfer_depth(b, chunk)) {}

  asio::awaitable<Result<void>> send(ByteView data) {
    std::size_t at = 0;
    while (at < data.size()) {
      if (inflight_.size() >= depth_) CO_CHECK(co_await answer());
      const auto n = std::size_t(std::min<std::uint64_t>(chunk_, data.size() - at));
      auto sent = co_await session_->send_write(handle_, offset_, data.subspan(at, n));
      if (!sent) co_return fail(sftp_error(sent.error()));
      inflight_.push_back(std::move(*sent));
      offset_ += n;
      at += n;
    }
    co_return Result<void>{};
  }
  // Every answer in, each a success.
  asio::awaitable<Result<void>> drain() {
    while (!inflight_.empty()) CO_CHECK(co_await answer());
    co_return Result<void>{};
  }

private:
  asio::awaitable<Result<void>> answer() {
    auto reply = co_await inflight_.front().reply();
    inflight_.pop_front();
    if (!reply) co_return fail(sftp_error(reply.error()));
    if (auto st = proto::Client::status_of(*reply); !st) co_return fail(sftp_error(st.error()));
    co_return Result<void>{};
  }

  std::shared_ptr<proto::Client> session_;
  std::string handle_;
  std::uint64_t chunk_;
  std::size_t depth_;
  std::uint64_t offset_ = 0;
  std::deque<proto::Client::Pending> inflight_;
};

// The prepared bytes, the file's rest read a block ahead of the writes.
asio::awaitable<Result<void>> write_all(const sb::Browser& b, const std::string& handle, const Prepared& p,
                                        const Cancel& cancel) {
  auto len = sb::write::chunk_len(b, handle.size());
  if (!len) co_return fail_core(ErrorCode::protocol_error);
  WritePipeline pipe(b, handle, *len);
  CO_CHECK(co_await pipe.send(p.head));
  std::uint64_t at = p.rest_from;
  auto block = [&] { return std::size_t(std::min<std::uint64_t>(kImageBlock, p.rest_to - at)); };
  async::OneShotReceiver<Result<Bytes>> next;
  if (p.file && at < p.rest_to) next = read_ahead(p.file, at, block());
  while (p.file && at < p.rest_to) {
    auto got = co_await next.wait();
    if (!got) co_return fail(CodedError::internal());
    auto bytes = CO_VALUE(*got);
    at += bytes.size();
    if (at < p.rest_to) next = read_ahead(p.file, at, block());
    CO_CHECK(co_await pipe.send(bytes));
    if (cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
  }
  co_return co_await pipe.drain();
}

// A new file under one of the names, created by the server only when absent;
// a name that is taken moves on to the next counter.
asio::awaitable<Result<std::pair<sb::RemoteFile, std::string>>> create_unique(const sb::Browser& b,
                                                                              const std::string& folder,
                                                                              std::int64_t now, std::uint16_t first,
                                                                              ImageKind kind) {
  auto dir = sb::RemotePath::from_server(folder);
  if (!dir) co_return fail(CodedError::from_sftp(dir.error()));
  proto::Attrs mode;
  mode.permissions = 0600;
  for (int i = 0; i < kImageNameTries; ++i) {
    const auto name = image::upload_name(now, std::uint16_t(first + i), kind);
    auto path = sb::RemotePath::join(*dir, name);
    if (!path) co_return fail(CodedError::from_sftp(path.error()));
    auto session = b.session;
    auto opened = co_await sb::write::open_remote(session, *path, true, false, mode);
    if (opened) co_return std::pair{std::move(*opened), path->text()};
    // SFTP v3 has no "exists" status: OpenSSH answers FAILURE; look whether the name is taken.
    auto st = co_await b.session->lstat(path->text());
    if (!st) co_return fail(sftp_error(opened.error()));
  }
  co_return fail(image_error(ErrorCode::already_exists));
}

Result<void> paste_path(SessionRegistry& registry, const RecordId& attachment, std::string text) {
  auto a = registry.attachment(attachment);
  auto t = a ? a->terminal() : nullptr;
  if (!t) return std::unexpected(CodedError("term", ErrorCode::connection_lost));
  // Through the paste encoder: bracketed where the shell asked for it.
  const auto st = t->perform(term::op::InputBytes{false, term::WipedBytes(std::move(text))});
  switch (st) {
    case term::TermStatus::done: return {};
    case term::TermStatus::closed: return std::unexpected(CodedError("term", ErrorCode::connection_lost));
    case term::TermStatus::busy: return std::unexpected(CodedError("term", ErrorCode::resource_exhausted));
    default: return std::unexpected(CodedError("term", ErrorCode::invalid_input));
  }
}

// Only files named as this program names its uploads, and older than the
// retention: a link, a folder or any other file of the user's stays. Best
// effort: a folder that cannot be read or a file that cannot go changes
// nothing of the send.
asio::awaitable<void> clear_old_uploads(const sb::Browser& b, const std::string& folder, std::int64_t now,
                                        std::uint16_t days, const std::string& sent, const Cancel& cancel) {
  if (days == 0) co_return;
  auto dir = sb::RemotePath::from_server(folder);
  if (!dir) co_return;
  sb::ListingOptions options;
  options.show_hidden = true;
  auto listing = co_await sb::listing::list(b, *dir, options);
  if (!listing) co_return;
  const std::int64_t cut = now - std::int64_t(days) * 86400;
  std::vector<sb::RemotePath> old;
  auto expired = [&](const sb::Entry& e) {
    return e.kind == sb::EntryKind::File && e.modified && *e.modified < cut && image::is_upload_name(e.name);
  };
  for (const auto& e : listing->entries) {
    if (!expired(e)) continue;
    auto path = sb::RemotePath::join(*dir, e.name);
    if (!path || path->text() == sent) continue;
    // Looked at again just before it goes: a file put in its place since the
    // listing (a link, a folder, a newer file) stays.
    auto now_there = co_await sb::ops::stat_entry(b, *path, false);
    if (now_there && expired(*now_there)) old.push_back(std::move(*path));
  }
  if (old.empty() || cancel.is_cancelled()) co_return;
  (void)co_await sb::ops::delete_paths(b, std::move(old), false, cancel);
}

}  // namespace

CodedError local_read_error(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return CodedError::core(ErrorCode::not_found);
  if (ec == std::errc::permission_denied) return CodedError::core(ErrorCode::permission_denied);
  return CodedError::core(ErrorCode::local_io);
}

Result<std::string> image_upload_folder(std::string_view home, std::string_view configured) {
  const auto trimmed = [](std::string_view t) {
    while (t.ends_with('/')) t.remove_suffix(1);
    return t;
  };
  std::string out;
  if (configured == "~") {
    out = home;
  } else if (configured.starts_with("~/")) {
    out = home;
    if (const auto rest = trimmed(configured.substr(2)); !rest.empty()) {
      if (!out.ends_with('/')) out += '/';
      out += rest;
    }
  } else {
    out = trimmed(configured);
  }
  if (out == "/") return out;
  auto path = sb::RemotePath::parse(out);
  if (!path) return std::unexpected(CodedError::from_sftp(path.error()));
  return out;
}

asio::awaitable<Result<SendImageOutcome>> send_image(SessionRegistry& registry, SendImageRequest req, Cancel cancel) {
  using namespace asio::experimental::awaitable_operators;
  // The file is read and stripped on the blocking pool while the session's
  // SFTP opens: neither waits for the other. A file that cannot go up is
  // said before anything of the server. Named: gcc 12 frees temporaries of a
  // co_await operand too early.
  auto preparer = [file = req.file, strip = req.strip] { return prepare_image(file, strip); };
  auto preparing = sb::on_pool(std::move(preparer));
  auto opening = open_sftp_browser(registry, req.session, cancel);
  auto both = std::move(preparing) && std::move(opening);
  auto [prepared, opened] = co_await async::on_a_strand(std::move(both));
  if (!prepared) co_return fail(CodedError::internal());
  if (!*prepared) co_return std::unexpected(std::move(*prepared).error());
  const Prepared upload = std::move(**prepared);
  const ImageKind kind = upload.kind;
  if (!opened) co_return std::unexpected(std::move(opened).error());
  auto handle = std::move(*opened);
  const auto& b = *handle->browser;
  CO_TRY(home, co_await remote_home(b));
  CO_TRY(folder, image_upload_folder(home, req.folder));
  CO_CHECK(co_await make_folders(b, folder));
  if (cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);

  const std::int64_t now = req.now ? req.now()
                                   : std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
  CO_TRY(first, req.random ? req.random() : image::random_u16());
  CO_TRY(created, co_await create_unique(b, folder, now, first, kind));
  auto& [remote, path] = created;
  auto handle_text = remote.copy_handle();
  if (!handle_text) co_return fail(CodedError::from_sftp(handle_text.error()));
  // Until it is closed whole, dropping the file removes it again.
  CO_CHECK(co_await write_all(b, *handle_text, upload, cancel));
  if (cancel.is_cancelled()) co_return fail_core(ErrorCode::cancelled);
  auto closed = co_await sb::write::close_remote(remote);
  if (!closed) co_return fail(CodedError::from_sftp(closed.error()));
  (void)remote.release_temporary();

  SendImageOutcome out;
  out.remote_path = path;
  auto connection = connection_of(handle->transport.lock());
  auto quoted = image::shell_quote_path(path, connection && connection->server_is_windows());
  if (!quoted) {
    out.typed = quoted.error() == image::QuoteRefusal::unsafe_character ? SendImageOutcome::Typed::refused
                                                                        : SendImageOutcome::Typed::windows;
  } else {
    CO_CHECK(paste_path(registry, req.attachment, *quoted + " "));
  }
  // The path is at the prompt first; the clearing only costs the notice's wait.
  co_await clear_old_uploads(b, folder, now, req.retention_days, path, cancel);
  co_return out;
}

}  // namespace korvane::core::session
