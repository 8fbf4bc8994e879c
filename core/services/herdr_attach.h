#pragma once
// A herdr pane shown in a terminal through herdr's terminal stream: the
// program runs on the session's connection and speaks in JSON lines, which
// the channel below turns into the terminal's bytes and back.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/services/pane_links.h"
#include "core/session/service.h"
#include "core/session/transport.h"

namespace korvane::core::services {

// How a pane that another client holds is opened again.
enum class HerdrControlMode : std::uint8_t { TakeOver = 1, Observe = 2 };

struct HerdrPane {
  std::string binary;       // herdr on the host
  std::string socket;       // its server's socket
  std::string terminal_id;  // the pane's terminal
};

// How long an open waits for herdr's first frame.
inline constexpr std::chrono::seconds kHerdrFirstFrameLimit{10};

// Waits for herdr's first frame. A stream that ends first is an error: the
// refusal of a held terminal ("terminal attach failed: … retry with
// --takeover") is "mux.herdr_controlled", any other end "mux.attach_failed";
// neither a frame nor an end within the limit is "timed out: attach".
// While observing, typed input stays here. herdr's frames go to the terminal
// the channel is opened for through its pane sink, at the size herdr gives the
// pane. `made`, when given, hears the stream's outgoing side, for the pane's link.
session::ChannelWrap herdr_terminal_wrap(bool observe, std::shared_ptr<std::weak_ptr<HerdrOutgoing>> made = {},
                                         std::chrono::steady_clock::duration first_frame_limit = kHerdrFirstFrameLimit);

// Opens the pane in a new terminal of the session: without a mode it asks
// for control and is refused while another client holds the pane; the
// session is then marked as needing a takeover and held until a terminal
// attaches or the hold is released.
asio::awaitable<Result<session::OpenedTerminal>> open_herdr_pane(session::SessionService& sessions, RecordId session,
                                                                 HerdrPane pane, std::optional<HerdrControlMode> mode,
                                                                 session::TerminalSettings settings);

// The pane's terminal with its pane link (read-only while observing).
struct HerdrOpened {
  session::OpenedTerminal terminal;
  std::shared_ptr<HerdrPaneLink> link;
};
asio::awaitable<Result<HerdrOpened>> open_herdr_link(session::SessionService& sessions, RecordId session,
                                                     HerdrPane pane, std::optional<HerdrControlMode> mode,
                                                     session::TerminalSettings settings);

// A herdr pane of a host opened as a session's terminal, through the host's
// session the caller names, else its newest open one (as a tmux attach).
struct HerdrAttachRequest {
  RecordId host;
  std::optional<RecordId> via;
  HerdrPane pane;
  std::optional<HerdrControlMode> mode;
  std::uint16_t cols = 0, rows = 0;  // 0 is taken as 1
};
// "not supported on this host" without an open session of the host; "invalid input"
// for a path or terminal id herdr's command may not carry, before anything runs.
asio::awaitable<Result<HerdrOpened>> attach_herdr(session::SessionService& sessions, HerdrAttachRequest request);

// Another client holds the pane: the user chooses how it opens again. The
// session it was refused on is held meanwhile; an answer that opens nothing
// releases it (`SessionService::hold`).
struct HerdrControlled {
  RecordId session;
  std::string key;  // the pane's session key, as the pick carried it
  HerdrPane pane;
};
using HerdrOpen = std::variant<session::OpenedTerminal, HerdrControlled>;

}  // namespace korvane::core::services
