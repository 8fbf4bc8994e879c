// Sign-in, channels, requests and forwards against a real OpenSSH sshd.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <sys/stat.h>

#include <thread>

#include <fstream>

#include <gtest/gtest.h>

#include "ssh/proto/tests/client_util.h"
#include "ssh/proto/tests/sshd_fixture.h"

namespace korvane::ssh::proto {
namespace {

using testing::connect_client;
using testing::exec;
using testing::Login;
using testing::run_io;
using testing::Sshd;
using testing::SshdOptions;


TEST(SessionSshd, ExecWithKeyGivesOutputAndStatus) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    Login login{.key = sshd.client_key()};
    auto c = co_await connect_client(sshd.port(), login);
    EXPECT_TRUE(c) << (c ? "" : c.error().message) << sshd.log();
    if (!c) co_return;
    auto r = co_await exec(**c, "echo hello; echo oops >&2; exit 3");
    EXPECT_TRUE(r);
    if (r) {
      EXPECT_EQ(r->out, "hello\n");
      EXPECT_EQ(r->err, "oops\n");
      EXPECT_EQ(r->status, 3u);
    }
    // Several channels at once on one connection, and EXT_INFO seen.
    auto a = co_await exec(**c, "printf a");
    auto b = co_await exec(**c, "printf b");
    EXPECT_EQ(a->out + b->out, "ab");
    EXPECT_TRUE((*c)->transport().extensions().publickey_hostbound);
    EXPECT_FALSE((*c)->transport().extensions().server_sig_algs.empty());
    co_await (*c)->disconnect();
  });
}

TEST(SessionSshd, BulkDataBothWaysHonoursWindows) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    Login login{.key = sshd.client_key()};
    auto c = co_await connect_client(sshd.port(), login);
    EXPECT_TRUE(c);
    if (!c) co_return;
    // 5 MiB through cat: more than both windows, so adjusts must flow.
    std::string input(5 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = char('a' + i % 26);
    auto ch = co_await (*c)->open_session();
    EXPECT_TRUE(ch);
    (void)(*ch)->request_exec("cat");
    EXPECT_TRUE(*(co_await (*ch)->wait_reply()));
    auto ex = co_await asio::this_coro::executor;
    // Write and read at once (cat echoes as it goes).
    bool wrote = false;
    asio::co_spawn(ex, [&, chan = *ch]() -> asio::awaitable<void> {
      auto w = co_await chan->write(as_bytes(input));
      EXPECT_TRUE(w);
      (void)chan->send_eof();
      wrote = true;
    }, asio::detached);
    std::string got;
    std::vector<std::uint8_t> buf(65536);
    while (true) {
      std::size_t n = co_await (*ch)->read_some(buf);
      if (n == 0) break;
      got.append(reinterpret_cast<char*>(buf.data()), n);
    }
    EXPECT_TRUE(wrote);
    EXPECT_EQ(got.size(), input.size());
    EXPECT_TRUE(got == input);
    co_await (*c)->disconnect();
  });
}

// Writes smaller than a packet, one after another without a pause, as a
// relay makes them: while the writer is busy they go out gathered into
// fewer, larger packets, and cat gives back every byte in order, the end of
// file after the last of them.
TEST(SessionSshd, SmallWritesBehindABusyWriterAreGatheredInOrder) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    Login login{.key = sshd.client_key()};
    auto c = co_await connect_client(sshd.port(), login);
    EXPECT_TRUE(c);
    if (!c) co_return;
    auto ch = co_await (*c)->open_session();
    EXPECT_TRUE(ch);
    if (!ch) co_return;
    (void)(*ch)->request_exec("cat");
    EXPECT_TRUE(*(co_await (*ch)->wait_reply()));
    // Sizes below, at and above a packet, so gathered data meets a write that
    // fills it, one that overflows it and one that would be a packet alone.
    const std::size_t sizes[] = {1, 700, 8192, 5000, 32768, 100, 40000, 8191, 3};
    std::string input;
    std::vector<std::size_t> cuts;
    for (int round = 0; input.size() < 6 * 1024 * 1024; ++round)
      for (std::size_t n : sizes) {
        for (std::size_t i = 0; i < n; ++i) input.push_back(char('a' + (input.size() * 31 + round) % 26));
        cuts.push_back(input.size());
      }
    auto ex = co_await asio::this_coro::executor;
    std::uint64_t packets = 0;
    bool wrote = false;
    asio::co_spawn(ex, [&, chan = *ch]() -> asio::awaitable<void> {
      const auto before = (*c)->transport().packets_sent();
      std::size_t from = 0;
      for (std::size_t to : cuts) {
        auto w = co_await chan->write(as_bytes(std::string_view(input).substr(from, to - from)));
        EXPECT_TRUE(w);
        if (!w) co_return;
        from = to;
      }
      packets = (*c)->transport().packets_sent() - before;
      (void)chan->send_eof();
      wrote = true;
    }, asio::detached);
    std::string got;
    std::vector<std::uint8_t> buf(65536);
    while (true) {
      std::size_t n = co_await (*ch)->read_some(buf);
      if (n == 0) break;
      got.append(reinterpret_cast<char*>(buf.data()), n);
    }
    EXPECT_TRUE(wrote);
    EXPECT_TRUE((*ch)->eof_received());
    EXPECT_EQ(got.size(), input.size());
    EXPECT_TRUE(got == input);
    // Packets sent meanwhile include window adjusts: the writes alone would
    // be one packet each at least.
    EXPECT_LT(packets, cuts.size());
    co_await (*c)->disconnect();
  });
}

// Reading by borrowing the channel's own buffers: every byte in order, more
// than a window's worth (given back only as views are returned), standard
// error passed over, the end of file after the last. A view held while more
// data arrives stays where it is: the arrivals must not grow the buffer
// under it (the sanitizer build sees a moved one).
TEST(SessionSshd, ABorrowedViewStaysPutWhileMoreArrives) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    Login login{.key = sshd.client_key()};
    auto c = co_await connect_client(sshd.port(), login);
    EXPECT_TRUE(c);
    if (!c) co_return;
    auto ch = co_await (*c)->open_session();
    EXPECT_TRUE(ch);
    if (!ch) co_return;
    // One byte first, alone in its packet, then the bulk while its view is held.
    (void)(*ch)->request_exec("printf a; sleep 0.05; seq 1 300000; echo oops >&2; seq 300001 600000");
    EXPECT_TRUE(*(co_await (*ch)->wait_reply()));
    std::string want = "a";
    for (int i = 1; i <= 600000; ++i) want += std::to_string(i) + "\n";
    std::string got;
    for (int turn = 0;; ++turn) {
      ByteView v = co_await (*ch)->borrow();
      if (v.empty()) break;
      const std::string before(reinterpret_cast<const char*>(v.data()), v.size());
      if (turn % 4 == 0) {
        // Hold the view while the server goes on sending.
        asio::steady_timer t(io, std::chrono::milliseconds(turn == 0 ? 300 : 2));
        co_await t.async_wait(asio::use_awaitable);
      }
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data()), v.size()), before) << "turn " << turn;
      got += before;
      (*ch)->give_back(v.size());
    }
    EXPECT_TRUE((*ch)->eof_received());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    co_await (*c)->disconnect();
  });
}

TEST(SessionSshd, PtyShellEnvAndSubsystem) {
  Sshd sshd({.extra_config = {"AcceptEnv KORVANE_*"}});
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    Login login{.key = sshd.client_key()};
    auto c = co_await connect_client(sshd.port(), login);
    EXPECT_TRUE(c);
    if (!c) co_return;
    auto ch = co_await (*c)->open_session();
    auto& chan = **ch;
    (void)chan.request_env("KORVANE_X", "42", false);
    (void)chan.request_pty("xterm-256color", 100, 30);
    EXPECT_TRUE(*(co_await chan.wait_reply()));
    (void)chan.request_agent_forwarding();
    auto agent = co_await chan.wait_reply();
    EXPECT_TRUE(agent);  // accepted or refused, both fine
    (void)chan.request_exec("stty size; echo env=$KORVANE_X; exit 0");
    EXPECT_TRUE(*(co_await chan.wait_reply()));
    std::string out;
    std::optional<std::uint32_t> status;
    while (auto m = co_await chan.next_message()) {
      if (m->kind == ChannelMessage::Kind::Data) out.append(as_text(m->data));
      if (m->kind == ChannelMessage::Kind::ExitStatus) status = m->code;
      if (m->kind == ChannelMessage::Kind::Close) break;
    }
    EXPECT_NE(out.find("30 100"), std::string::npos) << out;
    EXPECT_NE(out.find("env=42"), std::string::npos) << out;
    EXPECT_EQ(status, 0u);

    // Refused subsystem.
    auto sub = co_await (*c)->open_session();
    (void)(*sub)->request_subsystem("no-such-subsystem");
    EXPECT_FALSE(*(co_await (*sub)->wait_reply()));
    co_await (*c)->disconnect();
  });
}

TEST(SessionSshd, PasswordPartialSuccessAndKeyboardInteractive) {
  Sshd sshd({.trailing_config = {"Match User testuser", "AuthenticationMethods publickey,password"},
             .user = "testuser"});
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  const auto& user = sshd.server().password_user();
  const std::string kTestUser = user.name;
  const std::string kTestPassword = user.password;
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    std::error_code ec;
    auto stream = co_await connect_tcp(ex, "127.0.0.1", std::uint16_t(sshd.port()), ec);
    TransportConfig cfg;
    auto t = std::make_unique<Transport>(std::move(stream), cfg);
    EXPECT_TRUE(co_await t->handshake());
    Authenticator auth(*t);
    EXPECT_TRUE(co_await auth.request_service());
    auto none = co_await auth.none(kTestUser);
    EXPECT_TRUE(none && !none->success);
    EXPECT_EQ(none->methods, std::vector<std::string>{"publickey"});
    SecretString wrong("wrong");
    auto bad_pw = co_await auth.password(kTestUser, wrong);
    EXPECT_TRUE(bad_pw && !bad_pw->success);
    auto key = testing::load_key(sshd.client_key());
    auto q = co_await auth.publickey_query(kTestUser, key->algorithm(), key->public_blob());
    EXPECT_TRUE(q && q->pk_ok);
    Signer signer = [&](ByteView d) -> asio::awaitable<Expected<Bytes>> { co_return key->sign(d); };
    auto pk = co_await auth.publickey(kTestUser, key->algorithm(), key->public_blob(), signer, true);
    EXPECT_TRUE(pk && !pk->success && pk->partial_success);
    EXPECT_EQ(pk->methods, std::vector<std::string>{"password"});
    SecretString good(kTestPassword);
    auto pw = co_await auth.password(kTestUser, good);
    EXPECT_TRUE(pw && pw->success);
    co_await t->disconnect(kDisconnectByApplication, "");
  });
  // Keyboard-interactive through PAM on a server without the Match rule.
  Sshd plain({.user = "testuser"});
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    std::error_code ec;
    auto stream = co_await connect_tcp(ex, "127.0.0.1", std::uint16_t(plain.port()), ec);
    TransportConfig cfg;
    auto t = std::make_unique<Transport>(std::move(stream), cfg);
    EXPECT_TRUE(co_await t->handshake());
    Authenticator auth(*t);
    EXPECT_TRUE(co_await auth.request_service());
    int rounds = 0;
    KbdResponder responder = [&](const KbdRequest& req) -> asio::awaitable<std::optional<std::vector<SecretString>>> {
      ++rounds;
      std::vector<SecretString> answers;
      for (std::size_t i = 0; i < req.prompts.size(); ++i) answers.emplace_back(user.password);
      co_return answers;
    };
    auto r = co_await auth.keyboard_interactive(kTestUser, responder);
    EXPECT_TRUE(r && r->success);
    EXPECT_GE(rounds, 1);
    co_await t->disconnect(kDisconnectByApplication, "");
  });
}

TEST(SessionSshd, RemoteAndDirectForwards) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    Login login{.key = sshd.client_key()};
    auto c = co_await connect_client(sshd.port(), login);
    EXPECT_TRUE(c);
    if (!c) co_return;
    auto& client = **c;
    std::optional<std::uint32_t> registered;
    std::shared_ptr<Channel> forwarded;
    std::string origin_type;
    client.on_channel_open = [&](PendingOpen p) {
      origin_type = p.info().type;
      if (registered && p.info().port == *registered) forwarded = p.accept();
      else p.refuse(kOpenAdministrativelyProhibited);
    };
    auto port = co_await testing::tcpip_forward(client, "127.0.0.1", 0, [&](std::uint32_t p) { registered = p; });
    EXPECT_TRUE(port);
    EXPECT_TRUE(registered && *port == *registered && *port > 0);
    // Something connects to the server-side port: it arrives as forwarded-tcpip.
    asio::ip::tcp::socket s(io);
    co_await s.async_connect({asio::ip::make_address("127.0.0.1"), std::uint16_t(*port)}, asio::use_awaitable);
    co_await asio::async_write(s, asio::buffer("ping", 4), asio::use_awaitable);
    while (!forwarded) {
      asio::steady_timer t(io, std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(origin_type, "forwarded-tcpip");
    std::uint8_t buf[4];
    std::size_t got = 0;
    while (got < 4) got += co_await forwarded->read_some(std::span(buf + got, 4 - got));
    EXPECT_EQ(as_text(ByteView(buf, 4)), "ping");
    EXPECT_TRUE(co_await forwarded->write(as_bytes("pong")));
    char back[4];
    co_await asio::async_read(s, asio::buffer(back, 4), asio::use_awaitable);
    EXPECT_EQ(std::string(back, 4), "pong");
    auto cancelled = co_await testing::cancel_tcpip_forward(client, "127.0.0.1", *port);
    EXPECT_TRUE(cancelled && *cancelled);

    // direct-tcpip to a port nobody listens on: refused with connect failed.
    auto refused = co_await client.open_direct_tcpip("127.0.0.1", std::uint32_t(testsupport::free_port()));
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_EQ(refused.error().kind, ErrorKind::Refused);
      EXPECT_EQ(refused.error().reason, kOpenConnectFailed);
    }
    // direct-tcpip to the sshd itself reads its identification.
    auto direct = co_await client.open_direct_tcpip("127.0.0.1", std::uint32_t(sshd.port()));
    EXPECT_TRUE(direct);
    if (direct) {
      std::uint8_t id[8];
      std::size_t n = 0;
      while (n < 8) n += co_await (*direct)->read_some(std::span(id + n, 8 - n));
      EXPECT_EQ(as_text(ByteView(id, 8)), "SSH-2.0-");
    }
    co_await client.disconnect();
  });
}

TEST(SessionSshd, ServerRekeysAndKeepAlive) {
  Sshd sshd({.extra_config = {"RekeyLimit 1M 2s", "ClientAliveInterval 1"}});
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    Login l{.key = sshd.client_key()};
    l.client.keepalive_interval = std::chrono::seconds(1);
    l.transport.rekey_bytes = 3 * 1024 * 1024;
    auto c = co_await connect_client(sshd.port(), l);
    EXPECT_TRUE(c);
    if (!c) co_return;
    // 8 MiB down crosses the server's 1M limit and our 3M limit several times;
    // the sleep lets its 2 s time limit and the keep-alives run too.
    auto r = co_await exec(**c, "head -c 8388608 /dev/zero; sleep 3; echo done");
    EXPECT_TRUE(r);
    if (r) {
      EXPECT_EQ(r->out.size(), 8388608u + 5);
      EXPECT_EQ(r->status, 0u);
    }
    EXPECT_GE((*c)->transport().kex_stats().exchanges, 4u);
    EXPECT_TRUE((*c)->alive());
    co_await (*c)->disconnect();
  });
}

// Our own byte limit starts one exchange each time it is crossed: the bytes
// counted under the old keys do not start another one while the server's
// NEWKEYS is still on its way.
TEST(SessionSshd, OurByteLimitStartsOneExchangePerCrossing) {
  Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  run_io([&](asio::io_context&) -> asio::awaitable<void> {
    Login l{.key = sshd.client_key()};
    // Above the 2 MiB the server may still send once our KEXINIT is out.
    l.transport.rekey_bytes = 4 * 1024 * 1024;
    auto c = co_await connect_client(sshd.port(), l);
    EXPECT_TRUE(c);
    if (!c) co_return;
    auto r = co_await exec(**c, "head -c 50331648 /dev/zero");
    EXPECT_TRUE(r && r->out.size() == 50331648u);
    // 48 MiB crosses 4 MiB every 4 to 6 MiB: the first exchange and 8 to 12
    // more, where a second exchange after each would make 17 or more.
    const auto n = (*c)->transport().kex_stats().exchanges;
    EXPECT_GE(n, 8u);
    EXPECT_LE(n, 14u);
    EXPECT_TRUE((*c)->alive());
    co_await (*c)->disconnect();
  });
}

}  // namespace
}  // namespace korvane::ssh::proto

#include "ssh/proto/channel_stream.h"

namespace korvane::ssh::proto {
namespace {

// Runs a transport over `stream`, signs in as root with the target's client
// key and starts a client on it.
asio::awaitable<std::shared_ptr<Client>> sign_in_over(std::unique_ptr<ByteStream> stream,
                                                      const testing::Sshd& target) {
  TransportConfig cfg;
  auto t = std::make_unique<Transport>(std::move(stream), cfg);
  EXPECT_TRUE(co_await t->handshake());
  Authenticator auth(*t);
  EXPECT_TRUE(co_await auth.request_service());
  auto key = testing::load_key(target.client_key());
  Signer signer = [&](ByteView d) -> asio::awaitable<Expected<Bytes>> { co_return key->sign(d); };
  auto ok = co_await auth.publickey("root", key->algorithm(), key->public_blob(), signer, true);
  EXPECT_TRUE(ok && ok->success);
  auto client = Client::create(std::move(t));
  client->start();
  co_return client;
}

// A jump host: the second connection's transport runs inside a direct-tcpip
// channel of the first.
TEST(SessionSshd, TransportThroughAChannel) {
  testing::Sshd jump;
  testing::Sshd target;
  KORVANE_REQUIRE_PEER(jump.ok() && target.ok(), "OpenSSH sshd");
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    testing::Login login{.key = jump.client_key()};
    auto first = co_await testing::connect_client(jump.port(), login);
    EXPECT_TRUE(first);
    if (!first) co_return;
    auto tunnel = co_await (*first)->open_direct_tcpip("127.0.0.1", std::uint32_t(target.port()));
    EXPECT_TRUE(tunnel);
    if (!tunnel) co_return;
    auto stream = channel_stream(*tunnel, io.get_executor());
    auto second = co_await sign_in_over(std::move(stream), target);
    auto r = co_await testing::exec(*second, "echo through");
    EXPECT_TRUE(r && r->out == "through\n");
    co_await second->disconnect();
    co_await (*first)->disconnect();
  });
}

TEST(SessionSshd, TransportThroughAProxyCommand) {
  testing::Sshd target;
  KORVANE_REQUIRE_PEER(target.ok() && testsupport::find_program("socat"), "OpenSSH sshd and socat");
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    std::error_code ec;
    auto stream = spawn_process_stream(
        io.get_executor(), {"/bin/sh", "-c", "exec socat - TCP:127.0.0.1:" + std::to_string(target.port())}, ec);
    EXPECT_TRUE(stream && !ec) << ec.message();
    if (!stream) co_return;
    auto client = co_await sign_in_over(std::move(stream), target);
    auto r = co_await testing::exec(*client, "echo proxied");
    EXPECT_TRUE(r && r->out == "proxied\n");
    co_await client->disconnect();
  });
}

TEST(SessionSshd, ProxyCommandThatExitsEndsTheStream) {
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    std::error_code ec;
    auto stream = spawn_process_stream(io.get_executor(), {"/bin/sh", "-c", "printf abc"}, ec);
    EXPECT_TRUE(stream && !ec);
    if (!stream) co_return;
    std::string got;
    std::uint8_t buf[16];
    while (true) {
      auto n = co_await stream->read_some(buf, ec);
      if (ec || n == 0) break;
      got.append(reinterpret_cast<char*>(buf), n);
    }
    EXPECT_EQ(got, "abc");
    EXPECT_TRUE(ec);  // end of file
    auto missing = spawn_process_stream(io.get_executor(), {"/nonexistent/proxy"}, ec);
    EXPECT_FALSE(missing);
    EXPECT_TRUE(ec);
  });
}

// A proxy shell that started a program of its own (one that ignores the
// closed pipes and SIGTERM): closing the stream ends that program too.
TEST(SessionSshd, ClosingAProxyStreamEndsWhatItsShellStarted) {
  int background = 0;
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    std::error_code ec;
    auto stream = spawn_process_stream(
        io.get_executor(), {"/bin/sh", "-c", "sh -c 'trap \"\" TERM; sleep 300' </dev/null >/dev/null 2>&1 & echo $!; cat"},
        ec);
    EXPECT_TRUE(stream && !ec);
    if (!stream) co_return;
    std::string line;
    std::uint8_t buf[64];
    while (line.find('\n') == std::string::npos) {
      auto n = co_await stream->read_some(buf, ec);
      if (ec || n == 0) break;
      line.append(reinterpret_cast<char*>(buf), n);
    }
    background = std::atoi(line.c_str());
    EXPECT_GT(background, 0) << line;
    stream->close();
  });
  ASSERT_GT(background, 0);
  // Gone, or a zombie waiting for its new parent: it no longer runs.
  auto running = [&] {
    std::ifstream stat("/proc/" + std::to_string(background) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    return stat && close != std::string::npos && all.size() > close + 2 && all[close + 2] != 'Z';
  };
  for (int i = 0; i < 200 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running()) << "the shell's program outlived the stream";
}

}  // namespace
}  // namespace korvane::ssh::proto

#include <asio/local/stream_protocol.hpp>

namespace korvane::ssh::proto {
namespace {

TEST(SessionSshd, BannerHostKeyAnnouncementAndTimedRekey) {
  testsupport::TempDir tmp("korvane-banner");
  testsupport::write_file(tmp / "banner", "Welcome to the test host\n");
  testing::Sshd sshd({.extra_config = {"Banner " + (tmp / "banner").string()}});
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    std::error_code ec;
    auto stream = co_await connect_tcp(io.get_executor(), "127.0.0.1", std::uint16_t(sshd.port()), ec);
    TransportConfig cfg;
    cfg.rekey_time = std::chrono::seconds(1);
    auto t = std::make_unique<Transport>(std::move(stream), cfg);
    EXPECT_TRUE(co_await t->handshake());
    Authenticator auth(*t);
    std::string banner;
    auth.on_banner = [&](std::string_view text, std::string_view) { banner += text; };
    EXPECT_TRUE(co_await auth.request_service());
    auto key = testing::load_key(sshd.client_key());
    Signer signer = [&](ByteView d) -> asio::awaitable<Expected<Bytes>> { co_return key->sign(d); };
    auto ok = co_await auth.publickey("root", key->algorithm(), key->public_blob(), signer, true);
    EXPECT_TRUE(ok && ok->success);
    EXPECT_EQ(banner, "Welcome to the test host\n");
    std::vector<std::string> logged;
    ClientConfig cc;
    cc.debug_log = [&](std::string_view line) { logged.emplace_back(line); };
    auto c = Client::create(std::move(t), cc);
    c->start();
    // The command outlives two of our 1-second rekey timers.
    auto r = co_await testing::exec(*c, "sleep 2.5; echo late");
    EXPECT_TRUE(r && r->out == "late\n");
    EXPECT_GE(c->transport().kex_stats().exchanges, 3u);
    // sshd announces its three host keys after sign-in.
    EXPECT_EQ(c->announced_host_keys().size(), 3u);
    EXPECT_EQ(logged.size(), 3u);
    co_await c->disconnect();
  });
}

TEST(SessionSshd, StreamlocalForwardAndDirectStreamlocal) {
  testing::Sshd sshd;
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  testsupport::TempDir tmp("korvane-streamlocal");
  ::chmod(tmp.path().c_str(), 0755);
  std::string remote_path = (tmp / "remote.sock").string();
  std::string local_path = (tmp / "local.sock").string();
  testing::run_io([&](asio::io_context& io) -> asio::awaitable<void> {
    testing::Login login{.key = sshd.client_key()};
    auto c = co_await testing::connect_client(sshd.port(), login);
    EXPECT_TRUE(c);
    if (!c) co_return;
    auto& client = **c;
    bool granted_registered = false;
    std::shared_ptr<Channel> incoming;
    std::string incoming_path;
    client.on_channel_open = [&](PendingOpen p) {
      incoming_path = p.info().path;
      if (granted_registered && p.info().type == "forwarded-streamlocal@openssh.com") incoming = p.accept();
    };
    auto granted = co_await testing::streamlocal_forward(client, remote_path, [&] { granted_registered = true; });
    EXPECT_TRUE(granted && *granted);
    // Someone connects to the server-side socket.
    asio::local::stream_protocol::socket s(io);
    co_await s.async_connect(asio::local::stream_protocol::endpoint(remote_path), asio::use_awaitable);
    co_await asio::async_write(s, asio::buffer("unix", 4), asio::use_awaitable);
    while (!incoming) {
      asio::steady_timer t(io, std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
    }
    EXPECT_EQ(incoming_path, remote_path);
    std::uint8_t buf[4];
    std::size_t got = 0;
    while (got < 4) got += co_await incoming->read_some(std::span(buf + got, 4 - got));
    EXPECT_EQ(as_text(ByteView(buf, 4)), "unix");
    auto cancelled = co_await testing::cancel_streamlocal_forward(client, remote_path);
    EXPECT_TRUE(cancelled && *cancelled);

    // direct-streamlocal to a socket we listen on (same machine as the server).
    asio::local::stream_protocol::acceptor acc(io, asio::local::stream_protocol::endpoint(local_path));
    auto direct = co_await client.open_direct_streamlocal(local_path);
    EXPECT_TRUE(direct);
    auto peer = co_await acc.async_accept(asio::use_awaitable);
    if (direct) EXPECT_TRUE(co_await (*direct)->write(as_bytes("back")));
    char back[4];
    co_await asio::async_read(peer, asio::buffer(back, 4), asio::use_awaitable);
    EXPECT_EQ(std::string(back, 4), "back");
    co_await client.disconnect();
  });
}

}  // namespace
}  // namespace korvane::ssh::proto
