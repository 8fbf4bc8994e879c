// The client's typed requests and the checks of their replies, over send/request.
#include <string>
#include <type_traits>
#include <vector>

#include "sftp/proto/client.h"

namespace korvane::sftp::proto {

// ---- reply checks ----

ClientResult<void> Client::status_of(const Reply& r) {
  // Also serves status_instead below, so a wrong type and a short body are told apart from a
  // failure the server reports.
  if (r.type != Type::status) return client_fail(ClientError::Kind::unexpected, "expected a status");
  // Checked up front so the code is not taken from a failed read. Four bytes are enough: a bare
  // code is a valid status.
  if (r.body.size() < 4) return client_fail(ClientError::Kind::unexpected, "short status");
  wire::Reader rd(r.body);
  const std::uint32_t code = rd.u32();
  if (code == kOk) return {};
  // Older servers may leave out the message and its language.
  std::string message;
  // A message cut short is dropped, yet the code is still reported. The language tag is not read.
  if (rd.remaining()) {
    auto t = rd.text();
    if (rd.ok()) message = std::string(t);
  }
  return std::unexpected(ClientError::status(code, std::move(message)));
}

namespace {
// A STATUS where another reply was expected: the server's error (or, for an
// OK status, an unexpected reply).
template <class T>
ClientResult<T> status_instead(const Reply& r) {
  // Any error leaves here, including status_of's own for a short body, so the line below is
  // reached on kOk alone.
  TRY(Client::status_of(r));
  return client_fail(ClientError::Kind::unexpected, "unexpected OK status");
}

// One request and the check its reply must pass.
template <class Check>
asio::awaitable<std::invoke_result_t<Check, Reply>> ask(Client& c, Packet p, Check check) {
  // The typed requests hand this awaitable back unstarted, so packet and check are taken by value
  // to live in the coroutine frame; a reference to the caller's local Packet would dangle. The
  // Client is a reference and must outlive the awaitable.
  auto r = co_await c.request(std::move(p));
  auto reply = CO_VALUE(r);
  // Moved in so that data_of can take over the body; the other checks bind it as a const
  // reference.
  co_return check(std::move(reply));
}

Packet path_packet(Type t, std::string_view path) {
  // The size is the string's 4-byte length plus its bytes: "/tmp" takes 8. Handles have the same
  // shape on the wire, so close, fstat and readdir come here too.
  Packet p(t, path.size() + 4);
  p.writer().string(path);
  return p;
}

Packet attrs_packet(Type t, std::string_view path, const Attrs& attrs) {
  // 40 covers the path's length field (4) and a full record without extended pairs: flags 4, size
  // 8, owner 8, permissions 4, times 8, together 36.
  Packet p(t, path.size() + 40);
  auto w = p.writer();
  w.string(path);
  encode_attrs(w, attrs);
  return p;
}
}  // namespace

ClientResult<std::string> Client::handle_of(const Reply& r) {
  // Tested before the type check so that a refusal such as kPermissionDenied keeps its code and
  // does not turn into "expected a handle".
  if (r.type == Type::status) return status_instead<std::string>(r);
  if (r.type != Type::handle) return client_fail(ClientError::Kind::unexpected, "expected a handle");
  wire::Reader rd(r.body);
  std::string h(rd.text());
  if (!rd.ok()) return client_fail(ClientError::Kind::unexpected, "bad handle reply");
  return h;
}

// Taken by value, unlike in the other checks, because the reply's body itself becomes the result.
ClientResult<Bytes> Client::data_of(Reply r) {
  if (r.type == Type::status) return status_instead<Bytes>(r);
  if (r.type != Type::data) return client_fail(ClientError::Kind::unexpected, "expected data");
  // A member is not moved implicitly on return, so without std::move the whole block would be
  // copied.
  return std::move(r.body);  // checked, and its length field dropped, on arrival
}

ClientResult<Attrs> Client::attrs_of(const Reply& r) {
  if (r.type == Type::status) return status_instead<Attrs>(r);
  if (r.type != Type::attrs) return client_fail(ClientError::Kind::unexpected, "expected attributes");
  wire::Reader rd(r.body);
  Attrs a;
  // Bytes left over after the record are ignored.
  if (!decode_attrs(rd, a)) return client_fail(ClientError::Kind::unexpected, "bad attributes");
  return a;
}

ClientResult<std::vector<NameEntry>> Client::names_of(const Reply& r) {
  if (r.type == Type::status) return status_instead<std::vector<NameEntry>>(r);
  if (r.type != Type::name) return client_fail(ClientError::Kind::unexpected, "expected names");
  wire::Reader rd(r.body);
  std::vector<NameEntry> out;
  if (!decode_names(rd, out)) return client_fail(ClientError::Kind::unexpected, "bad name reply");
  return out;
}

// ---- typed requests ----

asio::awaitable<ClientResult<Version>> Client::init(std::uint32_t version) {
  Packet p(Type::init, 4);
  p.writer().u32(version);
  auto r = co_await request(std::move(p));
  auto reply = CO_VALUE(r);
  // A STATUS gets no special treatment here: any other type gives the same error.
  if (reply.type != Type::version) co_return client_fail(ClientError::Kind::unexpected, "expected VERSION");
  wire::Reader rd(reply.body);
  Version v;
  v.version = rd.u32();
  // Extension pairs run to the end of the body without a count. A failed read ends the loop, and a
  // half-read pair is not kept.
  while (rd.ok() && rd.remaining() > 0) {
    std::string name(rd.text());
    std::string data(rd.text());
    if (rd.ok()) v.extensions.emplace_back(std::move(name), std::move(data));
  }
  // Also catches a body too short for the version number. The number itself is not judged here;
  // the caller compares it.
  if (!rd.ok()) co_return client_fail(ClientError::Kind::unexpected, "bad VERSION");
  co_return v;
}

asio::awaitable<ClientResult<std::string>> Client::open(std::string_view path, std::uint32_t pflags,
                                                        const Attrs& attrs) {
  // Not a coroutine: path and attrs are encoded during the call, so temporaries passed in need not
  // outlive it. The same holds for the other requests that return ask or request directly.
  Packet p(Type::open, path.size() + 32);
  auto w = p.writer();
  w.string(path).u32(pflags);
  encode_attrs(w, attrs);
  return ask(*this, std::move(p), &Client::handle_of);
}

asio::awaitable<ClientResult<std::string>> Client::opendir(std::string_view path) {
  return ask(*this, path_packet(Type::opendir, path), &Client::handle_of);
}

asio::awaitable<ClientResult<void>> Client::close(std::string_view handle) {
  return ask(*this, path_packet(Type::close, handle), &Client::status_of);
}

asio::awaitable<ClientResult<Bytes>> Client::read(std::string_view handle, std::uint64_t offset,
                                                  std::uint32_t length) {
  // This is a coroutine, so the handle is first read when the result is awaited and must live
  // until then. An absent limit allows any length; with a limit of 10, 10 passes and 11 is refused
  // before a packet is built.
  if (auto l = limits(); l && l->max_read_length && length > *l->max_read_length)
    co_return client_fail(ClientError::Kind::limit, "read longer than the server allows");
  Packet p(Type::read, handle.size() + 16);
  p.writer().string(handle).u64(offset).u32(length);
  auto asking = ask(*this, std::move(p), &Client::data_of);
  // An asio awaitable can be moved but not copied, hence the move of the named one.
  co_return co_await std::move(asking);
}

asio::awaitable<ClientResult<Client::Pending>> Client::send_write(std::string_view handle, std::uint64_t offset,
                                                                  ByteView data) {
  if (auto l = limits(); l && l->max_write_length && data.size() > *l->max_write_length)
    co_return client_fail(ClientError::Kind::limit, "write longer than the server allows");
  // Waits before the packet is built, so a stalled session does not hold a second copy of the
  // data. The caller's handle and data must stay valid across this wait.
  if (auto room = co_await room_to_queue(); !room) co_return std::unexpected(room.error());
  Packet p(Type::write, handle.size() + 16 + data.size());
  p.writer().string(handle).u64(offset).string(data);
  // Gives back a Pending without waiting for the reply, which lets a caller keep several writes in
  // flight.
  co_return co_await send(std::move(p));
}

asio::awaitable<ClientResult<void>> Client::write(std::string_view handle, std::uint64_t offset, ByteView data) {
  auto sent = co_await send_write(handle, offset, data);
  auto pending = CO_VALUE(sent);
  auto r = co_await pending.reply();
  auto reply = CO_VALUE(r);
  co_return status_of(reply);
}

asio::awaitable<ClientResult<Attrs>> Client::stat(std::string_view path) {
  // STAT follows a symbolic link; LSTAT below describes the link itself.
  return ask(*this, path_packet(Type::stat, path), &Client::attrs_of);
}

asio::awaitable<ClientResult<Attrs>> Client::lstat(std::string_view path) {
  return ask(*this, path_packet(Type::lstat, path), &Client::attrs_of);
}

asio::awaitable<ClientResult<Attrs>> Client::fstat(std::string_view handle) {
  return ask(*this, path_packet(Type::fstat, handle), &Client::attrs_of);
}

asio::awaitable<ClientResult<void>> Client::setstat(std::string_view path, const Attrs& attrs) {
  return ask(*this, attrs_packet(Type::setstat, path, attrs), &Client::status_of);
}

asio::awaitable<ClientResult<void>> Client::fsetstat(std::string_view handle, const Attrs& attrs) {
  return ask(*this, attrs_packet(Type::fsetstat, handle, attrs), &Client::status_of);
}

asio::awaitable<ClientResult<std::vector<NameEntry>>> Client::readdir(std::string_view handle) {
  // One call gives one batch. The end of the directory comes as an error with kEof, so callers
  // repeat until they see it.
  return ask(*this, path_packet(Type::readdir, handle), &Client::names_of);
}

asio::awaitable<ClientResult<void>> Client::remove(std::string_view path) {
  return ask(*this, path_packet(Type::remove, path), &Client::status_of);
}

asio::awaitable<ClientResult<void>> Client::mkdir(std::string_view path, const Attrs& attrs) {
  return ask(*this, attrs_packet(Type::mkdir, path, attrs), &Client::status_of);
}

asio::awaitable<ClientResult<void>> Client::rmdir(std::string_view path) {
  return ask(*this, path_packet(Type::rmdir, path), &Client::status_of);
}

asio::awaitable<ClientResult<std::vector<NameEntry>>> Client::realpath(std::string_view path) {
  // The server answers with a NAME reply; its entries are passed on without checking that there is
  // exactly one.
  return ask(*this, path_packet(Type::realpath, path), &Client::names_of);
}

asio::awaitable<ClientResult<void>> Client::rename(std::string_view from, std::string_view to) {
  Packet p(Type::rename, from.size() + to.size() + 8);
  p.writer().string(from).string(to);
  return ask(*this, std::move(p), &Client::status_of);
}

asio::awaitable<ClientResult<Reply>> Client::extended(std::string_view name, ByteView data) {
  // The data goes in raw, with no length field, so the caller encodes it as the extension demands.
  Packet p(Type::extended, name.size() + 4 + data.size());
  p.writer().string(name).raw(data);
  // The reply is not checked: the caller must tell a STATUS from an EXTENDED_REPLY.
  return request(std::move(p));
}

}  // namespace korvane::sftp::proto
