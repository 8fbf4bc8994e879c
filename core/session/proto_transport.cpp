/*
 * Adapts a protocol channel to the interface a session reads and writes a shell through: incoming
 * messages are translated one at a time, and protocol errors become SSH errors on the way out. The
 * channel is the only state, and it is closed on request or when the adapter is destroyed.
 */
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
    // No message gives nullopt, which the caller can tell from Closed, an actual close message on
    // the channel.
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
        // The payload moves only for code 1; with code 2, say, the caller gets Other with empty
        // data.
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
      // Unlisted kinds still come back as Other, so one call consumes one message instead of
      // reading on.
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
    // The state check makes a repeated close do nothing once the channel has left Open, as when
    // the destructor follows an explicit close. The result is dropped because close() has no way
    // to report it.
    if (ch_->state() == ssh::proto::ChannelState::Open) (void)ch_->close();
  }

private:
  std::shared_ptr<ssh::proto::Channel> ch_;
};

}  // namespace

std::shared_ptr<ShellChannel> proto_shell_channel(std::shared_ptr<ssh::proto::Channel> channel) {
  return std::make_shared<ProtoChannel>(std::move(channel));
}

}  // namespace korvane::core::session
