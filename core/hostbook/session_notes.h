#pragma once
// The multiplexer manager's notes of the sessions it sees, as the vault's
// session records: a change of what the list shows is written at once, a
// sighting at most every 10 minutes.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include "common/result.h"
#include "core/hostbook/host_book.h"
#include "vault/records/snippet.h"

namespace korvane::core::hostbook {

asio::awaitable<Result<void>> note_session(HostBook& book, vault::records::SessionRecord record, bool changed);

}  // namespace korvane::core::hostbook
