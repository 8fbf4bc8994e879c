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

#include "fuzz/sftp_fake_server.h"
#include "sftp/proto/client.h"

using namespace korvane;
using namespace korvane::sftp::proto;

namespace {

using fuzz::FakeServer;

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
