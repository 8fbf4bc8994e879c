#pragma once
// The manager's discovery of one connected host: what it offers, its tmux
// sessions, stored in the manager's state and the device-local state.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <string>

#include "core/mux/local_store.h"
#include "core/mux/manager_state.h"
#include "core/mux/session_records.h"
#include "mux/error.h"
#include "mux/local_state.h"

namespace korvane::ssh::connection {
class Connection;
}

namespace korvane::core::multiplexer {

inline constexpr std::int64_t kDiscoveryAgeMs = 5000;

// A fresh, complete record of the last 5 s is answered as it is unless
// `force`. Otherwise the discovery command (8 s in all), then both tmux
// listings when a tmux is known; the sessions merged into the host's records,
// the record kept in the host's entry and in the device-local state (saved),
// and the view published. An unknown host is "not supported on this host"; a
// transport failure of the command fails; no answer gives a record without
// programs, flagged unsupported; a failed listing is logged and makes the
// record partial. The host's cancel token (HostEntry::cancel) stops the
// remote part: "cancelled", nothing stored. Sessions the listing no longer has
// are ended (delete_ended), as are the herdr sessions of a socket a whole
// answer no longer reports, and the host's session records stored
// (store_host_records) when `records` is given. A host where agents run is
// announced once (HostNotice "agent_hint"), unless the hint was turned off.
asio::awaitable<mux::MuxResult<mux::MuxDiscovery>> discover(ManagerState& state, const LocalStateFile& file,
                                                            ssh::connection::Connection& connection,
                                                            std::string host_id, std::string device_id, bool force,
                                                            SessionRecordStore records = {});

}  // namespace korvane::core::multiplexer
