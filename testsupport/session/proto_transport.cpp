/*
 * Opens terminal sessions directly on a protocol client and wraps that client as a session
 * transport. The transport's open_shell forwards to open_proto_shell, which opens a session
 * channel, asks for a pseudo-terminal, then starts a shell or a command, waiting for the server's
 * answer after each request. Protocol errors are turned into SshError on the way out, and a
 * request the server refuses becomes an unsupported error.
 */
#include "testsupport/session/proto_transport.h"

#include "ssh/proto/channel.h"

namespace korvane::core::session {
namespace {

class ProtoTransport final : public SessionTransport {
public:
  explicit ProtoTransport(std::shared_ptr<ssh::proto::Client> c) : client_(std::move(c)) {}

  asio::awaitable<Expected<std::shared_ptr<ShellChannel>, ssh::SshError>> open_shell(std::optional<std::string> command,
                                                                                      term::GridSize size,
                                                                                      Cancel cancel) override {
    return open_proto_shell(*client_, std::move(command), size, cancel);
  }

  asio::awaitable<Expected<std::chrono::nanoseconds, ssh::SshError>> keepalive(Cancel cancel) override {
    // The steady clock keeps a wall-clock change from distorting the measured round trip.
    const auto start = std::chrono::steady_clock::now();
    auto r = co_await client_->global_request("keepalive@openssh.com", {}, {}, cancel);
    if (!r) co_return std::unexpected(ssh::from_protocol(r.error()));
    // Any answer, success or failure, shows the peer is there.
    co_return std::chrono::steady_clock::now() - start;
  }

  bool alive() const override { return client_->alive(); }

  void close() override {
    // The local copy keeps the client alive through the close, even if this transport goes away
    // meanwhile.
    auto c = client_;
    c->transport().close();
  }

private:
  std::shared_ptr<ssh::proto::Client> client_;
};

}  // namespace

asio::awaitable<Expected<std::shared_ptr<ShellChannel>, ssh::SshError>> open_proto_shell(
  ssh::proto::Client& client, std::optional<std::string> command, term::GridSize size, Cancel cancel) {
  using R = Expected<std::shared_ptr<ShellChannel>, ssh::SshError>;
  auto opened = co_await client.open_session(cancel);
  if (!opened) co_return std::unexpected(ssh::from_protocol(opened.error()));
  auto ch = *opened;
  auto guard = proto_shell_channel(ch);  // closes the channel on every failure path
  const auto fail_with = [](const ssh::proto::Error& e) -> R { return std::unexpected(ssh::from_protocol(e)); };
  // The pixel size is derived from the cells: 80 columns with a cell width of 9 ask for 720
  // pixels.
  if (auto r = ch->request_pty("xterm-256color", size.cols, size.rows, std::uint32_t(size.cols) * size.cell_width,
                               std::uint32_t(size.rows) * size.cell_height);
      !r)
    co_return fail_with(r.error());
  auto pty_ok = co_await ch->wait_reply(cancel);
  if (!pty_ok) co_return fail_with(pty_ok.error());
  // The check above is for a wait that failed, this one for an answer that refused the request.
  if (!*pty_ok) co_return std::unexpected(ssh::SshError::unsupported("pty-req"));
  auto started = command ? ch->request_exec(*command) : ch->request_shell();
  if (!started) co_return fail_with(started.error());
  auto shell_ok = co_await ch->wait_reply(cancel);
  if (!shell_ok) co_return fail_with(shell_ok.error());
  if (!*shell_ok) co_return std::unexpected(ssh::SshError::unsupported(command ? "exec" : "shell"));
  // Moving the guard out hands the open channel to the caller.
  co_return R(std::move(guard));
}

std::shared_ptr<SessionTransport> proto_transport(std::shared_ptr<ssh::proto::Client> client) {
  return std::make_shared<ProtoTransport>(std::move(client));
}

}  // namespace korvane::core::session
