// The SFTP client against OpenSSH's sftp-server over pipes, and against a
// scripted server for what OpenSSH never does (replies out of order, late or
// never, handles left behind, a session that breaks).
#include <sys/stat.h>

#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "common/async/event.h"
#include "sftp/proto/client.h"
#include "sftp/proto/tests/fake_server.h"
#include "sftp/proto/tests/sftp_server.h"
#include "testsupport/testsupport.h"

namespace korvane::sftp::proto {
namespace {

using testing::FakeServer;
using testing::Request;
using namespace std::chrono_literals;
using K = ClientError::Kind;

// Runs one coroutine test body to its end. The body is held by value because the coroutine uses
// the lambda's captures, which must live until io.run returns. An exception from the body is
// rethrown out of io.run and so fails the test.
void run(asio::io_context& io, std::function<asio::awaitable<void>()> body) {
  asio::co_spawn(io, body(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

// Walks a real server through a whole session: handshake, overlapping writes, reads across a
// boundary and at the end, a missing file, a directory listing and a removal.
TEST(SftpClient, SpeaksToOpensshSftpServer) {
  KORVANE_REQUIRE_PEER(testing::sftp_server_available(), "OpenSSH sftp-server");
  testsupport::TempDir dir("korvane-sftp");
  asio::io_context io;
  run(io, [&]() -> asio::awaitable<void> {
    auto client = testing::start_sftp_server(io.get_executor());
    auto v = co_await client->init();
    EXPECT_TRUE(v) << (v ? "" : v.error().message);
    // Tests leave by co_return after an EXPECT because the ASSERT macros use a plain return, which
    // a coroutine may not contain.
    if (!v) co_return;
    EXPECT_EQ(v->version, 3u);
    EXPECT_EQ(v->extension("limits@openssh.com"), "1");
    EXPECT_EQ(v->extension("posix-rename@openssh.com"), "1");
    EXPECT_EQ(v->extension("statvfs@openssh.com"), "2");
    EXPECT_EQ(v->extension("fsync@openssh.com"), "1");
    EXPECT_FALSE(v->extension("no-such@example.com"));

    const std::string path = (dir / "a.bin").string();
    Attrs mode;
    mode.permissions = 0600;
    // kOpenExclude makes the open fail if the file exists, which a fresh directory rules out.
    // kOpenRead lets the same handle read the data back.
    auto h = co_await client->open(path, kOpenWrite | kOpenCreate | kOpenExclude | kOpenRead, mode);
    EXPECT_TRUE(h);
    if (!h) co_return;
    // Three writes in flight at once, answered in any order.
    Bytes a(40000, 'a'), b(40000, 'b'), c(20000, 'c');
    // send_write comes back without the reply, so all three are sent before the first answer is
    // awaited. The offsets 0, 40000 and 80000 join into one file of 100000 bytes.
    auto pa = co_await client->send_write(*h, 0, a);
    auto pb = co_await client->send_write(*h, 40000, b);
    auto pc = co_await client->send_write(*h, 80000, c);
    for (auto* p : {&pa, &pb, &pc}) {
      EXPECT_TRUE(*p);
      auto r = co_await (*p)->reply();
      EXPECT_TRUE(r && Client::status_of(*r));
    }
    auto st = co_await client->fstat(*h);
    EXPECT_TRUE(st && st->size == 100000u && st->is_file());
    // Straddles the border between the first two writes: bytes 39990 to 39999 are 'a' and 40000 to
    // 40009 are 'b'.
    auto back = co_await client->read(*h, 39990, 20);
    EXPECT_TRUE(back);
    if (back) {
      EXPECT_EQ(std::string(back->begin(), back->end()), std::string(10, 'a') + std::string(10, 'b'));
    }
    // Reading exactly at the file's end gives the kEof status, not empty data.
    auto eof = co_await client->read(*h, 100000, 10);
    EXPECT_TRUE(!eof && eof.error().is_status(kEof));
    // The client counts open handles itself: the successful open added one, and the close takes it
    // away.
    EXPECT_EQ(client->open_handles(), 1u);
    EXPECT_TRUE(co_await client->close(*h));
    EXPECT_EQ(client->open_handles(), 0u);

    auto missing = co_await client->stat((dir / "none").string());
    EXPECT_TRUE(!missing && missing.error().is_status(kNoSuchFile));
    auto dh = co_await client->opendir(dir.path().string());
    EXPECT_TRUE(dh);
    std::vector<std::string> names;
    // A listing may take several batches. Any error ends the loop, but only kEof passes the check.
    for (;;) {
      auto batch = co_await client->readdir(*dh);
      if (!batch) {
        EXPECT_TRUE(batch.error().is_status(kEof));
        break;
      }
      for (auto& e : *batch) names.push_back(e.name);
    }
    // The server gives no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.bin"}));
    EXPECT_TRUE(co_await client->close(*dh));
    EXPECT_TRUE(co_await client->remove(path));
  });
}

// Many coroutines on two threads share one session: every request beyond
// the pipeline depth waits for a place, none fails.
TEST(SftpClient, RequestsBeyondTheDepthQueue) {
  KORVANE_REQUIRE_PEER(testing::sftp_server_available(), "OpenSSH sftp-server");
  testsupport::TempDir dir("korvane-sftp");
  asio::io_context io;
  // Keeps io.run from returning on either thread until the last task releases it.
  auto work = asio::make_work_guard(io);
  std::shared_ptr<Client> client;
  // Atomic because tasks on both threads raise them.
  std::atomic<int> ok{0}, done{0};
  constexpr int kTasks = 300;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    // With a depth of 4, nearly all of the 300 tasks must wait for a place.
    client = testing::start_sftp_server(io.get_executor(), {.depth = 4});
    (void)co_await client->init();
    // Each task holds its own copy of the shared pointer. The lambda is passed uncalled, so
    // co_spawn keeps its captures alive as long as the coroutine.
    for (int i = 0; i < kTasks; ++i)
      asio::co_spawn(io, [&, c = client]() -> asio::awaitable<void> {
        auto st = co_await c->stat(dir.path().string());
        if (st && st->is_directory()) ++ok;
        // The increment gives each task a different number, so exactly one sees kTasks. That
        // cannot happen before the loop above has spawned the last task, so the reset does not
        // race with its copying of client.
        if (++done == kTasks) {
          client.reset();  // its tasks count as work until the session ends
          work.reset();
        }
      }, asio::detached);
  }, asio::detached);
  // Two threads run the same io_context, so a task may resume on either one.
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  EXPECT_EQ(ok.load(), kTasks);
}

// Replies in reverse order still reach their own waiters.
TEST(SftpClient, RepliesAreMatchedByIdentifier) {
  asio::io_context io;
  std::vector<std::uint32_t> held;
  // INIT is answered at once and stays out of held. The next three requests are kept until the
  // third arrives, then answered from last to first.
  auto server = FakeServer::start(io, [&](FakeServer& s, const Request& r) {
    if (r.type == Type::init) return s.send(FakeServer::version(3));
    held.push_back(r.id);
    if (held.size() < 3) return;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      Attrs a;
      // The size is derived from the id, so a reply given to the wrong waiter shows as a wrong
      // number.
      a.size = *it * 100;
      s.send(FakeServer::attrs(*it, a));
    }
  });
  run(io, [&]() -> asio::awaitable<void> {
    auto client = Client::start(server->client_stream());
    (void)co_await client->init();
    std::vector<std::optional<std::uint64_t>> sizes(3);
    std::vector<std::uint32_t> ids;
    std::vector<Client::Pending> pending;
    // Uses send directly instead of stat, because stat would wait for its reply, and the server
    // gives none before the third request.
    for (int i = 0; i < 3; ++i) {
      Packet p(Type::stat);
      p.writer().string("/x");
      auto sent = co_await client->send(std::move(p));
      pending.push_back(std::move(*sent));
    }
    for (int i = 0; i < 3; ++i) {
      // Awaited in sending order, the opposite of the order in which the replies come.
      auto r = co_await pending[std::size_t(i)].reply();
      auto a = Client::attrs_of(*r);
      EXPECT_TRUE(a);
      if (a) sizes[std::size_t(i)] = a->size;
    }
    // The ids go up from 1: each reply carried its own id's size.
    EXPECT_EQ(sizes, (std::vector<std::optional<std::uint64_t>>{100, 200, 300}));
  });
}

// DATA replies in every shape, many at once so that large ones arrive split
// across the client's reads: each request gets its own bytes whole; data
// followed by more bytes in its frame is cut to its length; a length beyond
// the frame fails that request alone.
TEST(SftpClient, DataRepliesArriveWholeInEveryShape) {
  asio::io_context io;
  constexpr std::size_t kBig = 48 * 1024;
  // The seed sets the first byte and each next one adds 13, wrapping at 256: seed 2 gives 2, 15,
  // 28. Neighbouring requests have different seeds, so swapped data does not compare equal.
  auto bytes_of = [](std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(seed + i * 13);
    return b;
  };
  struct Shape {
    std::size_t size;  // the data sent
    bool trailing;     // three more bytes in the frame after the data
    bool overlong;     // the length field says more than the frame holds
  };
  // The odd shapes stand between big ones: a frame cut at the wrong place would also spoil the
  // replies after it.
  const std::vector<Shape> shapes = {{kBig, false, false}, {kBig, false, false}, {kBig, false, false},
                                     {kBig, false, false}, {10, false, false},   {kBig, false, false},
                                     {kBig, true, false},  {kBig, false, false}, {100, false, true},
                                     {kBig, false, false}};
  std::vector<std::uint32_t> held;
  auto server = FakeServer::start(io, [&](FakeServer& s, const Request& r) {
    if (r.type == Type::init) return s.send(FakeServer::version(3));
    held.push_back(r.id);
    // Nothing is answered until all the reads are in, so the replies come in one burst.
    if (held.size() < shapes.size()) return;
    for (std::size_t i = 0; i < held.size(); ++i) {
      const auto& sh = shapes[i];
      // Seeded with the position in held, which matches the sending order, so the client side can
      // rebuild the same bytes from its own index.
      const Bytes d = bytes_of(sh.size, std::uint8_t(i));
      s.send(FakeServer::frame(Type::data, held[i], [&](wire::Writer& w) {
        // The overlong shape claims 70000 bytes but carries 100. Only this inner length is wrong.
        w.u32(std::uint32_t(sh.overlong ? 70000 : sh.size)).raw(d);
        if (sh.trailing) w.u8(1).u8(2).u8(3);
      }));
    }
  });
  run(io, [&]() -> asio::awaitable<void> {
    auto client = Client::start(server->client_stream());
    (void)co_await client->init();
    std::vector<Client::Pending> pending;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      Packet p(Type::read);
      p.writer().string("h").u64(i).u32(std::uint32_t(kBig));
      auto sent = co_await client->send(std::move(p));
      pending.push_back(std::move(*sent));
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      auto r = co_await pending[i].reply();
      // What a read gives: the reply's failure, or its data.
      auto d = r ? Client::data_of(std::move(*r)) : ClientResult<Bytes>(std::unexpected(r.error()));
      // The error must be "unexpected", which blames the reply; a broken session would give "io".
      if (shapes[i].overlong) {
        EXPECT_TRUE(!d && d.error().kind == K::unexpected) << i;
        continue;
      }
      EXPECT_TRUE(d) << i;
      if (d) EXPECT_EQ(*d, bytes_of(shapes[i].size, std::uint8_t(i))) << i;
    }
    // Neither the trailing bytes nor the overlong length may end the session.
    EXPECT_FALSE(client->ended());
  });
}

// A request that times out gives "timeout"; its reply, when it finally comes,
// is dropped, and the next request gets its own reply.
TEST(SftpClient, LateRepliesAreDropped) {
  asio::io_context io;
  std::optional<std::uint32_t> late;
  auto server = FakeServer::start(io, [&](FakeServer& s, const Request& r) {
    if (r.type == Type::init) return s.send(FakeServer::version(3));
    // The first request after INIT is only remembered, so it has to time out.
    if (!late) {
      late = r.id;  // answered only with the next request
      return;
    }
    Attrs stale, fresh;
    stale.size = 1;
    fresh.size = 2;
    // The stale reply goes out first, so the client meets it while the second request is waiting.
    // Were it taken for that request's answer, the size below would be 1.
    s.send(FakeServer::attrs(*late, stale));
    s.send(FakeServer::attrs(r.id, fresh));
  });
  run(io, [&]() -> asio::awaitable<void> {
    auto client = Client::start(server->client_stream(), {.request_timeout = 200ms});
    (void)co_await client->init();
    auto first = co_await client->stat("/a");
    EXPECT_TRUE(!first && first.error().kind == K::timeout);
    auto second = co_await client->stat("/b");
    EXPECT_TRUE(second && second->size == 2u);
  });
}

// A handle that arrives for an open whose waiter is gone, or that timed out,
// is closed by the client: nothing stays open on the server.
TEST(SftpClient, HandlesOfAbandonedOpensAreClosed) {
  asio::io_context io;
  std::vector<std::uint32_t> opens;
  std::vector<std::string> closed;
  // Opens are held back, closes are recorded by handle, and any other request first releases the
  // held opens and then gets an OK status.
  auto server = FakeServer::start(io, [&](FakeServer& s, const Request& r) {
    if (r.type == Type::init) return s.send(FakeServer::version(3));
    // push_back returns void, so this is just an early exit from the handler.
    if (r.type == Type::open) return opens.push_back(r.id);  // answered later
    if (r.type == Type::close) {
      closed.emplace_back(r.reader().text());
      return s.send(FakeServer::status(r.id, kOk));
    }
    // Any other request releases the held opens.
    for (std::size_t i = 0; i < opens.size(); ++i) s.send(FakeServer::handle(opens[i], "h" + std::to_string(i)));
    // Emptied so that a later request does not send the same handles again.
    opens.clear();
    s.send(FakeServer::status(r.id, kOk));
  });
  run(io, [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto client = Client::start(server->client_stream(), {.request_timeout = 300ms});
    (void)co_await client->init();
    // The waiter gives up at once; then the open times out.
    asio::steady_timer t(io, 50ms);
    // The operator cancels the side that loses. The timer fires at 50 ms, well before the 300 ms
    // timeout, so the open is cancelled while its request is already with the server; index 1 is
    // the timer.
    auto raced = co_await (client->open("/f", kOpenRead) || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(raced.index(), 1u);
    // This waiter stays to the end and gets the timeout, the other way an open can lose its
    // handle.
    auto timed_out = co_await client->open("/g", kOpenRead);
    EXPECT_TRUE(!timed_out && timed_out.error().kind == K::timeout);
    // The server sends h0 and h1 ahead of this request's own status, so the client has seen both
    // handles by the time remove returns.
    EXPECT_TRUE(co_await client->remove("/x"));  // both handles come now
    auto again = co_await client->stat("/y");   // by then both CLOSEs were answered
    (void)again;
    // Handles nobody received must not go on taking places in the count.
    EXPECT_EQ(client->open_handles(), 0u);
  });
  // Only the set of closed handles matters here, not the order in which they were closed.
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<std::string>{"h0", "h1"}));
}

// The server's limits are enforced before anything is sent.
TEST(SftpClient, LimitsAreHonoured) {
  asio::io_context io;
  // Gives each open a different handle: h0, h1 and so on.
  int n = 0;
  auto server = FakeServer::start(io, [&](FakeServer& s, const Request& r) {
    if (r.type == Type::init) return s.send(FakeServer::version(3));
    if (r.type == Type::open) return s.send(FakeServer::handle(r.id, "h" + std::to_string(n++)));
    s.send(FakeServer::status(r.id, kOk));
  });
  run(io, [&]() -> asio::awaitable<void> {
    auto client = Client::start(server->client_stream());
    (void)co_await client->init();
    // Set by hand after the handshake, with values small enough to be exceeded by one in the
    // checks below.
    client->set_limits({.max_packet_length = 100, .max_read_length = 10, .max_write_length = 20, .max_open_handles = 2});
    auto a = co_await client->open("/a", kOpenRead);
    auto b = co_await client->open("/b", kOpenRead);
    // Both places are taken by a and b, so this open is refused by the client itself.
    auto c = co_await client->open("/c", kOpenRead);
    EXPECT_TRUE(a && b);
    EXPECT_TRUE(!c && c.error().kind == K::limit);
    EXPECT_TRUE(co_await client->close(*a));
    EXPECT_TRUE(co_await client->open("/c", kOpenRead)) << "a closed handle frees its place";
    // One byte over the read limit of 10; the write below is one over its limit of 20.
    auto long_read = co_await client->read(*b, 0, 11);
    EXPECT_TRUE(!long_read && long_read.error().kind == K::limit);
    Bytes big(21, 'x');
    auto long_write = co_await client->write(*b, 0, big);
    EXPECT_TRUE(!long_write && long_write.error().kind == K::limit);
    // The path alone fills the 100 bytes allowed for a packet, so its length field and the header
    // push it over.
    auto long_path = co_await client->stat(std::string(100, 'p'));
    EXPECT_TRUE(!long_path && long_path.error().kind == K::limit);
    // The five are INIT, the opens of /a and /b, the close, and the second open of /c.
    EXPECT_EQ(server->requests_seen(), 5u) << "refused requests never reach the server";
  });
}

// However the session breaks after a good handshake, the waiting request and later ones must fail
// with "io" and not hang.
TEST(SftpClient, ABrokenSessionFailsEveryRequest) {
  struct Case {
    const char* what;
    std::function<void(FakeServer&, const Request&)> answer;
  };
  // The last case declares a body of 2 bytes: type 101 and one more, too few for the 4-byte id
  // that would name a waiter.
  const std::vector<Case> cases{
      {"hang-up", [](FakeServer& s, const Request&) { s.hang_up(); }},
      {"oversized packet",
       [](FakeServer& s, const Request& r) {
         Bytes b(4);
         // Only the length field is sent, so the client has to refuse on the announced 300000
         // without waiting for the body.
         wire::store_be32(b.data(), 300000);
         s.send(b);
       }},
      {"packet without an id", [](FakeServer& s, const Request&) { s.send(Bytes{0, 0, 0, 2, 101, 0}); }},
  };
  for (const auto& c : cases) {
    // A fresh io_context for each case, since one that ran out of work needs a restart before it
    // can run again.
    asio::io_context io;
    auto server = FakeServer::start(io, [&](FakeServer& s, const Request& r) {
      // The handshake is answered normally, so the break hits the first real request.
      if (r.type == Type::init) return s.send(FakeServer::version(3));
      c.answer(s, r);
    });
    run(io, [&]() -> asio::awaitable<void> {
      auto client = Client::start(server->client_stream());
      (void)co_await client->init();
      auto r = co_await client->stat("/a");
      EXPECT_TRUE(!r && r.error().kind == K::io) << c.what;
      EXPECT_TRUE(client->ended()) << c.what;
      // Those who watch for the end must see it too, not just those who make requests.
      EXPECT_TRUE(client->ended_watch().get().value) << c.what;
      // Sent after the end: it must fail at once in the same way, with no server left to answer.
      auto after = co_await client->stat("/b");
      EXPECT_TRUE(!after && after.error().kind == K::io) << c.what;
    });
  }
}

// Each reply here carries the right id and fits its frame, but its content does not answer the
// request.
TEST(SftpClient, RepliesOfTheWrongKind) {
  asio::io_context io;
  auto server = FakeServer::start(io, [&](FakeServer& s, const Request& r) {
    if (r.type == Type::init) return s.send(FakeServer::version(3));
    if (r.type == Type::stat) return s.send(FakeServer::handle(r.id, "h"));
    // OK says that a request succeeded but brings no attributes, so attrs_of turns it into an
    // error through status_instead.
    if (r.type == Type::lstat) return s.send(FakeServer::status(r.id, kOk));
    // The body ends after the flags word, so decode_attrs fails on the 8-byte size it was
    // promised.
    s.send(FakeServer::frame(Type::attrs, r.id, [](wire::Writer& w) { w.u32(0x1); }));  // size flag, no size
  });
  run(io, [&]() -> asio::awaitable<void> {
    auto client = Client::start(server->client_stream());
    (void)co_await client->init();
    auto a = co_await client->stat("/a");
    auto b = co_await client->lstat("/a");
    auto c = co_await client->fstat("h");
    EXPECT_TRUE(!a && a.error().kind == K::unexpected) << "a handle for a stat";
    EXPECT_TRUE(!b && b.error().kind == K::unexpected) << "an OK status for a stat";
    EXPECT_TRUE(!c && c.error().kind == K::unexpected) << "attributes cut short";
    EXPECT_FALSE(client->ended()) << "a bad reply fails its request, not the session";
  });
}

// Counts the writes that reach the stream, and their sizes.
class CountWrites final : public ssh::proto::ByteStream {
public:
  // The vector belongs to the test and is held by reference, so it must outlive the stream; in
  // return the test can read and clear it while the client owns the stream.
  CountWrites(std::unique_ptr<ssh::proto::ByteStream> inner, std::vector<std::size_t>& sizes)
      : inner_(std::move(inner)), sizes_(sizes) {}
  asio::any_io_executor executor() override { return inner_->executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    co_return co_await inner_->read_some(buf, ec);
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    // Noted before the write is awaited, so a write that later fails is counted as well.
    sizes_.push_back(buf.size());
    co_await inner_->write_all(buf, ec);
  }
  void close() override { inner_->close(); }

private:
  std::unique_ptr<ssh::proto::ByteStream> inner_;
  std::vector<std::size_t>& sizes_;
};

// Requests queued together, small and large mixed, reach the server whole
// and in the order sent: writes over the same bytes leave the last one's
// content. Small requests leave joined; a large one in a write of its own.
TEST(SftpClient, QueuedRequestsOfMixedSizesKeepTheirOrder) {
  KORVANE_REQUIRE_PEER(testing::sftp_server_available(), "OpenSSH sftp-server");
  testsupport::TempDir dir("korvane-sftp");
  constexpr std::size_t kBig = 100000, kSmall = 100;
  struct Case {
    const char* name;
    std::string sizes;  // s: small, b: big, one write each, all from offset 0
    std::size_t stream_writes;
  };
  // Each run of smalls counts as one write and each big as its own: "ssbss" gives ss, b, ss, which
  // is 3, while "bsbsb" has no neighbours to join and gives 5.
  const std::vector<Case> cases{
      {"small only", "sssss", 1},
      {"big only", "bbb", 3},
      {"big between smalls", "ssbss", 3},
      {"smalls between bigs", "bsssb", 3},
      {"one small between bigs", "bsbsb", 5},
      {"ends small", "bbs", 3},
      {"starts small", "sbb", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before io, so it is destroyed after io and after any task still held there.
    std::vector<std::size_t> sizes;
    asio::io_context io;
    run(io, [&]() -> asio::awaitable<void> {
      auto client = Client::start(
          std::make_unique<CountWrites>(testing::sftp_server_stream(io.get_executor()), sizes));
      (void)co_await client->init();
      const std::string path = (dir / "mixed.bin").string();
      auto h = co_await client->open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenTruncate);
      EXPECT_TRUE(h);
      if (!h) co_return;
      // Forgets the writes made for INIT and OPEN, leaving only those of the mixed requests.
      sizes.clear();
      Bytes expect;
      std::vector<Client::Pending> sent;
      for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        // Each write has its own letter, so the file's content tells which one came last.
        Bytes data(c.sizes[i] == 'b' ? kBig : kSmall, std::uint8_t('a' + i));
        // Models the file: a shorter write replaces only the start. For "bbs" the result is 100
        // bytes of 'c' followed by 99900 of 'b'.
        if (expect.size() < data.size()) expect.resize(data.size());
        std::copy(data.begin(), data.end(), expect.begin());
        // No reply is awaited inside this loop, so that small neighbours can be queued together
        // and leave joined.
        auto p = co_await client->send_write(*h, 0, data);
        EXPECT_TRUE(p);
        if (p) sent.push_back(std::move(*p));
      }
      for (auto& p : sent) {
        auto r = co_await p.reply();
        EXPECT_TRUE(r && Client::status_of(*r));
      }
      // Checked before the read and the close below, which would add writes of their own.
      EXPECT_EQ(sizes.size(), c.stream_writes);
      std::size_t total = 0;
      for (auto n : sizes) total += n;
      const std::size_t handle = h->size();
      std::size_t want = 0;
      // The parts are frame length 4, type 1, id 4, handle length 4, the handle, offset 8, data
      // length 4 and the data. A small write with a 4-byte handle takes 129 bytes. The sum shows
      // that joining neither adds nor loses any.
      for (char k : c.sizes) want += 4 + 1 + 4 + 4 + handle + 8 + 4 + (k == 'b' ? kBig : kSmall);
      EXPECT_EQ(total, want);
      auto back = co_await client->read(*h, 0, std::uint32_t(expect.size()));
      EXPECT_TRUE(back && *back == expect);
      EXPECT_TRUE(co_await client->close(*h));
    });
  }
}

// Holds every write until its gate is open: a stream whose peer stopped
// taking bytes.
class GatedWrites final : public ssh::proto::ByteStream {
public:
  // Refers to the test's own pointer instead of copying it, so the test can swap in a closed gate
  // while the client owns the stream.
  GatedWrites(std::unique_ptr<ssh::proto::ByteStream> inner, std::shared_ptr<async::Event>& gate)
      : inner_(std::move(inner)), gate_(gate) {}
  asio::any_io_executor executor() override { return inner_->executor(); }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    co_return co_await inner_->read_some(buf, ec);
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> buf, std::error_code& ec) override {
    // A copy of its own: the test may replace the shared pointer while this write waits, and the
    // event must stay alive until the wait is over.
    auto gate = gate_;
    (void)co_await gate->wait();
    co_await inner_->write_all(buf, ec);
  }
  void close() override { inner_->close(); }

private:
  std::unique_ptr<ssh::proto::ByteStream> inner_;
  std::shared_ptr<async::Event>& gate_;
};

// While the stream takes nothing, WRITEs stop being built once a little
// waits for it, instead of the whole pipeline's data piling up in memory.
// The held ones then go out whole and in order; a session that ends
// meanwhile fails the waiting write rather than leaving it parked.
TEST(SftpClient, WritesWaitWhileTheStreamTakesNothing) {
  KORVANE_REQUIRE_PEER(testing::sftp_server_available(), "OpenSSH sftp-server");
  testsupport::TempDir dir("korvane-sftp");
  // Twelve chunks make 1200 KiB, more than the 1 MiB bound checked below; otherwise that bound
  // could not fail.
  constexpr std::size_t kChunk = 100 * 1024;
  constexpr std::size_t kWrites = 12;
  Bytes content(kChunk * kWrites);
  // The division shifts the pattern every 4093 bytes; without it the content would repeat every
  // 251.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = std::uint8_t((i * 7 + i / 4093) % 251);
  for (bool ends : {false, true}) {
    SCOPED_TRACE(ends ? "the session ends" : "the stream takes again");
    auto gate = async::Event::make();
    // Open at first, so that INIT and OPEN get through.
    gate->set();
    asio::io_context io;
    const std::string path = (dir / (ends ? "ends.bin" : "stalled.bin")).string();
    run(io, [&]() -> asio::awaitable<void> {
      auto owned = std::make_unique<GatedWrites>(testing::sftp_server_stream(io.get_executor()), gate);
      // The client takes ownership of the stream, so this pointer is good only while the client
      // lives. It is needed to close the stream from outside.
      auto* stream = owned.get();
      auto client = Client::start(std::move(owned));
      (void)co_await client->init();
      auto h = co_await client->open(path, kOpenWrite | kOpenCreate | kOpenTruncate);
      EXPECT_TRUE(h);
      if (!h) co_return;
      // From here on, writes wait on this new, closed gate.
      gate = async::Event::make();
      std::size_t built = 0;
      bool done = false;
      std::optional<ClientError> failed;
      std::vector<Client::Pending> sent;
      // Runs beside the test body, since send_write is expected to block partway. It uses the
      // locals above by reference, so the body must not leave before done is set.
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (std::size_t i = 0; i < kWrites; ++i) {
          auto p = co_await client->send_write(*h, i * kChunk, ByteView(content).subspan(i * kChunk, kChunk));
          if (!p) {
            failed = p.error();
            break;
          }
          sent.push_back(std::move(*p));
          ++built;
        }
        done = true;
      }, asio::detached);
      asio::steady_timer timer(io);
      // Suspends the body for a while so that the io_context can run the writer and the client.
      auto settle = [&](std::chrono::milliseconds d) -> asio::awaitable<void> {
        timer.expires_after(d);
        co_await timer.async_wait(asio::use_awaitable);
      };
      // Long enough for the writer to get as far as it can before the counts are checked.
      co_await settle(200ms);
      EXPECT_FALSE(done) << "every write was built for a stream that takes nothing";
      EXPECT_GE(built, 2u) << "more than the one being written may wait";
      // Ten writes are 1024000 bytes and still fit under 1048576; eleven would not.
      EXPECT_LE(built * kChunk, std::size_t(1) << 20) << built << " writes held";
      if (ends) stream->close();
      else gate->set();
      // Waits at most about 10 seconds in short steps, so a write that stays parked fails the
      // check below instead of hanging the test.
      for (int i = 0; i < 2000 && !done; ++i) co_await settle(5ms);
      EXPECT_TRUE(done) << "the waiting write never came back";
      if (ends) {
        EXPECT_TRUE(failed && failed->kind == K::io);
        // Closing the stream does not open the gate, so the write held inside write_all still
        // waits there. Opening it lets that coroutine finish and io.run return.
        gate->set();
        co_return;
      }
      EXPECT_FALSE(failed);
      EXPECT_EQ(built, kWrites);
      for (auto& p : sent) {
        auto r = co_await p.reply();
        EXPECT_TRUE(r && Client::status_of(*r));
      }
      EXPECT_TRUE(co_await client->close(*h));
    });
    // How much reached the file before the session ended is not defined, so its content is
    // compared only in the other case.
    if (ends) continue;
    // Read straight from disk, so the check does not depend on the client's own reads.
    std::ifstream in(path, std::ios::binary);
    Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(back == content) << "the held writes reached the file whole and in order";
  }
}

}  // namespace
}  // namespace korvane::sftp::proto
