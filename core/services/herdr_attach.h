#pragma once
// A herdr pane shown in a terminal through herdr's terminal stream: the
// program runs on the session's connection and speaks in JSON lines, which
// the channel below turns into the terminal's bytes and back.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/coded_error.h"
#include "common/record_id.h"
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

// Waits for herdr's first frame. A stream that ends first is an error: the
// refusal of a held terminal ("terminal attach failed: … retry with
// --takeover") is "mux.herdr_controlled", any other end "mux.attach_failed".
// While observing, typed input stays here.
session::ChannelWrap herdr_terminal_wrap(bool observe);

// Opens the pane in a new terminal of the session: without a mode it asks
// for control and is refused while another client holds the pane.
asio::awaitable<Result<session::OpenedTerminal>> open_herdr_pane(session::SessionService& sessions, RecordId session,
                                                                 HerdrPane pane, std::optional<HerdrControlMode> mode,
                                                                 session::TerminalSettings settings);

// Another client holds the pane: the user chooses how it opens again.
struct HerdrControlled {
  std::string key;  // the pane's session key, as the pick carried it
  HerdrPane pane;
};
using HerdrOpen = std::variant<session::OpenedTerminal, HerdrControlled>;

// As above, with the refusal of a held pane as its own outcome rather than
// an error; any other failure stays one.
asio::awaitable<Result<HerdrOpen>> open_herdr_choice(session::SessionService& sessions, RecordId session,
                                                     std::string key, HerdrPane pane,
                                                     std::optional<HerdrControlMode> mode,
                                                     session::TerminalSettings settings);

}  // namespace korvane::core::services
