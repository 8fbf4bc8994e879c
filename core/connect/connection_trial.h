#pragma once
// A connection trial ("Test connection" of the host editor): the draft as it stands is dialled and
// signed in over its whole route, then the connection is closed. Nothing is
// saved: the draft's dial plan is made inside a change of the vault document
// that is always rolled back.
#include <cstddef>  // before asio

#include <memory>

#include <asio/awaitable.hpp>

#include "common/cancel.h"
#include "core/connect/prepare.h"

namespace korvane::core::connect {

// The dial plan of `draft` as if it were saved; the vault is left as it was.
// For a host not saved yet, no typed password is offered for saving.
Result<DialPlan> draft_dial_plan(vault::storage::Storage& s, const vault::records::Host& draft);

// Dials and signs in, then closes; the questions go to `prompts` (none: refused).
asio::awaitable<Result<void>> test_connection(std::shared_ptr<hostbook::HostBook> book,
                                              std::shared_ptr<prompt::PromptUi> prompts, vault::records::Host draft,
                                              Cancel cancel);
// The same with the dial's devices and questions as `ctx` gives them.
asio::awaitable<Result<void>> test_connection(ConnectContext ctx, vault::records::Host draft, Cancel cancel);

}  // namespace korvane::core::connect
