#pragma once
// The terminal side's way into a session: typed and pasted bytes go onto the
// session's input channel, sizes to the session itself. All of it is
// synchronous and never fails for the caller: input for a closed channel is
// wiped and dropped, a resize for a gone session or a failed one is dropped.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "common/async/channel.h"
#include "common/coded_error.h"
#include "common/secret.h"
#include "core/session/transport.h"
#include "term/binding/ops.h"

namespace korvane::core::services {

struct SessionInput {
  enum class Kind : std::uint8_t { keys, paste };
  Kind kind = Kind::keys;
  SecretBytes bytes;  // zeroed when released
};

// Unbounded: the terminal side never waits for the session.
class SessionInputChannel : public async::Channel<SessionInput> {
public:
  SessionInputChannel() : async::Channel<SessionInput>(std::numeric_limits<std::size_t>::max()) {}
};

// What a session offers the sink for resizes.
class ResizeTarget {
public:
  virtual ~ResizeTarget() = default;
  virtual Result<void> resize(const term::GridSize& size) = 0;
};

// A shell channel's size: the server's pseudo-terminal hears a window change.
// The change runs on the channel's executor (its connection's strand), so the
// terminal worker may ask from its own thread; a refused change is dropped.
class ChannelSize final : public ResizeTarget {
public:
  ChannelSize(asio::any_io_executor ex, std::weak_ptr<session::ShellChannel> channel)
      : ex_(std::move(ex)), channel_(std::move(channel)) {}
  Result<void> resize(const term::GridSize& size) override;

private:
  asio::any_io_executor ex_;
  std::weak_ptr<session::ShellChannel> channel_;
};

class SessionInputSink final : public term::InputSink {
public:
  SessionInputSink(std::shared_ptr<SessionInputChannel> channel, std::weak_ptr<ResizeTarget> session)
      : channel_(std::move(channel)), session_(std::move(session)) {}

  // Typed keys and terminal replies.
  void write(std::string_view bytes) override { send(SessionInput::Kind::keys, bytes); }
  void paste(std::string_view bytes) { send(SessionInput::Kind::paste, bytes); }
  void resize(const term::GridSize& size) override;

private:
  void send(SessionInput::Kind kind, std::string_view bytes);

  std::shared_ptr<SessionInputChannel> channel_;
  std::weak_ptr<ResizeTarget> session_;
};

}  // namespace korvane::core::services
