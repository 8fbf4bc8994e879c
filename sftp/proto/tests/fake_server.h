#pragma once
// A scripted SFTP server on one end of a socket pair, for what OpenSSH's
// server never sends: other versions, short limits, odd names, replies out of
// order, files that change between two looks. The script sees every request
// and answers (or holds back) as it likes.
#include <sys/socket.h>

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/wire.h"
#include "sftp/proto/packet.h"
#include "ssh/proto/byte_stream.h"

namespace korvane::sftp::proto::testing {

struct Request {
  Type type;
  std::uint32_t id = 0;  // 0 for INIT
  Bytes body;            // the fields after the id
  wire::Reader reader() const { return wire::Reader(body); }
};

class FakeServer : public std::enable_shared_from_this<FakeServer> {
public:
  using Script = std::function<void(FakeServer&, const Request&)>;

  // Starts serving on `io`; the client's end is taken with client_stream().
  static std::shared_ptr<FakeServer> start(asio::io_context& io, Script script) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    auto s = std::shared_ptr<FakeServer>(new FakeServer);
    s->script_ = std::move(script);
    s->client_ = ssh::proto::unix_stream_from_fd(io.get_executor(), fds[0]);
    s->server_ = ssh::proto::unix_stream_from_fd(io.get_executor(), fds[1]);
    asio::co_spawn(io, s->serve(), asio::detached);
    return s;
  }
  std::unique_ptr<ssh::proto::ByteStream> client_stream() { return std::move(client_); }

  // Frames; `send` writes at once (order of calls is order on the wire).
  void send(Bytes frame) {
    out_.insert(out_.end(), frame.begin(), frame.end());
  }
  static Bytes frame(Type t, std::uint32_t id, const std::function<void(wire::Writer&)>& fields = {}) {
    Bytes b(4);
    wire::Writer w(b);
    w.u8(std::uint8_t(t));
    if (t != Type::version) w.u32(id);
    if (fields) fields(w);
    wire::store_be32(b.data(), std::uint32_t(b.size() - 4));
    return b;
  }
  static Bytes status(std::uint32_t id, std::uint32_t code, std::string_view msg = "") {
    return frame(Type::status, id, [&](wire::Writer& w) { w.u32(code).string(msg).string(""); });
  }
  static Bytes handle(std::uint32_t id, std::string_view h) {
    return frame(Type::handle, id, [&](wire::Writer& w) { w.string(h); });
  }
  static Bytes data(std::uint32_t id, ByteView d) {
    return frame(Type::data, id, [&](wire::Writer& w) { w.string(d); });
  }
  static Bytes attrs(std::uint32_t id, const Attrs& a) {
    return frame(Type::attrs, id, [&](wire::Writer& w) { encode_attrs(w, a); });
  }
  static Bytes names(std::uint32_t id, const std::vector<NameEntry>& entries) {
    return frame(Type::name, id, [&](wire::Writer& w) {
      w.u32(std::uint32_t(entries.size()));
      for (const auto& e : entries) {
        w.string(e.name).string(e.longname);
        encode_attrs(w, e.attrs);
      }
    });
  }
  static Bytes version(std::uint32_t v, const std::vector<std::pair<std::string, std::string>>& ext = {}) {
    return frame(Type::version, 0, [&](wire::Writer& w) {
      w.u32(v);
      for (const auto& [n, d] : ext) w.string(n).string(d);
    });
  }

  std::size_t requests_seen() const { return seen_; }
  // Closes the server's end: the client sees its session end.
  void hang_up() { hang_up_ = true; }

private:
  FakeServer() = default;

  asio::awaitable<void> serve() {
    auto self = shared_from_this();
    Bytes buf(1 << 20);
    std::size_t have = 0;
    for (;;) {
      std::error_code ec;
      std::size_t n = co_await server_->read_some(std::span(buf.data() + have, buf.size() - have), ec);
      if (n == 0) break;
      have += n;
      std::size_t pos = 0;
      while (have - pos >= 4) {
        std::uint32_t len = wire::load_be32(buf.data() + pos);
        if (have - pos - 4 < len) break;
        Request req;
        req.type = Type(buf[pos + 4]);
        std::size_t off = pos + 5;
        if (req.type != Type::init) {
          req.id = wire::load_be32(buf.data() + off);
          off += 4;
        }
        req.body.assign(buf.begin() + std::ptrdiff_t(off), buf.begin() + std::ptrdiff_t(pos + 4 + len));
        ++seen_;
        script_(*this, req);
        pos += 4 + len;
      }
      std::memmove(buf.data(), buf.data() + pos, have - pos);
      have -= pos;
      if (!out_.empty()) {
        Bytes out = std::move(out_);
        out_.clear();
        co_await server_->write_all(out, ec);
        if (ec) break;
      }
      if (hang_up_) break;
    }
    server_->close();
  }

  Script script_;
  std::unique_ptr<ssh::proto::ByteStream> client_, server_;
  Bytes out_;
  std::size_t seen_ = 0;
  bool hang_up_ = false;
};

}  // namespace korvane::sftp::proto::testing
