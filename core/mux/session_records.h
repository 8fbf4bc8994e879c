#pragma once
// A host's multiplexer sessions as the portable session records every device
// of the user reads, and the removal of those of ended sessions. The records'
// store is the host book's; the manager reaches it through SessionRecordStore.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/coded_error.h"
#include "core/mux/manager_state.h"
#include "vault/records/snippet.h"

namespace korvane::core::multiplexer {

struct SessionRecordStore {
  // `changed`: something the list shows differs; otherwise a refresh of when it was seen.
  std::function<asio::awaitable<Result<void>>(vault::records::SessionRecord, bool changed)> put;
  std::function<asio::awaitable<Result<void>>(std::string host_id, std::string key)> remove;
  explicit operator bool() const { return put && remove; }
};

// The record of one session as the store keeps it (agents as found, the
// backend's word as its subtitle); none for a host id that is not one.
std::optional<vault::records::SessionRecord> session_record(const mux::RemoteSession& session);

// The host's sessions (and its plain shells with an agent) handed to the store when new, changed (name, window
// count, last state) or last stored 10 minutes ago or more. `attached`: the
// key of a session this device attached to, stored whatever changed, with its
// flag. Store failures are logged and the next record follows.
asio::awaitable<void> store_host_records(ManagerState& state, const SessionRecordStore& store, std::string host_id,
                                         std::optional<std::pair<std::string, bool>> attached = std::nullopt);

// Sessions of the host found ended: forgotten by the manager, their records
// deleted from the store (a failure is logged), and a SessionRemoved event
// sent for each, in order.
asio::awaitable<void> delete_ended(ManagerState& state, const SessionRecordStore& store, std::string host_id,
                                   std::vector<std::string> keys);

struct LocalStateFile;

// This device attached to the session `key` of the host: the key becomes the
// host's last attached one in "mux.json" (with the client this device started,
// when there is one) and is saved; the host's records are stored with the
// session's as changed, and the view published. A failed load or save is
// returned; the records and the view follow the load all the same.
asio::awaitable<Result<void>> mark_attached(ManagerState& state, const LocalStateFile& file,
                                            const SessionRecordStore& store, std::string host_id, std::string key,
                                            std::optional<mux::OwnClient> client);

}  // namespace korvane::core::multiplexer
