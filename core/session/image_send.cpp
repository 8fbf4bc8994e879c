#include "core/session/image_send.h"

#include <sys/stat.h>

#include <asio/this_coro.hpp>

#include <chrono>
#include <deque>
#include <fstream>

#include "core/image/image_file.h"
#include "core/session/connection_transport.h"
#include "core/session/session.h"
#include "core/session/sftp_handles.h"
#include "sftp/browser/blocking.h"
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

// Read on the blocking pool; the size is checked before anything is read.
Result<Bytes> read_image(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected(local_read_error(ec));
  if (size > kMaxImageBytes) return std::unexpected(image_error(ErrorCode::invalid_input));
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(local_read_error(std::error_code(errno, std::generic_category())));
  Bytes data(size);
  in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size));
  if (std::uint64_t(in.gcount()) != size) return std::unexpected(CodedError::core(ErrorCode::local_io));
  return data;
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

// The data in write-sized pieces, a pipeline of them in flight.
asio::awaitable<Result<void>> write_all(const sb::Browser& b, const std::string& handle, ByteView data) {
  auto len = sb::write::chunk_len(b, handle.size());
  if (!len) co_return fail_core(ErrorCode::protocol_error);
  const std::uint64_t chunk = *len;
  const std::size_t depth = sb::transfer_depth(b, chunk);
  auto session = b.session;
  std::deque<proto::Client::Pending> inflight;
  std::uint64_t offset = 0;
  while (offset < data.size() || !inflight.empty()) {
    if (offset < data.size() && inflight.size() < depth) {
      const auto n = std::size_t(std::min<std::uint64_t>(chunk, data.size() - offset));
      auto sent = co_await session->send_write(handle, offset, data.subspan(std::size_t(offset), n));
      if (!sent) co_return fail(sftp_error(sent.error()));
      inflight.push_back(std::move(*sent));
      offset += n;
      continue;
    }
    auto reply = co_await inflight.front().reply();
    inflight.pop_front();
    if (!reply) co_return fail(sftp_error(reply.error()));
    if (auto st = proto::Client::status_of(*reply); !st) co_return fail(sftp_error(st.error()));
  }
  co_return Result<void>{};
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
  // Named: gcc 12 frees temporaries of a co_await operand too early.
  auto reader = [file = req.file] { return read_image(file); };
  auto read = co_await sb::on_pool(std::move(reader));
  if (!read) co_return fail(CodedError::internal());
  Bytes data = CO_VALUE(*read);

  const auto kind = image::image_kind(data);
  if (!kind) co_return fail(image_error(ErrorCode::unsupported));
  if (req.strip) {
    auto stripped = image::strip_metadata(*kind, data);
    if (!stripped) co_return fail(image_error(ErrorCode::invalid_input));
    data = std::move(*stripped);
  }

  CO_TRY(handle, co_await open_sftp_browser(registry, req.session, cancel));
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
  CO_TRY(created, co_await create_unique(b, folder, now, first, *kind));
  auto& [remote, path] = created;
  auto handle_text = remote.copy_handle();
  if (!handle_text) co_return fail(CodedError::from_sftp(handle_text.error()));
  // Until it is closed whole, dropping the file removes it again.
  CO_CHECK(co_await write_all(b, *handle_text, data));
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
    co_return out;
  }
  CO_CHECK(paste_path(registry, req.attachment, *quoted + " "));
  co_return out;
}

}  // namespace korvane::core::session
