/*
 * Opens streams to a Unix socket on the host through an SSH connection that the opener holds only
 * weakly, so each open first has to find the connection still alive. When the channel is refused,
 * the error kind decides between a forward the server forbids and a plain transport failure. The
 * unclear kind is settled by a second command on the same connection, which tests whether the
 * socket exists.
 */
#include "mux/herdr/ssh_opener.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "mux/text.h"
#include "ssh/connection/connection.h"
#include "ssh/proto/channel_stream.h"

namespace korvane::mux::herdr::link {
namespace {

using Kind = MuxError::Kind;

class ConnectionOpener final : public Opener {
public:
  // The executor is copied out, so executor() still answers after the connection is gone.
  explicit ConnectionOpener(std::shared_ptr<ssh::connection::Connection> c) : conn_(c), ex_(c->executor()) {}
  asio::any_io_executor executor() override { return ex_; }

  static asio::awaitable<bool> socket_present(ssh::connection::Connection& conn, const std::string& socket) {
    // The path goes into a shell command unquoted, so one that is_safe_path turns down is never
    // sent and counts as not present.
    if (!is_safe_path(socket)) co_return false;
    auto probing = asio::co_spawn(conn.executor(), conn.query("test -S " + socket), asio::use_awaitable);
    auto r = co_await std::move(probing);
    co_return r && r->status == 0u;
  }

  asio::awaitable<MuxResult<Stream>> open(std::string socket) override {
    // The locked pointer keeps the connection alive across both awaits below, the probe included.
    auto conn = conn_.lock();
    if (!conn || !conn->alive()) co_return mux_fail(Kind::transport, "link closed");
    auto opening = asio::co_spawn(ex_, conn->open_direct_streamlocal(socket), asio::use_awaitable);
    auto ch = co_await std::move(opening);
    if (!ch) {
      const auto k = ch.error().kind;
      // sshd refuses a forward its configuration forbids as prohibited.
      if (k == ssh::SshErrorKind::GatewayForwardingDenied) co_return mux_fail(Kind::socket_forward_refused);
      // OpenSSH answers a forward its configuration forbids exactly as a
      // socket nobody listens on ("connect failed"): a socket that is there
      // tells the two apart.
      if (k == ssh::SshErrorKind::GatewayTargetUnreachable && co_await socket_present(*conn, socket))
        co_return mux_fail(Kind::socket_forward_refused);
      co_return mux_fail(Kind::transport, std::string(ssh::kind_name(k)));
    }
    co_return ssh::proto::channel_stream(std::move(*ch), ex_);
  }

private:
  std::weak_ptr<ssh::connection::Connection> conn_;
  asio::any_io_executor ex_;
};

}  // namespace

std::shared_ptr<Opener> connection_opener(std::shared_ptr<ssh::connection::Connection> connection) {
  return std::make_shared<ConnectionOpener>(std::move(connection));
}

}  // namespace korvane::mux::herdr::link
