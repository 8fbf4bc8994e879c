#pragma once
// What a saved host's connection offers before its first tab shows: the
// host's start mode, the tmux and herdr sessions found on it (the one
// attached last first), and the core steps behind the user's pick.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/mux/session_offer.h"
#include "core/services/herdr_attach.h"
#include "core/session/service.h"

namespace korvane::desktop::bridge {

struct CoreState;

using core::multiplexer::HerdrOffer;
using core::multiplexer::SessionOffer;
using core::multiplexer::TmuxOffer;

// None when there is nothing to ask: the host's start mode is "never", no
// session was found, or the discovery failed or ran past its limit (the
// user gets the plain shell then, as without a multiplexer).
// `reopen`: a restored tab's session, offered as the one to reopen whatever
// the start mode (`remembered` is it when the host still has it).
asio::awaitable<std::optional<SessionOffer>> offer_sessions(std::shared_ptr<CoreState> core, RecordId host,
                                                            RecordId session,
                                                            std::optional<std::string> reopen = std::nullopt);

// The pick becomes the host's last attached session on this device; a
// failure to store it is logged, the open goes on.
asio::awaitable<void> remember_choice(std::shared_ptr<CoreState> core, RecordId host, std::string key);

// herdr's own screen of an offered herdr session, in a terminal on the
// session's connection; "core.not_found" when the socket went meanwhile.
asio::awaitable<Result<core::session::OpenedTerminal>> open_herdr(std::shared_ptr<CoreState> core, RecordId session,
                                                                  HerdrOffer entry, term::GridSize size);

// A herdr pane of a host's session in a terminal of `session`'s connection,
// through herdr's terminal stream; a pane another client holds comes back as
// its own outcome, to be opened again in a mode the user chooses.
asio::awaitable<Result<core::services::HerdrOpen>> open_herdr_pane(std::shared_ptr<CoreState> core, RecordId host,
                                                                   RecordId session, std::string key, std::string pane,
                                                                   std::optional<core::services::HerdrControlMode> mode,
                                                                   term::GridSize size);

}  // namespace korvane::desktop::bridge
