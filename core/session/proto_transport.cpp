#include "core/session/proto_transport.h"

#include "ssh/proto/channel.h"

namespace korvane::core::session {
namespace {

using ssh::proto::ChannelMessage;

class ProtoChannel final : public ShellChannel {
public:
  explicit ProtoChannel(std::shared_ptr<ssh::proto::Channel> ch) : ch_(std::move(ch)) {}
  ~ProtoChannel() override { close(); }

  asio::awaitable<std::optional<ShellMessage>> next(Cancel cancel) override {
    auto m = co_await ch_->next_message(cancel);
    if (!m) co_return std::nullopt;
    ShellMessage out;
    switch (m->kind) {
      case ChannelMessage::Kind::Data:
        out.kind = ShellMessage::Kind::Data;
        out.data = std::move(m->data);
        break;
      case ChannelMessage::Kind::ExtendedData:
        // Only standard error is shown; other types are dropped.
        out.kind = m->code == 1 ? ShellMessage::Kind::Stderr : ShellMessage::Kind::Other;
        if (m->code == 1) out.data = std::move(m->data);
        break;
      case ChannelMessage::Kind::ExitStatus:
        out.kind = ShellMessage::Kind::ExitStatus;
        out.status = m->code;
        break;
      case ChannelMessage::Kind::ExitSignal:
        out.kind = ShellMessage::Kind::ExitSignal;
        out.signal = m->text;
        break;
      case ChannelMessage::Kind::Close: out.kind = ShellMessage::Kind::Closed; break;
      default: out.kind = ShellMessage::Kind::Other; break;
    }
    co_return out;
  }

  asio::awaitable<Expected<void, ssh::SshError>> write(std::span<const std::uint8_t> bytes, Cancel cancel) override {
    auto r = co_await ch_->write(bytes, cancel);
    if (!r) co_return std::unexpected(ssh::from_protocol(r.error()));
    co_return Expected<void, ssh::SshError>{};
  }

  Expected<void, ssh::SshError> window_change(std::uint32_t cols, std::uint32_t rows, std::uint32_t w,
                                              std::uint32_t h) override {
    auto r = ch_->request_window_change(cols, rows, w, h);
    if (!r) return std::unexpected(ssh::from_protocol(r.error()));
    return {};
  }

  void close() override {
    if (ch_->state() == ssh::proto::ChannelState::Open) (void)ch_->close();
  }

private:
  std::shared_ptr<ssh::proto::Channel> ch_;
};

class ProtoTransport final : public SessionTransport {
public:
  explicit ProtoTransport(std::shared_ptr<ssh::proto::Client> c) : client_(std::move(c)) {}

  asio::awaitable<Expected<std::shared_ptr<ShellChannel>, ssh::SshError>> open_shell(std::optional<std::string> command,
                                                                                      term::GridSize size,
                                                                                      Cancel cancel) override {
    return open_proto_shell(*client_, std::move(command), size, cancel);
  }

  asio::awaitable<Expected<std::chrono::nanoseconds, ssh::SshError>> keepalive(Cancel cancel) override {
    const auto start = std::chrono::steady_clock::now();
    auto r = co_await client_->global_request("keepalive@openssh.com", {}, {}, cancel);
    if (!r) co_return std::unexpected(ssh::from_protocol(r.error()));
    // Any answer, success or failure, shows the peer is there.
    co_return std::chrono::steady_clock::now() - start;
  }

  bool alive() const override { return client_->alive(); }

  void close() override {
    auto c = client_;
    c->transport().close();
  }

private:
  std::shared_ptr<ssh::proto::Client> client_;
};

}  // namespace

std::shared_ptr<ShellChannel> proto_shell_channel(std::shared_ptr<ssh::proto::Channel> channel) {
  return std::make_shared<ProtoChannel>(std::move(channel));
}

asio::awaitable<Expected<std::shared_ptr<ShellChannel>, ssh::SshError>> open_proto_shell(
  ssh::proto::Client& client, std::optional<std::string> command, term::GridSize size, Cancel cancel) {
  using R = Expected<std::shared_ptr<ShellChannel>, ssh::SshError>;
  auto opened = co_await client.open_session(cancel);
  if (!opened) co_return std::unexpected(ssh::from_protocol(opened.error()));
  auto ch = *opened;
  auto guard = std::make_shared<ProtoChannel>(ch);  // closes the channel on every failure path
  const auto fail_with = [](const ssh::proto::Error& e) -> R { return std::unexpected(ssh::from_protocol(e)); };
  if (auto r = ch->request_pty("xterm-256color", size.cols, size.rows, std::uint32_t(size.cols) * size.cell_width,
                               std::uint32_t(size.rows) * size.cell_height);
      !r)
    co_return fail_with(r.error());
  auto pty_ok = co_await ch->wait_reply(cancel);
  if (!pty_ok) co_return fail_with(pty_ok.error());
  if (!*pty_ok) co_return std::unexpected(ssh::SshError::unsupported("pty-req"));
  auto started = command ? ch->request_exec(*command) : ch->request_shell();
  if (!started) co_return fail_with(started.error());
  auto shell_ok = co_await ch->wait_reply(cancel);
  if (!shell_ok) co_return fail_with(shell_ok.error());
  if (!*shell_ok) co_return std::unexpected(ssh::SshError::unsupported(command ? "exec" : "shell"));
  co_return R(std::move(guard));
}

std::shared_ptr<SessionTransport> proto_transport(std::shared_ptr<ssh::proto::Client> client) {
  return std::make_shared<ProtoTransport>(std::move(client));
}

}  // namespace korvane::core::session
