/*
 * Runs Connection and connect_chain against local sshd servers and checks phases, output and error
 * kinds. A typical test starts a server, builds a target with hop() and a trust store with
 * trusting(), then connects, acts and closes inside one testing::run call. Results leave the
 * coroutine through captured locals. Inside coroutines the checks are EXPECT_ followed by
 * co_return, because gtest's ASSERT_ macros contain a plain return, which a coroutine may not
 * have.
 */
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/ip/tcp.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <filesystem>
#include <map>
#include <fstream>

#include <gtest/gtest.h>

#include "common/async/deadline.h"
#include "common/async/timeout.h"
#include "keys/private_key.h"
#include "ssh/connection/tests/conn_util.h"
#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/ssh/connection_end.h"
#include "testsupport/tcp_relay.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::connection {
namespace {

using proto::testing::Sshd;
using proto::testing::SshdOptions;
using testing::FakeStore;

// Stands in the test bodies, ahead of the coroutines, and passes the server's own log along as the
// message.
#define NEED(sshd)                                              \
  KORVANE_REQUIRE_PEER((sshd).ok(), "sshd: " + (sshd).log())

HopTarget hop(const Sshd& s) {
  HopTarget t;
  t.host = "127.0.0.1";
  t.port = std::uint16_t(s.port());
  t.user = "root";
  t.connect_timeout = std::chrono::seconds(10);
  return t;
}

// The sign-in is tied to this one server's client key; a chain over several servers needs a
// sign-in that chooses by hop.
ConnectServices services(const Sshd& s, std::shared_ptr<FakeStore> store) {
  ConnectServices svc;
  svc.store = std::move(store);
  svc.sign_in = testing::key_sign_in(s.client_key());
  return svc;
}

// The entries of all servers can share one store: FakeStore returns the whole list whatever host
// is asked for, and the checker's pattern filter picks those that apply.
std::shared_ptr<FakeStore> trusting(std::initializer_list<const Sshd*> servers) {
  auto store = std::make_shared<FakeStore>();
  for (auto* s : servers) {
    auto e = testing::entries_from(const_cast<Sshd*>(s)->server().known_hosts());
    store->entries.insert(store->entries.end(), e.begin(), e.end());
  }
  return store;
}

// Signs in to a trusted server, runs `body`, closes.
void on_connection(Sshd& sshd, const std::function<asio::awaitable<void>(std::shared_ptr<Connection>)>& body) {
  auto svc = services(sshd, trusting({&sshd}));
  testing::run([&]() -> asio::awaitable<void> {
    auto c = co_await Connection::connect(hop(sshd), nullptr, svc, Cancel{});
    EXPECT_TRUE(c) << (c ? "" : debug_text(c.error()));
    if (!c) co_return;
    auto task = body(*c);
    co_await std::move(task);
    co_await (*c)->close();
  });
}

SshResult<std::string> connect_and_echo(HopTarget target, ConnectServices svc, PhaseCell phase = nullptr,
                                        std::vector<std::uint8_t>* phases = nullptr) {
  // Starts as a failure, so a coroutine that ends before storing an outcome cannot pass for a
  // success.
  SshResult<std::string> out = fail(SshErrorKind::Transport);
  testing::run([&]() -> asio::awaitable<void> {
    auto c = co_await Connection::connect(target, nullptr, svc, Cancel{}, phase);
    if (!c) {
      // The error goes out unchanged, so callers can check the exact kind that connect reported.
      out = fail(c.error());
      co_return;
    }
    auto q = co_await (*c)->query("echo hello");
    if (q) out = q->out;
    else out = fail(q.error());
    co_await (*c)->close();
  });
  return out;
}

TEST(ConnectionSshd, DirectKnownHostRunsAQueryAndPublishesThePhasesInOrder) {
  Sshd sshd;
  NEED(sshd);
  auto store = trusting({&sshd});
  auto phase = std::make_shared<ConnectionPhase>();
  std::vector<std::uint8_t> seen;
  testing::run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // co_spawn gets the lambda itself, not the awaitable it returns, and so keeps the closure with
    // its captured phase alive while the watcher runs.
    asio::co_spawn(ex, [&, phase]() -> asio::awaitable<void> {
      std::uint64_t v = 0;
      for (;;) {
        // Waits for a version newer than v. Starting from 0 leaves out the initial kIdle, which
        // was not written by set().
        auto s = co_await phase->watch().changed(v);
        v = s.version;
        seen.push_back(s.value);
        if (s.value >= kClosed) co_return;
      }
    }, asio::detached);
    auto c = co_await Connection::connect(hop(sshd), nullptr, services(sshd, store), Cancel{}, phase);
    EXPECT_TRUE(c) << (c ? "" : debug_text(c.error()));
    if (!c) co_return;
    auto q = co_await (*c)->query("echo hello; exit 3");
    EXPECT_TRUE(q);
    if (q) {
      EXPECT_EQ(q->out, "hello\n");
      EXPECT_EQ(q->status, 3u);
    }
    auto probe = co_await (*c)->keepalive_probe();
    EXPECT_TRUE(probe);
    co_await (*c)->close();
    EXPECT_EQ(phase->get(), kClosed);
    co_await (*c)->close();  // a second close is harmless
    // A query on a closed connection has to come back as an error rather than wait for an answer.
    auto late = co_await (*c)->query("true");
    EXPECT_FALSE(late);
  });
  // A watcher sees the latest value: writes with no wait between them
  // (logging in, then ready) may reach it as one. Every write counts in the
  // version, and what is seen keeps the order.
  const std::vector<std::uint8_t> all{kConnecting,      kHandshaking, kVerifyingHostKey, kHandshaking, kAuthenticating,
                                      kLoggingIn, kReady,       kClosed};
  // Eight writes, eight versions. The second kHandshaking is the host-key check restoring the
  // phase it found, and the repeated close() adds nothing because mark_closed does not write
  // kClosed twice.
  EXPECT_EQ(phase->watch().get().version, all.size());
  std::size_t at = 0;
  // Checks that `seen` is a subsequence of `all`. If kLoggingIn was merged into kReady, `at`
  // stands at index 5 after kAuthenticating, skips to 6 for kReady and then matches kClosed at 7.
  // A value out of order runs `at` to the end and fails.
  for (auto v : seen) {
    while (at < all.size() && all[at] != v) ++at;
    EXPECT_LT(at, all.size()) << "phase " << int(v) << " out of order";
    ++at;
  }
  // Five leading phases are compared one by one and the closing one separately, which makes six
  // the least that can be right.
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(std::vector<std::uint8_t>(seen.begin(), seen.begin() + 5),
            (std::vector<std::uint8_t>{kConnecting, kHandshaking, kVerifyingHostKey, kHandshaking, kAuthenticating}));
  EXPECT_EQ(seen.back(), kClosed);
  EXPECT_EQ(store->unknown_asked, 0);
}

TEST(ConnectionSshd, QueryStopsAt64KiB) {
  Sshd sshd;
  NEED(sshd);
  on_connection(sshd, [&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    // The command writes 200000 bytes, more than the budget, so the output must stop at exactly
    // kQueryBudget and say that it was cut.
    auto q = co_await c->query("head -c 200000 /dev/zero");
    EXPECT_TRUE(q);
    if (q) {
      EXPECT_EQ(q->out.size(), kQueryBudget);
      EXPECT_TRUE(q->truncated);
    }
  });
}

TEST(ConnectionSshd, ClosedPortIsRefused) {
  asio::io_context io;
  // Port 0 lets the system choose a free port; closing the acceptor then leaves a port number on
  // which nothing listens.
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = a.local_endpoint().port();
  a.close();
  HopTarget t;
  t.host = "127.0.0.1";
  t.port = port;
  ConnectServices svc;
  // An empty store and no sign-in are enough, as the attempt ends before either is needed.
  svc.store = std::make_shared<FakeStore>();
  auto r = connect_and_echo(t, svc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SshErrorKind::ConnectionRefused);
}

TEST(ConnectionSshd, CancelledBeforeTheStartPublishesOnlyTheEnd) {
  Cancel c;
  c.cancel();
  auto phase = std::make_shared<ConnectionPhase>();
  SshResult<std::shared_ptr<Connection>> r = fail(SshErrorKind::Transport);
  testing::run([&]() -> asio::awaitable<void> {
    HopTarget t;
    t.host = "127.0.0.1";
    // The services are empty: with the token already cancelled, connect must return before it
    // needs a store or a sign-in.
    r = co_await Connection::connect(t, nullptr, {}, c, phase);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SshErrorKind::Cancelled);
  EXPECT_EQ(phase->get(), kClosed);
  // One version means one write, the kClosed checked above, with no step such as kConnecting
  // before it.
  EXPECT_EQ(phase->watch().get().version, 1u);
}

TEST(ConnectionSshd, NewHostIsAskedAndRegeneratedKeyIsRefused) {
  Sshd sshd;
  NEED(sshd);
  auto store = std::make_shared<FakeStore>();
  // Trust makes the checker record the key, so the first connect leaves an entry in the store for
  // the second half of the test.
  store->unknown_answer = UnknownHostAnswer::Trust;
  auto r = connect_and_echo(hop(sshd), services(sshd, store));
  EXPECT_TRUE(r);
  EXPECT_EQ(store->unknown_asked, 1);
  EXPECT_EQ(store->recorded, 1);
  // The same host with a new key: the stored one no longer matches.
  for (auto& e : store->entries) e.key = keys::generate_private_key(keys::KeyType::ed25519)->public_key;
  store->changed_answer = ChangedKeyAnswer::DontConnect;
  // The entry keeps its pattern but holds another key, so the checker finds a known host with a
  // different key and asks confirm_changed, whose answer here is not to connect.
  auto again = connect_and_echo(hop(sshd), services(sshd, store));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, SshErrorKind::HostKeyChanged);
}

TEST(ConnectionSshd, HostCertificateUnderAnAuthorityIsTrustedWithoutAQuestion) {
  Sshd sshd(SshdOptions{.host_certificate = true});
  NEED(sshd);
  auto store = std::make_shared<FakeStore>();
  store->entries = testing::entries_from(sshd.server().known_hosts_cert_authority());
  ASSERT_FALSE(store->entries.empty());
  // Reject makes an unwanted question visible twice: the connect would fail, and unknown_asked
  // would not be 0.
  store->unknown_answer = UnknownHostAnswer::Reject;
  auto r = connect_and_echo(hop(sshd), services(sshd, store));
  EXPECT_TRUE(r) << (r ? "" : debug_text(r.error()));
  EXPECT_EQ(store->unknown_asked, 0);
}

TEST(ConnectionSshd, NoCommonAlgorithm) {
  struct Row { const char* line; };
  // Each line narrows the server to one algorithm that this client does not offer by default: the
  // first for the key exchange, the second for the host key, where ssh-rsa needs to be allowed
  // explicitly.
  for (const char* line : {"KexAlgorithms diffie-hellman-group14-sha1", "HostKeyAlgorithms ssh-rsa"}) {
    Sshd sshd(SshdOptions{.extra_config = {line}});
    NEED(sshd);
    auto r = connect_and_echo(hop(sshd), services(sshd, trusting({&sshd})));
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().kind, SshErrorKind::NoCommonAlgorithm) << line;
  }
}

TEST(ConnectionSshd, ForcedKexStillConnects) {
  // The server accepts one key exchange and one host-key algorithm, so the connect succeeds only
  // if both are in the client's offer and the ECDSA key is matched in the store.
  Sshd sshd(SshdOptions{.extra_config = {"KexAlgorithms curve25519-sha256", "HostKeyAlgorithms ecdsa-sha2-nistp256"}});
  NEED(sshd);
  EXPECT_TRUE(connect_and_echo(hop(sshd), services(sshd, trusting({&sshd}))));
}

TEST(ConnectionSshd, RekeysAreCheckedAgain) {
  Sshd sshd(SshdOptions{.extra_config = {"RekeyLimit 1M"}});
  NEED(sshd);
  auto store = trusting({&sshd});
  testing::run([&]() -> asio::awaitable<void> {
    auto c = co_await Connection::connect(hop(sshd), nullptr, services(sshd, store), Cancel{});
    EXPECT_TRUE(c);
    if (!c) co_return;
    // 4000000 bytes pass the 1 MiB limit three times, so re-keys happen while the output is still
    // flowing.
    auto ch = co_await (*c)->open_exec("head -c 4000000 /dev/zero");
    EXPECT_TRUE(ch);
    if (!ch) co_return;
    std::size_t total = 0;
    std::vector<std::uint8_t> buf(65536);
    while (auto n = co_await (*ch)->read_some(buf)) total += n;
    EXPECT_EQ(total, 4000000u);
    co_await (*c)->close();
  });
  // FakeStore notes each known_keys call and the checker makes one in a check that reaches the
  // store, so the length of the list shows whether re-keys were checked too.
  EXPECT_GE(store->looked_up.size(), 3u) << "the first exchange and at least one re-key";
}

TEST(ConnectionSshd, PermitTtyNoRefusesTheTerminalButNotExec) {
  Sshd sshd(SshdOptions{.extra_config = {"PermitTTY no"}});
  NEED(sshd);
  on_connection(sshd, [&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    auto t = co_await c->open_terminal(80, 24);
    EXPECT_FALSE(t);
    // Runs on the same connection after the refusal: a refused terminal must not harm the channels
    // opened later.
    auto q = co_await c->query("echo ok");
    EXPECT_TRUE(q && q->out == "ok\n");
  });
}

TEST(ConnectionSshd, TerminalLoginShellInDirectorySftpAndStreamlocal) {
  Sshd sshd;
  NEED(sshd);
  testsupport::TempDir dir("korvane-conn");
  on_connection(sshd, [&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    auto t = co_await c->open_terminal(80, 24, dir.path().string());
    EXPECT_TRUE(t);
    if (t) {
      // The closing `exit` ends the shell and with it the read loop. If the terminal echoes the
      // typed line, it shows TERM=$TERM and cannot satisfy the search for the expanded value.
      EXPECT_TRUE(co_await (*t)->write(as_bytes(std::string_view("echo TERM=$TERM; pwd; exit\n"))));
      std::string out;
      std::vector<std::uint8_t> buf(4096);
      while (auto n = co_await (*t)->read_some(buf, {}, std::chrono::seconds(10))) out.append((const char*)buf.data(), n);
      EXPECT_NE(out.find("TERM=xterm-256color"), std::string::npos) << out;
      EXPECT_NE(out.find(dir.path().string()), std::string::npos) << out;
    }
    auto s = co_await c->open_sftp();
    EXPECT_TRUE(s);
    // No socket was created at this path, so the server has nothing to connect to, and the error
    // must name the target, not the connection.
    auto u = co_await c->open_direct_streamlocal((dir.path() / "nothing.sock").string());
    EXPECT_FALSE(u);
    if (!u) EXPECT_EQ(u.error().kind, SshErrorKind::GatewayTargetUnreachable);
  });
}

// Where the login shell starts for each kind of asked directory: the one
// asked for, the start directory when the shell cannot enter it, and a plain
// login shell for a path that could not be sent.
TEST(ConnectionSshd, LoginShellInDirectoryOutcomes) {
  Sshd sshd;
  NEED(sshd);
  // The space and the apostrophe in the name make the test depend on the path being quoted
  // correctly for the remote shell.
  testsupport::TempDir dir("korvane-conn dir's");
  struct Row {
    std::optional<std::string> asked;
    ShellDirOutcome outcome;
    bool in_asked;
  };
  // The outcome tells how the directory was passed on, not where the shell ended up: an absent
  // directory still gives InDirectory while in_asked is false. A path with a line break cannot be
  // sent and gives DirectoryFallback.
  const Row rows[] = {
      {std::nullopt, ShellDirOutcome::NoDirectory, false},
      {dir.path().string(), ShellDirOutcome::InDirectory, true},
      {(dir.path() / "absent").string(), ShellDirOutcome::InDirectory, false},
      {dir.path().string() + "\n", ShellDirOutcome::DirectoryFallback, false},
  };
  on_connection(sshd, [&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    for (const auto& row : rows) {
      TerminalRequest request{.cols = 80, .rows = 24, .directory = row.asked};
      auto t = co_await c->open_shell(request);
      EXPECT_TRUE(t) << (t ? "" : debug_text(t.error()));
      if (!t) continue;
      EXPECT_EQ(t->directory, row.outcome) << row.asked.value_or("-");
      // The "=" after $(pwd) marks the end of the path, so a longer path with the same beginning
      // does not match. An echo of the typed line contains WD=$(pwd), not WD=/, so only the
      // shell's real answer counts.
      EXPECT_TRUE(co_await t->channel->write(as_bytes(std::string_view("echo WD=$(pwd)=; exit\n"))));
      std::string out;
      std::vector<std::uint8_t> buf(4096);
      while (auto n = co_await t->channel->read_some(buf, {}, std::chrono::seconds(10))) out.append((const char*)buf.data(), n);
      const bool in_asked = out.find("WD=" + dir.path().string() + "=") != std::string::npos;
      EXPECT_EQ(in_asked, row.in_asked) << row.asked.value_or("-") << ": " << out;
      EXPECT_NE(out.find("WD=/"), std::string::npos) << "a shell answered: " << out;
    }
  });
}

// A command that writes more to standard error than the channel's window
// holds still finishes its standard output for a stream reader.
TEST(ConnectionSshd, ExecStreamFlowsPastALotOfStandardError) {
  using namespace std::chrono_literals;
  Sshd sshd;
  NEED(sshd);
  on_connection(sshd, [&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    // `echo done` runs only after head has written all 5000000 bytes. If standard error were left
    // unread, the window would fill, head would block and the word would never arrive.
    auto s = co_await c->exec_stream("head -c 5000000 /dev/zero >&2; echo done");
    EXPECT_TRUE(s);
    if (!s) co_return;
    std::string out;
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
      std::error_code ec;
      auto reading = (*s)->read_some(buf, ec);
      // The limit applies to one read, not the whole command. No value means the read timed out; 0
      // means the stream ended.
      auto n = co_await async::with_timeout(std::move(reading), 20s);
      EXPECT_TRUE(n) << "the stream stalled after: " << out;
      if (!n || *n == 0) break;
      out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    EXPECT_EQ(out, "done\n");
  });
}

// A stream whose program speaks first gets its first words without waiting:
// a relay that leaves Nagle's algorithm on holds them until this side
// acknowledges the exec reply, so the stream sends a message of its own at
// once to carry the acknowledgement. Both kinds of stream, told apart by
// what each command prints.
TEST(ConnectionSshd, AStreamSendsAMessageAsSoonAsItOpens) {
  using namespace std::chrono_literals;
  // At this level the server logs the packets it receives by name, which the search for
  // SSH2_MSG_IGNORE relies on.
  Sshd sshd(SshdOptions{.extra_config = {"LogLevel DEBUG3"}});
  NEED(sshd);
  on_connection(sshd, [&](std::shared_ptr<Connection> c) -> asio::awaitable<void> {
    for (const bool keeping_error : {false, true}) {
      const std::string word = keeping_error ? "kept" : "plain";
      // The search starts at this offset, so the message of the first round cannot count for the
      // second.
      const auto from = sshd.server().log().size();
      std::unique_ptr<proto::ByteStream> io;
      if (keeping_error) {
        // The sleep keeps the command running after its first word, so the stream is still open
        // when the log is read.
        auto s = co_await c->exec_stream_keeping_error("echo " + word + "; sleep 30", 100);
        EXPECT_TRUE(s);
        if (s) io = std::move(s->io);
      } else {
        auto s = co_await c->exec_stream("echo " + word + "; sleep 30");
        EXPECT_TRUE(s);
        if (s) io = std::move(*s);
      }
      if (!io) co_return;
      // Nothing is written to the stream: the message is the stream's own
      // (read from the log once the command spoke, the writer having run).
      std::string out;
      std::vector<std::uint8_t> buf(64);
      // Reads until the line break, since one read may bring only part of the word.
      while (out.find('\n') == std::string::npos) {
        std::error_code ec;
        auto reading = io->read_some(buf, ec);
        auto n = co_await async::with_timeout(std::move(reading), 20s);
        if (!n || *n == 0) break;
        out.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
      EXPECT_EQ(out, word + "\n");
      const auto log = sshd.server().log_once(from, "Received SSH2_MSG_IGNORE");
      EXPECT_NE(log.find("Received SSH2_MSG_IGNORE"), std::string::npos) << word << ":\n" << log;
    }
  });
}

// --- proxy programs ---

TEST(ConnectionSshd, ProxyCommands) {
  Sshd sshd;
  NEED(sshd);
  // With -i sshd speaks the protocol on its standard input and output, so this row needs no TCP
  // connection to the server. It uses the same configuration, and therefore the host key the store
  // already trusts.
  std::string sshd_i = "/usr/sbin/sshd -i -f " + sshd.server().config_path().string();
  struct Row { std::string command; std::optional<SshErrorKind> expect; };
  const Row rows[] = {
      {"socat - TCP:127.0.0.1:%p", std::nullopt},
      {sshd_i, std::nullopt},
  };
  for (const auto& row : rows) {
    // Host and port stay those of the server although a program carries the bytes: the port fills
    // %p and both form the known-host name.
    auto t = hop(sshd);
    t.proxy_command = row.command;
    auto r = connect_and_echo(t, services(sshd, trusting({&sshd})));
    EXPECT_TRUE(r) << row.command << ": " << (r ? "" : debug_text(r.error()));
    if (r) EXPECT_EQ(*r, "hello\n");
  }
}

TEST(ConnectionSshd, ProxyThatExitsEarlyGivesItsCodeAndStderr) {
  HopTarget t;
  t.host = "127.0.0.1";
  // The program ends without speaking SSH. The error has to carry its exit code 3 and its standard
  // error, with %h replaced by the host and the line break kept.
  t.proxy_command = "echo 'no route to %h' >&2; exit 3";
  ConnectServices svc;
  svc.store = std::make_shared<FakeStore>();
  auto r = connect_and_echo(t, svc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SshErrorKind::ProxyCommandFailed);
  EXPECT_EQ(r.error().exit_code, 3);
  EXPECT_EQ(r.error().stderr_tail, "no route to 127.0.0.1\n");
}

TEST(ConnectionSshd, ProxyDoesNotHideAChangedKeyOrNoCommonAlgorithm) {
  Sshd sshd;
  NEED(sshd);
  auto t = hop(sshd);
  // The proxy itself works in both halves, so the failure has to keep the kind found by the SSH
  // layer and not turn into ProxyCommandFailed.
  t.proxy_command = "socat - TCP:127.0.0.1:%p";
  auto store = trusting({&sshd});
  for (auto& e : store->entries) e.key = keys::generate_private_key(keys::KeyType::ed25519)->public_key;
  auto r = connect_and_echo(t, services(sshd, store));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SshErrorKind::HostKeyChanged);

  Sshd old_kex(SshdOptions{.extra_config = {"KexAlgorithms diffie-hellman-group14-sha1"}});
  NEED(old_kex);
  auto t2 = hop(old_kex);
  t2.proxy_command = "socat - TCP:127.0.0.1:%p";
  auto r2 = connect_and_echo(t2, services(old_kex, trusting({&old_kex})));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, SshErrorKind::NoCommonAlgorithm);
}

TEST(ConnectionSshd, HostileNamesReachTheProxyAsPlainText) {
  testsupport::TempDir dir("korvane-proxy");
  const std::string names[] = {"$(touch pwned)", "a;touch pwned", "it's", "a b  c", "`touch pwned`", "\"q\""};
  for (const auto& name : names) {
    HopTarget t;
    t.host = name;
    t.user = name;
    t.given_name = name;
    auto out = dir.path() / "out";
    // %%s becomes %s for printf, while %h, %n and %r stand unquoted, so the quoting must come from
    // the expansion. The cd puts any file made by a name that ran as a command where the check
    // below looks. The final exit 1 ends the attempt once the names are written.
    t.proxy_command = "cd " + dir.path().string() + " && printf '%%s|%%s|%%s' %h %n %r > out; exit 1";
    ConnectServices svc;
    svc.store = std::make_shared<FakeStore>();
    auto r = connect_and_echo(t, svc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, SshErrorKind::ProxyCommandFailed);
    // Each name must arrive as one word: for "a b  c" both inner spaces survive in all three
    // places, where splitting would give printf more arguments and a different text.
    EXPECT_EQ(testsupport::read_file(out), name + "|" + name + "|" + name) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned")) << name;
  }
}

// How the session ended reaches whoever waits for it: nothing for our own
// close, the cause for a cut line or a server gone silent.
TEST(ConnectionSshd, KeepsHowTheSessionEnded) {
  using namespace std::chrono_literals;
  Sshd sshd;
  NEED(sshd);
  enum class How { Close, Cut, Stall };
  struct Row {
    const char* name;
    How how;
    std::optional<SshErrorKind> reason;
  };
  const Row rows[] = {
      {"our close", How::Close, std::nullopt},
      {"a cut line", How::Cut, SshErrorKind::Disconnected},
      {"a silent server", How::Stall, SshErrorKind::Timeout},
  };
  for (const auto& row : rows) {
    // The relay stands between client and server so that the line can be cut or silenced while
    // sshd itself keeps running.
    testsupport::TcpRelay relay(sshd.port());
    auto t = hop(sshd);
    t.port = std::uint16_t(relay.port());
    // One missed keepalive at a one-second interval ends the session, so the silence is noticed
    // well within the 20 s limit below. The other rows keep the default settings.
    if (row.how == How::Stall) t.options.keepalive_interval = 1s, t.options.keepalive_count = 1;
    std::optional<ConnectionEnd> end;
    std::uint8_t phase_after = kIdle;
    testing::run([&]() -> asio::awaitable<void> {
      // The relay's port is not the one in the server's known-host entries, so the store is left
      // empty and its default answer, Once, accepts the key.
      auto c = co_await Connection::connect(t, nullptr, services(sshd, std::make_shared<FakeStore>()), Cancel{});
      EXPECT_TRUE(c) << row.name;
      if (!c) co_return;
      EXPECT_FALSE((*c)->end().ended) << row.name;
      if (row.how == How::Close) co_await (*c)->close();
      if (row.how == How::Cut) relay.cut();
      if (row.how == How::Stall) relay.stall(true);
      // Bounds the wait: if the session does not end in time, `end` stays empty and the ASSERT_
      // after the run reports it.
      async::Deadline limit(co_await asio::this_coro::executor, {}, async::TimeLimit(20s));
      end = co_await until_ended(**c, limit.token());
      phase_after = (*c)->phase()->get();
      // A later close keeps the first reason.
      co_await (*c)->close();
      EXPECT_EQ((*c)->end().reason.has_value(), row.reason.has_value()) << row.name;
    });
    ASSERT_TRUE(end) << row.name << ": no end within the limit";
    EXPECT_TRUE(end->ended) << row.name;
    EXPECT_EQ(end->reason.has_value(), row.reason.has_value()) << row.name;
    if (end->reason && row.reason) EXPECT_EQ(end->reason->kind, *row.reason) << row.name;
    EXPECT_EQ(phase_after, kClosed) << row.name;
  }
}

// --- jump hosts ---

TEST(ConnectionSshd, TwoJumpHostsMatchTheOpenSshOracle) {
  Sshd target, jump1, jump2;
  NEED(target);
  NEED(jump1);
  NEED(jump2);
  // Order matters: each hop is reached through the one before it, and the last is the target.
  std::vector<HopTarget> hops = {hop(jump1), hop(jump2), hop(target)};
  auto store = trusting({&target, &jump1, &jump2});
  ConnectServices svc;
  svc.store = store;
  // Each server has its own authorized key: sign in per hop.
  auto per_port = std::make_shared<std::map<int, SignIn>>();
  for (Sshd* s : {&jump1, &jump2, &target}) (*per_port)[s->port()] = testing::key_sign_in(s->client_key());
  // at() gives a reference to a sign-in stored in the map, so its closure lives on while the
  // coroutine it returns is running. An unknown port would throw.
  svc.sign_in = [per_port](proto::Transport& t, const SignInContext& ctx) { return per_port->at(ctx.port)(t, ctx); };
  auto phase = std::make_shared<ConnectionPhase>();
  std::string ours;
  testing::run([&]() -> asio::awaitable<void> {
    auto c = co_await connect_chain(hops, svc, Cancel{}, phase);
    EXPECT_TRUE(c) << (c ? "" : debug_text(c.error()));
    if (!c) co_return;
    // SSH_CONNECTION lists client address, client port, server address and server port. Fields 3
    // and 4 name the server that was reached and are the same for both clients, unlike the
    // client's port.
    auto q = co_await (*c)->query("echo $SSH_CONNECTION | cut -d' ' -f3-");
    EXPECT_TRUE(q);
    if (q) ours = q->out;
    co_await (*c)->close();
  });
  EXPECT_EQ(phase->get(), kClosed);
  EXPECT_EQ(ours, "127.0.0.1 " + std::to_string(target.port()) + "\n");

  // The oracle: ssh with ProxyJump through the same two hosts.
  testsupport::TempDir dir("korvane-oracle");
  std::ofstream cfg(dir.path() / "cfg");
  auto block = [&](const char* name, Sshd& s, const char* jump) {
    cfg << "Host " << name << "\n  HostName 127.0.0.1\n  Port " << s.port() << "\n  User root\n  IdentityFile "
        << s.client_key().string() << "\n  IdentitiesOnly yes\n  StrictHostKeyChecking no\n"
        << "  UserKnownHostsFile /dev/null\n  BatchMode yes\n  LogLevel ERROR\n";
    if (jump) cfg << "  ProxyJump " << jump << "\n";
  };
  // target goes through j2 and j2 through j1, which gives the same route as the hops above.
  block("j1", jump1, nullptr);
  block("j2", jump2, "j1");
  block("target", target, "j2");
  // Closing flushes the file before ssh reads it.
  cfg.close();
  auto res = testsupport::run_stdout({"ssh", "-F", (dir.path() / "cfg").string(), "target",
                                       "echo $SSH_CONNECTION | cut -d' ' -f3-"});
  EXPECT_EQ(res.output, ours) << res.errors;
}

TEST(ConnectionSshd, JumpRefusalsHaveTheirOwnKinds) {
  Sshd target;
  NEED(target);
  Sshd no_forwarding(SshdOptions{.extra_config = {"AllowTcpForwarding no"}});
  NEED(no_forwarding);
  Sshd jump;
  NEED(jump);
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  // Taken from an acceptor that is closed again, so the jump host finds nobody listening there.
  std::uint16_t closed_port = a.local_endpoint().port();
  a.close();
  struct Row { Sshd* jump; std::uint16_t port; SshErrorKind expect; };
  // The first jump host forbids forwarding although its target is reachable; the second allows it
  // but the port is closed. Each must give its own error kind.
  const Row rows[] = {
      {&no_forwarding, std::uint16_t(target.port()), SshErrorKind::GatewayForwardingDenied},
      {&jump, closed_port, SshErrorKind::GatewayTargetUnreachable},
  };
  for (const auto& row : rows) {
    auto t = hop(target);
    t.port = row.port;
    ConnectServices svc;
    svc.store = trusting({&target, row.jump});
    // The jump host's key is enough, because both rows fail before any sign-in at the target.
    svc.sign_in = testing::key_sign_in(row.jump->client_key());
    SshResult<std::shared_ptr<Connection>> r = fail(SshErrorKind::Transport);
    std::vector<HopTarget> hops = {hop(*row.jump), t};
    testing::run([&]() -> asio::awaitable<void> { r = co_await connect_chain(hops, svc, Cancel{}); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, row.expect);
  }
}

}  // namespace
}  // namespace korvane::ssh::connection
