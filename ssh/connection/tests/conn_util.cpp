/*
 * Gives connection tests their known-host entries, a publickey sign-in and a way to run a
 * coroutine to its end on a private io_context. on_connection puts these together: it fills a
 * FakeStore, connects to a local server, runs the caller's body and closes.
 */
#include "ssh/connection/tests/conn_util.h"

#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "keys/known_hosts.h"
#include "ssh/proto/auth.h"
#include "ssh/proto/tests/client_util.h"

namespace korvane::ssh::connection::testing {

std::vector<KnownHostEntry> entries_from(const std::string& text) {
  std::vector<KnownHostEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto l = keys::parse_known_hosts_line(line);
    // Skips both a line that fails to parse and one that parses to no entry.
    if (!l || !*l) continue;
    out.push_back(KnownHostEntry{(*l)->hosts.patterns, (*l)->marker, (*l)->key});
  }
  return out;
}

SignIn key_sign_in(std::filesystem::path key) {
  // The coroutine reads `key` from this closure, so the SignIn object must outlive the sign-in it
  // started. The key file is loaded anew on each sign-in.
  return [key](proto::Transport& t, const SignInContext& ctx) -> asio::awaitable<SshResult<void>> {
    auto k = proto::testing::load_key(key);
    if (!k) co_return fail(from_protocol(k.error()));
    proto::Authenticator auth(t);
    if (auto s = co_await auth.request_service(); !s) co_return fail(from_protocol(s.error()));
    proto::Signer signer = [&](ByteView data) -> asio::awaitable<proto::Expected<Bytes>> { co_return k->sign(data); };
    auto r = co_await auth.publickey(ctx.user, k->algorithm(), k->public_blob(), signer,
                                     t.extensions().publickey_hostbound);
    if (!r) co_return fail(from_protocol(r.error()));
    // The exchange itself worked but the server did not accept the key; that is a sign-in failure,
    // not a protocol error.
    if (!r->success) co_return fail(SshError::auth_failed(1));
    co_return SshResult<void>{};
  };
}

void run(const std::function<asio::awaitable<void>()>& body) {
  asio::io_context io;
  asio::co_spawn(io, body(), [](std::exception_ptr e) {
    // Rethrowing from the handler carries an exception out of io.run() to the calling test instead
    // of losing it.
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

void on_connection(int port, const std::filesystem::path& key, const std::string& known_hosts,
                   const std::function<asio::awaitable<void>(std::shared_ptr<Connection>)>& body) {
  ConnectServices svc;
  auto store = std::make_shared<FakeStore>();
  store->entries = entries_from(known_hosts);
  svc.store = store;
  svc.sign_in = key_sign_in(key);
  HopTarget t;
  t.host = "127.0.0.1";
  t.port = std::uint16_t(port);
  t.user = "root";
  t.connect_timeout = std::chrono::seconds(10);
  run([&]() -> asio::awaitable<void> {
    auto c = co_await Connection::connect(t, nullptr, svc, Cancel{});
    // A failed connect returns without running the body and without a report, so a test that must
    // reach its body has to check that itself.
    if (!c) co_return;
    auto task = body(*c);
    co_await std::move(task);
    co_await (*c)->close();
  });
}

}  // namespace korvane::ssh::connection::testing
