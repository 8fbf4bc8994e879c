// links: korvane_sftp_proto
// The SFTP client fed as a server. The input is the server's replies, one
// per request: a length, then the reply's type and body; each goes out with
// the id of the request it answers (an input whose first byte is odd is the
// raw stream instead, ids and all). A user task runs the requests a file
// browser makes. Oracle: attributes and names that decode encode to the same
// record again.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <cstdlib>
#include <deque>

#include "sftp/proto/client.h"

using namespace korvane;
using namespace korvane::sftp::proto;

namespace {

class FakeServer final : public ssh::proto::ByteStream {
public:
  FakeServer(asio::any_io_executor ex, ByteView input) : ex_(ex) {
    raw_ = !input.empty() && (input[0] & 1);
    if (!input.empty()) input = input.subspan(1);
    if (raw_) {
      out_.assign(input.begin(), input.end());
      return;
    }
    wire::Reader r(input);
    while (r.remaining() > 0) {
      ByteView reply = r.string();
      if (!r.ok() || reply.empty()) break;
      replies_.emplace_back(reply.begin(), reply.end());
    }
  }
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    // Nothing to send: let the client run until it writes a request. A client
    // that goes quiet instead waits for a reply it will never get (one to an
    // id it does not know), which a real session's time limit ends.
    for (int turns = 0; pos_ == out_.size(); ++turns) {
      if (closed_ || raw_ || replies_.empty() || turns == 64) {
        ec = std::make_error_code(std::errc::connection_reset);
        co_return 0;
      }
      co_await asio::post(ex_, asio::use_awaitable);
    }
    // Small, varying pieces exercise the reassembly paths.
    std::size_t n = std::min({buf.size(), out_.size() - pos_, std::size_t(1 + (pos_ * 7) % 509)});
    std::copy_n(out_.data() + pos_, n, buf.data());
    pos_ += n;
    ec.clear();
    co_return n;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> b, std::error_code& ec) override {
    ec.clear();
    in_.insert(in_.end(), b.begin(), b.end());
    // Each whole request is answered with the next reply, under its id.
    while (in_.size() >= 9) {
      std::uint32_t len = std::uint32_t(in_[0]) << 24 | in_[1] << 16 | in_[2] << 8 | in_[3];
      if (in_.size() < 4 + std::size_t(len)) break;
      Bytes id(in_.begin() + 5, in_.begin() + 9);
      if (in_[4] == std::uint8_t(Type::init)) id.clear();  // VERSION carries no id
      in_.erase(in_.begin(), in_.begin() + 4 + len);
      if (raw_ || replies_.empty()) continue;
      Bytes reply = std::move(replies_.front());
      replies_.pop_front();
      Bytes packet;
      wire::Writer w(packet);
      w.u32(std::uint32_t(reply.size() + id.size())).u8(reply[0]).raw(id).raw(ByteView(reply).subspan(1));
      out_.insert(out_.end(), packet.begin(), packet.end());
    }
    co_return;
  }
  void close() override { closed_ = true; }

private:
  asio::any_io_executor ex_;
  bool raw_ = false, closed_ = false;
  std::deque<Bytes> replies_;
  Bytes out_, in_;
  std::size_t pos_ = 0;
};

void same_attrs(const Attrs& a) {
  Bytes b;
  wire::Writer w(b);
  encode_attrs(w, a);
  wire::Reader r(b);
  Attrs back;
  if (!decode_attrs(r, back) || r.remaining() != 0 || !(back == a)) std::abort();
}

void same_names(const std::vector<NameEntry>& names) {
  for (const auto& n : names) same_attrs(n.attrs);
}

asio::awaitable<void> browse_all(std::shared_ptr<Client> c) {
  auto version = co_await c->init();
  if (!version) co_return;
  auto home = co_await c->realpath(".");
  if (home) same_names(*home);
  auto dir = co_await c->opendir(".");
  if (dir) {
    for (int i = 0; i < 4; ++i) {
      auto batch = co_await c->readdir(*dir);
      if (!batch) break;
      same_names(*batch);
    }
    (void)co_await c->close(*dir);
  }
  auto st = co_await c->stat("f");
  if (st) same_attrs(*st);
  auto lst = co_await c->lstat("l");
  if (lst) same_attrs(*lst);
  auto file = co_await c->open("f", kOpenRead);
  if (file) {
    auto data = co_await c->read(*file, 0, 32768);
    static_cast<void>(data);
    auto fst = co_await c->fstat(*file);
    if (fst) same_attrs(*fst);
    (void)co_await c->close(*file);
  }
  auto out = co_await c->open("g", kOpenWrite | kOpenCreate | kOpenTruncate);
  if (out) {
    const std::uint8_t bytes[] = {1, 2, 3};
    (void)co_await c->write(*out, 0, bytes);
    (void)co_await c->close(*out);
  }
  (void)co_await c->mkdir("d");
  (void)co_await c->rename("g", "h");
  (void)co_await c->remove("h");
  (void)co_await c->rmdir("d");
  auto ext = co_await c->extended("limits@openssh.com", {});
  static_cast<void>(ext);
}

// The replies left over end with the session.
asio::awaitable<void> browse(std::shared_ptr<Client> c, FakeServer* server) {
  co_await browse_all(c);
  server->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  auto stream = std::make_unique<FakeServer>(io.get_executor(), ByteView(data, size));
  FakeServer* server = stream.get();
  auto client = Client::start(std::move(stream),
                              ClientOptions{.request_timeout = std::chrono::steady_clock::duration::zero()});
  asio::co_spawn(io, browse(client, server), asio::detached);
  io.run();
  client.reset();
  io.restart();
  io.run();
  return 0;
}
