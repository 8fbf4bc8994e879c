// links: korvane_ssh
// sources: testsupport/crypto/mlkem768_encaps.cpp
// enters: DhCore::take_reply Ecdh::derive Curve25519::derive MlKem768X25519::derive EcdhShapedKex::on_message
// enters: BuiltinVerifier::verify Transport::run_kex Transport::derive_keys
// The client fed as a server. Mode 0: the input is everything the server
// sends from the first byte (identification, KEXINIT, key exchange replies).
// Mode 1: the input is a list of connection-layer messages given straight to
// the dispatcher while a user task opens channels, runs a command, writes and
// reads, and server-opened channels are accepted or refused.
// Mode 2: the input is a list of sign-in messages, framed as unencrypted
// packets, answering a service request and then keyboard-interactive rounds,
// a public-key query (PK_OK) and a password with its change request.
// Mode 4: a real key exchange against the server side of ssh_kex_server.h;
// the input picks its method, host key and markers and edits its reply.
// Oracles there: an unedited exchange is accepted with the server's own host
// key; an accepted one was signed over the very host key the server holds.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstdint>
#include <vector>

#include "fuzz/oracles.h"
#include "fuzz/ssh_kex_server.h"
#include "ssh/proto/auth.h"
#include "ssh/proto/connection.h"

using namespace korvane;
using namespace korvane::ssh::proto;

namespace {

class FuzzStream final : public ByteStream {
public:
  FuzzStream(asio::any_io_executor ex, ByteView data) : ex_(ex), data_(data) {}
  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    if (closed_ || pos_ >= data_.size()) {
      ec = std::make_error_code(std::errc::connection_reset);
      co_return 0;
    }
    // Small, varying pieces exercise the reassembly paths.
    std::size_t n = std::min({buf.size(), data_.size() - pos_, std::size_t(1 + (pos_ * 7) % 61)});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    ec.clear();
    co_return n;
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t>, std::error_code& ec) override {
    ec.clear();
    co_return;
  }
  void close() override { closed_ = true; }

private:
  asio::any_io_executor ex_;
  ByteView data_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

void handshake_mode(ByteView data) {
  asio::io_context io;
  TransportConfig cfg;
  auto t = std::make_unique<Transport>(std::make_unique<FuzzStream>(io.get_executor(), data), cfg);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    if (!co_await t->handshake()) co_return;
    Authenticator auth(*t);
    if (!co_await auth.request_service()) co_return;
    // Any answer will do: the run is about reading what the peer sent.
    auto answered = co_await auth.none("u");
    static_cast<void>(answered);
  }, asio::detached);
  io.run();
}

// Payloads as unencrypted packets (padding to a multiple of 8, no MAC).
Bytes packets_of(ByteView list) {
  Bytes out;
  Reader r(list);
  while (r.remaining() > 0) {
    ByteView m = r.string();
    if (!r.ok()) break;
    std::size_t pad = 8 - (5 + m.size()) % 8;
    if (pad < 4) pad += 8;
    Writer w(out);
    w.u32(std::uint32_t(1 + m.size() + pad)).u8(std::uint8_t(pad)).raw(m);
    out.resize(out.size() + pad, 0);
  }
  return out;
}

void sign_in_mode(ByteView data) {
  asio::io_context io;
  TransportConfig cfg;
  Bytes stream = packets_of(data);
  auto t = std::make_unique<Transport>(std::make_unique<FuzzStream>(io.get_executor(), stream), cfg);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Authenticator auth(*t);
    auth.on_banner = [](std::string_view, std::string_view) {};
    if (!co_await auth.request_service()) co_return;
    int rounds = 0;
    KbdResponder answer = [&](const KbdRequest& q) -> asio::awaitable<std::optional<std::vector<SecretString>>> {
      if (++rounds > 8) co_return std::nullopt;
      std::vector<SecretString> out;
      for (std::size_t i = 0; i < q.prompts.size(); ++i) out.emplace_back("answer");
      co_return out;
    };
    auto kbd = co_await auth.keyboard_interactive("u", answer);
    if (!kbd) co_return;
    Bytes blob{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 0, 0, 0, 32};
    blob.resize(blob.size() + 32, 7);
    auto pk = co_await auth.publickey_query("u", "ssh-ed25519", blob);
    if (!pk) co_return;
    PasswordChanger change = [](std::string_view) -> asio::awaitable<std::optional<SecretString>> {
      co_return SecretString("new");
    };
    SecretString pw("pw");
    auto answered = co_await auth.password("u", pw, change);
    static_cast<void>(answered);
  }, asio::detached);
  io.run();
}

void connection_mode(ByteView data) {
  asio::io_context io;
  TransportConfig cfg;
  auto t = std::make_unique<Transport>(std::make_unique<FuzzStream>(io.get_executor(), ByteView{}), cfg);
  auto client = Client::create(std::move(t));
  int opens = 0;
  std::vector<std::shared_ptr<Channel>> accepted;
  client->on_channel_open = [&](PendingOpen p) {
    if (opens++ % 2 == 0) {
      if (auto ch = p.accept()) accepted.push_back(ch);
    } else {
      p.refuse(kOpenConnectFailed, "no");
    }
  };
  auto user = [&]() -> asio::awaitable<void> {
    auto ch = co_await client->open_session();
    if (!ch) co_return;
    (void)(*ch)->request_exec("x");
    if (!co_await (*ch)->wait_reply()) co_return;
    Bytes out(70000, 'a');
    asio::co_spawn(io, [c = *ch, out]() -> asio::awaitable<void> { (void)co_await c->write(out); }, asio::detached);
    std::uint8_t buf[512];
    while (co_await (*ch)->read_some(buf) > 0) {
    }
    while (co_await (*ch)->next_message()) {
    }
  };
  asio::co_spawn(io, user(), asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { (void)co_await client->open_direct_tcpip("h", 1); },
                 asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Bytes d;
    Writer(d).string("").u32(0);
    const Client::ReplyHook no_hook;  // named: the request holds it by reference
    (void)co_await client->global_request("tcpip-forward", d, no_hook);
  }, asio::detached);
  io.restart();
  io.poll();
  Reader r(data);
  while (r.remaining() > 0) {
    ByteView m = r.string();
    if (!r.ok() || m.empty()) break;
    if (!client->feed(m)) break;
    io.restart();
    io.poll();
  }
  // The fed messages stand in for the client's read loop; once the stream is
  // closed, let the loop see the end so every waiter on the connection wakes.
  client->transport().close();
  client->start();
  io.restart();
  io.poll();
  accepted.clear();
  client.reset();
  io.restart();
  io.poll();
}

void kex_mode(ByteView data) {
  asio::io_context io;
  const auto choices = fuzz::KexChoices::read(data);
  auto stream = std::make_unique<fuzz::KexServer>(io.get_executor(), choices);
  fuzz::KexServer* server = stream.get();
  TransportConfig cfg;
  cfg.host_key_check = [server](const HostKeyInfo& info) -> asio::awaitable<ssh::proto::Expected<void>> {
    server->accepted_key = info.key;
    co_return ssh::proto::Expected<void>{};
  };
  auto t = std::make_unique<Transport>(std::move(stream), cfg);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    (void)co_await t->handshake();
    // The run ends here: the re-exchange timer a finished handshake starts goes too.
    t->close();
  }, asio::detached);
  io.run();
  if (server->accepted_key) fuzz::require(*server->accepted_key == server->sent_host_key());
  // Strict kex refuses the IGNORE sent during the exchange, as it should.
  if (!server->edited && !(choices.strict && choices.ignore_first)) fuzz::require(server->accepted_key.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ByteView rest(data + 1, size - 1);
  if (data[0] & 4) kex_mode(rest);
  else if (data[0] & 2) sign_in_mode(rest);
  else if (data[0] & 1) connection_mode(rest);
  else handshake_mode(rest);
  return 0;
}
