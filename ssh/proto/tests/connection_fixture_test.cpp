// The connection layer driven message by message (no key exchange): what it
// answers, byte for byte, and how it keeps windows.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "ssh/proto/auth.h"
#include "ssh/proto/channel_stream.h"
#include "ssh/proto/connection.h"
#include "ssh/proto/messages.h"
#include "ssh/proto/tests/client_util.h"

namespace korvane::ssh::proto {
namespace {

// Reads never complete until the stream is closed.
class SilentStream final : public ByteStream {
public:
  explicit SilentStream(asio::any_io_executor ex) : ex_(ex), timer_(ex, asio::steady_timer::time_point::max()) {}
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t>, std::error_code& ec) override {
    std::error_code e;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, e));
    ec = std::make_error_code(std::errc::connection_reset);
    co_return 0;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t>, std::error_code& ec) override {
    ec.clear();
    co_return;
  }
  void close() override { timer_.cancel(); }

private:
  asio::any_io_executor ex_;
  asio::steady_timer timer_;
};

class NullStream final : public ByteStream {
public:
  explicit NullStream(asio::any_io_executor ex) : ex_(ex) {}
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t>, std::error_code& ec) override {
    ec = std::make_error_code(std::errc::connection_reset);
    co_return 0;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t>, std::error_code& ec) override {
    ec.clear();
    co_return;
  }
  void close() override {}

private:
  asio::any_io_executor ex_;
};

Bytes msg(std::initializer_list<std::uint8_t> head, const std::function<void(Writer&)>& more = {}) {
  Bytes b(head);
  Writer w(b);
  if (more) more(w);
  return b;
}

class Fixture : public ::testing::Test {
protected:
  void SetUp() override {
    TransportConfig cfg;
    auto t = std::make_unique<Transport>(std::make_unique<NullStream>(io.get_executor()), cfg);
    client = Client::create(std::move(t));
  }
  // Everything the client queued since the last call, as payloads.
  std::vector<Bytes> sent() {
    Bytes out(client->transport().queued_output().begin(), client->transport().queued_output().end());
    client->transport().clear_queued_output();
    std::vector<Bytes> msgs;
    std::size_t pos = 0;
    while (pos < out.size()) {
      std::size_t used = 0;
      ByteView payload;
      auto st = decoder.next(std::span(out.data() + pos, out.size() - pos), used, payload);
      if (st != PacketDecoder::Status::Packet) break;
      msgs.emplace_back(payload.begin(), payload.end());
      pos += used;
    }
    return msgs;
  }
  void feed(const Bytes& m) {
    auto r = client->feed(m);
    ASSERT_TRUE(r) << r.error().message;
    pump();
  }
  // Opens channel 0 and confirms it as server channel 7.
  // `ours`: the window the channel gives the server.
  std::shared_ptr<Channel> open(std::uint32_t window = 1 << 20, std::uint32_t max_packet = 32768,
                                std::uint32_t ours = kLocalWindow) {
    std::shared_ptr<Channel> ch;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto r = co_await client->open_session({}, {}, ours);
      if (r) ch = *r;
    }, asio::detached);
    pump();
    auto out = sent();
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], msg({msg::kChannelOpen}, [&](Writer& w) { w.string("session").u32(0).u32(ours).u32(32768); }));
    feed(msg({msg::kChannelOpenConfirmation}, [&](Writer& w) { w.u32(0).u32(7).u32(window).u32(max_packet); }));
    return ch;
  }
  // poll() stops the context once it runs dry; restart it every time.
  void pump() {
    io.restart();
    io.poll();
  }
  asio::io_context io;
  std::shared_ptr<Client> client;
  PacketDecoder decoder;
};

TEST_F(Fixture, PtyRequestCarriesOnlyTheEndOfModes) {
  auto ch = open();
  ASSERT_TRUE(ch);
  ASSERT_TRUE(ch->request_pty("xterm-256color", 80, 24));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], msg({msg::kChannelRequest}, [](Writer& w) {
              w.u32(7).string("pty-req").boolean(true).string("xterm-256color").u32(80).u32(24).u32(0).u32(0);
              w.u32(1).u8(0);
            }));
}

// The default window (2 MiB) and the bulk one of an SFTP channel (8 MiB).
TEST_F(Fixture, WindowGivenBackAtHalfAndOverrunRefused) {
  for (std::uint32_t window : {kLocalWindow, kBulkWindow}) {
    SetUp();
    auto ch = open(1 << 20, 32768, window);
    ASSERT_TRUE(ch);
    const int half = int(window / 2 / 32768);
    Bytes chunk(32768, 'x');
    for (int i = 0; i < half; ++i) feed(msg({msg::kChannelData}, [&](Writer& w) { w.u32(0).string(chunk); }));
    // Nothing consumed yet: no adjust.
    EXPECT_TRUE(sent().empty());
    std::vector<std::uint8_t> buf(1 << 20);
    std::size_t got = 0;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      while (got < std::size_t(half) * 32768) got += co_await ch->read_some(buf);
    }, asio::detached);
    pump();
    EXPECT_EQ(got, std::size_t(half) * 32768);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u) << window;
    EXPECT_EQ(out[0], msg({msg::kChannelWindowAdjust}, [&](Writer& w) { w.u32(7).u32(window / 2); })) << window;
    // The whole window fits again, one byte more does not.
    for (int i = 0; i < 2 * half; ++i) feed(msg({msg::kChannelData}, [&](Writer& w) { w.u32(0).string(chunk); }));
    auto over = client->feed(msg({msg::kChannelData}, [&](Writer& w) { w.u32(0).string(Bytes(1, 'x')); }));
    ASSERT_FALSE(over) << window;
    EXPECT_EQ(over.error().message, "channel window exceeded");
  }
}

// A relay reading a channel as a stream: data that arrives while a view is
// lent joins the lent chunk without moving its bytes, and the window goes
// back for every largest packet read, so the server never waits on window
// that was read but not yet announced.
TEST_F(Fixture, AStreamGivesTheWindowBackOftenAndALentChunkStaysPut) {
  auto ch = open();
  ASSERT_TRUE(ch);
  auto stream = channel_stream(ch, io.get_executor());
  const Bytes a(32768, 'a'), b(32768, 'b');
  const auto adjust = msg({msg::kChannelWindowAdjust}, [&](Writer& w) { w.u32(7).u32(32768); });
  feed(msg({msg::kChannelData}, [&](Writer& w) { w.u32(0).string(a); }));
  std::span<const std::uint8_t> view;
  auto borrow = [&] {
    view = {};
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      std::error_code ec;
      view = co_await stream->borrow(ec);
    }, asio::detached);
    pump();
  };
  borrow();
  ASSERT_EQ(view.size(), a.size());
  const auto* first = view.data();
  feed(msg({msg::kChannelData}, [&](Writer& w) { w.u32(0).string(b); }));
  EXPECT_TRUE(std::equal(view.begin(), view.end(), a.begin())) << "the lent bytes moved or changed";
  EXPECT_TRUE(sent().empty()) << "nothing read yet: no adjust";
  stream->give_back(view.size());
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], adjust);
  borrow();
  ASSERT_EQ(view.size(), b.size());
  EXPECT_EQ(view.data(), first + a.size()) << "the second packet joined the first's chunk";
  EXPECT_TRUE(std::equal(view.begin(), view.end(), b.begin()));
  stream->give_back(view.size());
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], adjust);
}

// A bulk channel (SFTP's) read as a stream gives its window back a
// thirty-second of it at a time: eight packets read, one adjust.
TEST_F(Fixture, ABulkStreamGivesTheWindowBackInLargerSteps) {
  auto ch = open(1 << 20, 32768, kBulkWindow);
  ASSERT_TRUE(ch);
  auto stream = channel_stream(ch, io.get_executor());
  const Bytes chunk(32768, 'c');
  std::vector<std::uint8_t> buf(1 << 20);
  for (int i = 0; i < 8; ++i) {
    feed(msg({msg::kChannelData}, [&](Writer& w) { w.u32(0).string(chunk); }));
    std::size_t got = 0;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      std::error_code ec;
      got = co_await stream->read_some(buf, ec);
    }, asio::detached);
    pump();
    ASSERT_EQ(got, chunk.size());
    auto out = sent();
    if (i < 7) {
      EXPECT_TRUE(out.empty()) << "an adjust after " << i + 1 << " packets";
    } else {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0], msg({msg::kChannelWindowAdjust}, [&](Writer& w) { w.u32(7).u32(kBulkWindow / 32); }));
    }
  }
}

// A consumer that moves data out of the channel gives the buffer back once
// written: the next data lands in it, and carries nothing of the old.
TEST_F(Fixture, ABufferGivenBackHoldsOnlyTheNextData) {
  auto ch = open();
  ASSERT_TRUE(ch);
  const Bytes a(32768, 'a'), b(20000, 'b');
  auto take = [&] {
    std::optional<ChannelMessage> m;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { m = co_await ch->next_message(); }, asio::detached);
    pump();
    return m;
  };
  feed(msg({msg::kChannelData}, [&](Writer& w) { w.u32(0).string(a); }));
  auto first = take();
  ASSERT_TRUE(first && first->kind == ChannelMessage::Kind::Data);
  ASSERT_EQ(first->data, a);
  const auto* room = first->data.data();
  ch->recycle(std::move(first->data));
  ch->recycle(Bytes(b.begin(), b.end()));  // too small to hold a chunk: not kept
  feed(msg({msg::kChannelData}, [&](Writer& w) { w.u32(0).string(b); }));
  auto second = take();
  ASSERT_TRUE(second && second->kind == ChannelMessage::Kind::Data);
  EXPECT_EQ(second->data, b);
  EXPECT_EQ(second->data.data(), room) << "the buffer given back was not used again";
}

// A byte-stream reader consumes what it passes over: a megabyte of standard
// error before the data gives its window back (else the server would stop
// sending for good), and nothing skipped is left for a later read.
TEST_F(Fixture, StreamReadingConsumesStandardErrorAndOtherMessages) {
  auto ch = open();
  Bytes chunk(32768, 'e');
  for (int i = 0; i < 32; ++i) feed(msg({msg::kChannelExtendedData}, [&](Writer& w) { w.u32(0).u32(1).string(chunk); }));
  feed(msg({msg::kChannelWindowAdjust}, [](Writer& w) { w.u32(0).u32(4096); }));
  feed(msg({msg::kChannelData}, [](Writer& w) { w.u32(0).string("abc"); }));
  feed(msg({msg::kChannelEof}, [](Writer& w) { w.u32(0); }));
  std::vector<std::uint8_t> buf(64);
  std::size_t first = 99, second = 99;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    first = co_await ch->read_some(buf);
    second = co_await ch->read_some(buf);
  }, asio::detached);
  pump();
  ASSERT_EQ(first, 3u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), "abc");
  EXPECT_EQ(second, 0u) << "end of file";
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], msg({msg::kChannelWindowAdjust}, [&](Writer& w) { w.u32(7).u32(32 * 32768); }));
  // What is left is the end of file, not the skipped messages.
  std::optional<ChannelMessage> left;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { left = co_await ch->next_message(); }, asio::detached);
  pump();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->kind, ChannelMessage::Kind::Eof);
}

// Empty data is legal (any server may send it) and carries nothing: a reader
// waiting on the channel neither wakes to copy from nothing nor sees it as
// the end; the bytes after it and the end of file still arrive in order.
TEST_F(Fixture, EmptyDataIsSkipped) {
  for (std::uint8_t kind : {msg::kChannelData, msg::kChannelExtendedData}) {
    SetUp();
    auto ch = open();
    ASSERT_TRUE(ch);
    auto empty = [&] {
      feed(msg({kind}, [&](Writer& w) {
        w.u32(0);
        if (kind == msg::kChannelExtendedData) w.u32(1);
        w.string("");
      }));
    };
    std::vector<std::uint8_t> buf(64);
    std::vector<std::size_t> reads;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 2; ++i) reads.push_back(co_await ch->read_some(buf));
    }, asio::detached);
    pump();
    empty();
    EXPECT_TRUE(reads.empty()) << "an empty message is not the end";
    feed(msg({msg::kChannelData}, [](Writer& w) { w.u32(0).string("abc"); }));
    empty();
    feed(msg({msg::kChannelEof}, [](Writer& w) { w.u32(0); }));
    ASSERT_EQ(reads, (std::vector<std::size_t>{3, 0})) << int(kind);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), "abc");
    EXPECT_TRUE(sent().empty()) << "nothing to give back for an empty message";
  }
}

TEST_F(Fixture, WritesHonourRemoteWindowAndPacketSize) {
  auto ch = open(/*window=*/50000, /*max_packet=*/20000);
  Bytes data(120000, 'd');
  bool done = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await ch->write(data));
    done = true;
  }, asio::detached);
  pump();
  auto out = sent();
  std::vector<std::size_t> sizes;
  for (auto& m : out) {
    Reader r(m);
    EXPECT_EQ(r.u8(), msg::kChannelData);
    EXPECT_EQ(r.u32(), 7u);
    sizes.push_back(r.string().size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20000, 20000, 10000}));
  EXPECT_FALSE(done);
  feed(msg({msg::kChannelWindowAdjust}, [](Writer& w) { w.u32(0).u32(100000); }));
  out = sent();
  std::size_t total = 0;
  for (auto& m : out) {
    Reader r(m);
    r.u8();
    r.u32();
    std::size_t n = r.string().size();
    EXPECT_LE(n, 20000u);
    total += n;
  }
  EXPECT_EQ(total, 70000u);
  EXPECT_TRUE(done);
}

TEST_F(Fixture, ServerOpenedChannelsAnsweredOnce) {
  std::vector<std::string> seen;
  std::optional<PendingOpen> kept;
  client->on_channel_open = [&](PendingOpen p) {
    seen.push_back(p.info().type);
    if (p.info().type == "auth-agent@openssh.com") p.refuse(kOpenResourceShortage, "busy");
    if (p.info().type == "forwarded-tcpip") {
      EXPECT_EQ(p.info().address, "localhost");
      EXPECT_EQ(p.info().port, 8080u);
      EXPECT_EQ(p.info().originator_port, 70000u);  // reported as sent
      kept.emplace(std::move(p));
    }
    // x11: dropped unanswered.
  };
  auto open_msg = [](std::string type, std::uint32_t sender, const std::function<void(Writer&)>& extra) {
    return msg({msg::kChannelOpen}, [&](Writer& w) {
      w.string(type).u32(sender).u32(65536).u32(16384);
      if (extra) extra(w);
    });
  };
  feed(open_msg("x-custom@example", 1, {}));
  feed(open_msg("auth-agent@openssh.com", 2, {}));
  feed(open_msg("x11", 3, [](Writer& w) { w.string("1.2.3.4").u32(6000); }));
  feed(open_msg("forwarded-tcpip", 4, [](Writer& w) { w.string("localhost").u32(8080).string("9.9.9.9").u32(70000); }));
  auto out = sent();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], msg({msg::kChannelOpenFailure}, [](Writer& w) {
              w.u32(1).u32(3).string("Unknown channel type").string("en");
            }));
  EXPECT_EQ(out[1], msg({msg::kChannelOpenFailure}, [](Writer& w) { w.u32(2).u32(4).string("busy").string("en"); }));
  EXPECT_EQ(out[2], msg({msg::kChannelOpenFailure}, [](Writer& w) { w.u32(3).u32(1).string("").string("en"); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"auth-agent@openssh.com", "x11", "forwarded-tcpip"}));
  auto ch = kept->accept();
  ASSERT_TRUE(ch);
  EXPECT_FALSE(kept->accept());  // a second answer does nothing
  kept->refuse(1);
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], msg({msg::kChannelOpenConfirmation}, [&](Writer& w) {
              w.u32(4).u32(ch->local_id()).u32(2097152).u32(32768);
            }));
}

TEST_F(Fixture, ForwardForPortZeroRegistersBeforeTheNextMessage) {
  std::optional<std::uint32_t> registered;
  std::optional<std::uint32_t> result;
  std::vector<std::uint32_t> routed;
  client->on_channel_open = [&](PendingOpen p) {
    routed.push_back(registered.value_or(0));
    p.refuse(1);
  };
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto r = co_await testing::tcpip_forward(*client, "", 0, [&](std::uint32_t port) { registered = port; });
    if (r) result = *r;
  }, asio::detached);
  pump();
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], msg({msg::kGlobalRequest}, [](Writer& w) { w.string("tcpip-forward").boolean(true).string("").u32(0); }));
  // The reply and a channel for the new port arrive back to back.
  feed(msg({msg::kRequestSuccess}, [](Writer& w) { w.u32(40123); }));
  EXPECT_EQ(registered, 40123u);
  (void)client->feed(msg({msg::kChannelOpen}, [](Writer& w) {
    w.string("forwarded-tcpip").u32(1).u32(100).u32(100).string("").u32(40123).string("o").u32(1);
  }));
  pump();
  EXPECT_EQ(routed, std::vector<std::uint32_t>{40123});
  EXPECT_EQ(result, 40123u);
}

TEST_F(Fixture, GlobalRequestsFromTheServer) {
  Bytes hk;
  Writer(hk).string("ssh-ed25519").string(Bytes(32, 1));
  feed(msg({msg::kGlobalRequest}, [&](Writer& w) { w.string("hostkeys-00@openssh.com").boolean(false).string(hk); }));
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(client->announced_host_keys().size(), 1u);
  EXPECT_EQ(client->announced_host_keys()[0], hk);
  feed(msg({msg::kGlobalRequest}, [](Writer& w) { w.string("keepalive@openssh.com").boolean(true); }));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], Bytes{msg::kRequestFailure});
  // A reply nobody asked for is a protocol error; so is a channel never opened.
  EXPECT_FALSE(client->feed(Bytes{msg::kRequestSuccess}));
  EXPECT_FALSE(client->feed(msg({msg::kChannelData}, [](Writer& w) { w.u32(99).string("x"); })));
}

TEST_F(Fixture, ExitStatusSignalAndUnknownRequests) {
  auto ch = open();
  feed(msg({msg::kChannelRequest}, [](Writer& w) { w.u32(0).string("exit-status").boolean(false).u32(5); }));
  feed(msg({msg::kChannelRequest}, [](Writer& w) {
    w.u32(0).string("exit-signal").boolean(false).string("KILL").boolean(true).string("killed").string("");
  }));
  feed(msg({msg::kChannelRequest}, [](Writer& w) { w.u32(0).string("keepalive@openssh.com").boolean(true); }));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], msg({msg::kChannelFailure}, [](Writer& w) { w.u32(7); }));
  std::vector<ChannelMessage> got;
  feed(msg({msg::kChannelClose}, [](Writer& w) { w.u32(0); }));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    while (auto m = co_await ch->next_message()) got.push_back(*m);
  }, asio::detached);
  pump();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, ChannelMessage::Kind::ExitStatus);
  EXPECT_EQ(got[0].code, 5u);
  EXPECT_EQ(got[1].kind, ChannelMessage::Kind::ExitSignal);
  EXPECT_EQ(got[1].text, "KILL");
  EXPECT_TRUE(got[1].core_dumped);
  EXPECT_EQ(got[2].kind, ChannelMessage::Kind::Close);
  // We answered the close with ours.
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], msg({msg::kChannelClose}, [](Writer& w) { w.u32(7); }));
}

// A server that never answers keep-alives: after `count` misses the
// connection ends with a time-out.
TEST(KeepAlive, UnansweredKeepAlivesEndTheConnection) {
  asio::io_context io;
  TransportConfig cfg;
  auto t = std::make_unique<Transport>(std::make_unique<SilentStream>(io.get_executor()), cfg);
  ClientConfig cc;
  cc.keepalive_interval = std::chrono::seconds(1);
  cc.keepalive_count = 2;
  auto client = Client::create(std::move(t), cc);
  client->start();
  std::optional<Error> end;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { end = co_await client->wait_end(); }, asio::detached);
  auto started = std::chrono::steady_clock::now();
  io.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, ErrorKind::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
}

TEST(ExtInfo, BestRsaAlgorithmFollowsServerSigAlgs) {
  ServerExtensions e;
  EXPECT_EQ(best_rsa_algorithm(e), "ssh-rsa");
  e.server_sig_algs = {"ssh-ed25519", "rsa-sha2-256"};
  EXPECT_EQ(best_rsa_algorithm(e), "rsa-sha2-256");
  e.server_sig_algs = {"rsa-sha2-256", "rsa-sha2-512"};
  EXPECT_EQ(best_rsa_algorithm(e), "rsa-sha2-512");
}

}  // namespace
}  // namespace korvane::ssh::proto
