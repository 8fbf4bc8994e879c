/*
 * Signs in to a test server on the loopback address and drives the resulting client: commands on
 * session channels, and remote forwards asked for and cancelled by global request.
 * connect_client() goes through TCP, key exchange and authentication before it creates and starts
 * the client that the other helpers take. Failures come back as Expected errors, so a test decides
 * itself how to report them. run_io() supplies the event loop these coroutines run on.
 */
#include "ssh/proto/tests/client_util.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "common/async/runtime.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::proto::testing {

Expected<ClientKey> load_key(const std::filesystem::path& file, std::string_view passphrase) {
  auto text = testsupport::read_file(file);
  auto key = keys::import_private_key(text, passphrase);
  // Wiped before the result is looked at, so the private key text is cleared on the failing path
  // too.
  secure_zero(text.data(), text.size());
  if (!key) return fail(ErrorKind::Other, "key: " + key.error().message);
  // Encoded before the key is moved into the result below.
  Bytes blob = keys::encode_public_key(key->public_key);
  return ClientKey{std::move(*key), std::move(blob)};
}

// Tries the key first and the password only if the key was absent or refused. A refusal is not an
// error in itself: it leaves `done` false and the next method gets its turn. A key file that does
// not load ends the attempt at once.
asio::awaitable<Expected<std::shared_ptr<Client>>> connect_client(int port, const Login& login) {
  auto ex = co_await asio::this_coro::executor;
  std::error_code ec;
  auto stream = co_await connect_tcp(ex, "127.0.0.1", std::uint16_t(port), ec);
  if (!stream) co_return fail(ErrorKind::HangUp, ec.message());
  auto t = std::make_unique<Transport>(std::move(stream), login.transport);
  CO_CHECK(co_await t->handshake());
  Authenticator auth(*t);
  CO_CHECK(co_await auth.request_service());
  bool done = false;
  if (!login.key.empty()) {
    CO_TRY(key, load_key(login.key));
    // Captures the key by reference, which holds because publickey() is awaited inside the block
    // that owns the key.
    Signer signer = [&](ByteView data) -> asio::awaitable<Expected<Bytes>> { co_return key.sign(data); };
    CO_TRY(r, co_await auth.publickey(login.user, key.algorithm(), key.public_blob(), signer,
                                     t->extensions().publickey_hostbound));
    done = r.success;
  }
  if (!done && !login.password.empty()) {
    SecretString pw(login.password);
    CO_TRY(r, co_await auth.password(login.user, pw));
    done = r.success;
  }
  // Also reached when the login names neither a key nor a password.
  if (!done) co_return fail(ErrorKind::AuthFailed, "authentication failed");
  auto c = Client::create(std::move(t), login.client);
  c->start();
  co_return c;
}

// Writes the whole input and ends it before reading any output. `status` stays empty if the server
// closes without reporting one, as after a signal.
asio::awaitable<Expected<ExecResult>> exec(Client& c, std::string command, std::string input) {
  CO_TRY(ch, co_await c.open_session());
  auto& chan = *ch;
  CO_CHECK(chan.request_exec(command));
  CO_TRY(ok, co_await chan.wait_reply());
  if (!ok) co_return fail(ErrorKind::Refused, "exec refused");
  if (!input.empty()) {
    CO_CHECK(co_await chan.write(as_bytes(input)));
  }
  (void)chan.send_eof();
  ExecResult res;
  // Reads on after the exit status, since only the close, or the end of the messages, says that no
  // more output follows.
  while (auto m = co_await chan.next_message()) {
    if (m->kind == ChannelMessage::Kind::Data) res.out.append(as_text(m->data));
    if (m->kind == ChannelMessage::Kind::ExtendedData) res.err.append(as_text(m->data));
    if (m->kind == ChannelMessage::Kind::ExitStatus) res.status = m->code;
    if (m->kind == ChannelMessage::Kind::Close) break;
  }
  co_return res;
}

// `body` is held by reference until the loop has run dry, which keeps the captures of a coroutine
// lambda alive. An exception from it is rethrown in the completion handler and so leaves run()
// towards the caller.
void run_io(const std::function<asio::awaitable<void>(asio::io_context&)>& body) {
  asio::io_context io;
  asio::co_spawn(io, body(io), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  // A delegated signer answers from the core's blocking pool: io outlives its hold.
  async::settle_core_pool();
}

asio::awaitable<Expected<std::uint32_t>> tcpip_forward(Client& c, std::string_view address, std::uint32_t port,
                                                               std::function<void(std::uint32_t)> on_bound) {
  Bytes d;
  Writer(d).string(address).u32(port);
  std::uint32_t asked = port;
  std::optional<std::uint32_t> bound;
  // Runs while the reply is handled, before this coroutine resumes; its references point into the
  // coroutine's frame, which waits below. Asked for port 0, it reads the port from the reply (say
  // 40123); asked for 8080, it reports 8080 and reads nothing.
  Client::ReplyHook hook = [&, asked](const GlobalReply& rep) {
    if (!rep.success) return;
    std::uint32_t p = asked;
    if (asked == 0) {
      Reader r(rep.data);
      p = r.u32();
      if (!r.ok()) return;
    }
    bound = p;
    if (on_bound) on_bound(p);
  };
  CO_TRY(reply, co_await c.global_request("tcpip-forward", d, hook));
  if (!reply.success) co_return fail(ErrorKind::Refused, "remote forward refused");
  // Granted, but the hook could not read a port: only possible when port 0 was asked for.
  if (!bound) co_return fail(ErrorKind::Protocol, "remote forward reply without a port");
  co_return *bound;
}

// Unlike in tcpip_forward(), a refusal is the value false; an error means the request itself
// failed.
asio::awaitable<Expected<bool>> cancel_tcpip_forward(Client& c, std::string_view address, std::uint32_t port) {
  Bytes d;
  Writer(d).string(address).u32(port);
  CO_TRY(reply, co_await c.global_request("cancel-tcpip-forward", d));
  co_return reply.success;
}

asio::awaitable<Expected<bool>> streamlocal_forward(Client& c, std::string_view path, std::function<void()> on_granted) {
  Bytes d;
  Writer(d).string(path);
  // Like the hook in tcpip_forward(), calls back before the coroutine resumes, so the caller can
  // register the path ahead of the next message.
  Client::ReplyHook hook = [&](const GlobalReply& rep) {
    if (rep.success && on_granted) on_granted();
  };
  CO_TRY(reply, co_await c.global_request("streamlocal-forward@openssh.com", d, hook));
  co_return reply.success;
}

asio::awaitable<Expected<bool>> cancel_streamlocal_forward(Client& c, std::string_view path) {
  Bytes d;
  Writer(d).string(path);
  CO_TRY(reply, co_await c.global_request("cancel-streamlocal-forward@openssh.com", d));
  co_return reply.success;
}

}  // namespace korvane::ssh::proto::testing
