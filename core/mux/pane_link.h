#pragma once
// What the hub hands around about a pane shown in a session: the pane link a
// session's terminal uses for input, pastes, sizes and its release, and the
// way the multiplexer side reaches live sessions. The session side implements
// both; this layer only holds them, so it never depends on the sessions.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "mux/error.h"
#include "mux/tmux/encode.h"
#include "mux/tmux/shared.h"

namespace korvane::core::multiplexer {

// One per attachment of a session that shows a pane. The reads never wait;
// the rest yield success or the multiplexer's error.
class PaneLink {
public:
  virtual ~PaneLink() = default;
  virtual std::string name() const = 0;
  virtual std::string label() const = 0;
  virtual std::optional<mux::tmux::control::Model> layout() const = 0;
  virtual std::string identity() const = 0;
  virtual std::optional<std::string> title() const = 0;

  virtual asio::awaitable<mux::MuxResult<void>> command(mux::tmux::MuxCommand command) = 0;
  // The bytes are wiped once sent or refused.
  virtual asio::awaitable<mux::MuxResult<void>> send_input(std::string bytes) = 0;
  virtual asio::awaitable<mux::MuxResult<void>> paste(std::string bytes) = 0;
  virtual asio::awaitable<mux::MuxResult<void>> resize(std::uint16_t cols, std::uint16_t rows) = 0;
  virtual asio::awaitable<mux::MuxResult<void>> send_repeated(std::string key, std::uint32_t count) = 0;
  virtual asio::awaitable<mux::MuxResult<void>> release() = 0;
};

// Where a pane's output goes: the terminal of the session that shows it. Both
// feeds finish once the terminal took the bytes (they wait while its queue is
// full) and say false when no terminal takes them any more.
class PaneSink {
public:
  virtual ~PaneSink() = default;
  // A frame that says its pane's size: a size other than the terminal's (both
  // non-zero) becomes the terminal's before the bytes are fed.
  virtual asio::awaitable<bool> feed_sized(std::string bytes, std::uint16_t cols, std::uint16_t rows) = 0;
  virtual asio::awaitable<bool> feed(std::string bytes) = 0;
  // The terminal is there and not closed.
  virtual bool open() const = 0;
};

// Live sessions as the multiplexer side asks about them, by the session's
// identifier text.
class SessionAccess {
public:
  // A session no terminal shows any more, one that some terminal shows, or none.
  enum : std::uint8_t { kDetached = 0, kShown = 1, kNoSession = 2 };
  virtual ~SessionAccess() = default;
  // The session's title; none for no such session.
  virtual std::optional<std::string> session_text(const std::string& key) const = 0;
  virtual std::uint8_t session_byte(const std::string& key) const = 0;
  // Typed into the session's terminal, as if the user had typed them; "the
  // session no longer exists" for no session or a terminal that refuses them.
  virtual asio::awaitable<mux::MuxResult<void>> write_to_terminal(RecordId session, std::string bytes) = 0;
};

// The session layer's errors as the multiplexer's, for a pane link's
// commands: a lost connection, a time limit, a cancel, a gone session, an
// unsupported host; anything else failed the attach.
mux::MuxError mux_error_of(const CodedError& e);

}  // namespace korvane::core::multiplexer
