#pragma once
// The multiplexer side's stored state as the host book keeps it: the vault's
// session records every device reads and the device-local "mux.json" and
// "approval-audit.json". The
// host book implements it; this layer only holds it, and the manager's record
// store and state file are views of it.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "core/mux/approval_audit.h"
#include "core/mux/local_store.h"
#include "core/mux/session_records.h"
#include "vault/records/snippet.h"

namespace korvane::core::multiplexer {

// A host as the host book names it now: its name and its group's.
struct HostNaming {
  std::string name;
  std::optional<std::string> group;
  bool operator==(const HostNaming&) const = default;
};

// Each operation runs the host book's own; once the host book is closed it
// fails at once ("core.cancelled") and runs nothing.
class MuxStoreAccess {
public:
  using Bytes = std::vector<std::uint8_t>;
  virtual ~MuxStoreAccess() = default;
  virtual asio::awaitable<Result<std::vector<vault::records::SessionRecord>>> list_sessions() = 0;
  // The host book is still open.
  virtual bool open() const = 0;
  // `changed`: something the list shows differs; otherwise a sighting.
  virtual asio::awaitable<Result<void>> put_session(vault::records::SessionRecord record, bool changed) = 0;
  virtual asio::awaitable<Result<void>> remove_session(std::string host_id, std::string key) = 0;
  // Records last seen more than 30 days before `now_ms` go.
  virtual asio::awaitable<Result<void>> prune_sessions(std::int64_t now_ms) = 0;
  // "mux.json"'s bytes, none when there is no file.
  virtual asio::awaitable<Result<std::optional<Bytes>>> load_state() = 0;
  virtual asio::awaitable<Result<void>> save_state(Bytes bytes) = 0;
  // "approval-audit.json": sealed, or still in the clear from an older version.
  virtual asio::awaitable<Result<std::optional<approval::AuditFile::Read>>> load_audit() = 0;
  virtual asio::awaitable<Result<void>> save_audit(Bytes bytes) = 0;
  virtual asio::awaitable<Result<void>> set_audit_aside(std::string suffix) = 0;
  // Never waits for the vault (a core thread's notice asks it): the host's
  // names as of the vault's last change; none for a host the book does not
  // hold, a locked vault or a closed book.
  virtual std::optional<HostNaming> lookup_group(const std::string& host_id) const = 0;
};

// The manager's views of the store; they hold it as long as they live.
LocalStateFile local_state_file(std::shared_ptr<MuxStoreAccess> store);
approval::AuditFile audit_file(std::shared_ptr<MuxStoreAccess> store);
SessionRecordStore session_record_store(std::shared_ptr<MuxStoreAccess> store);
// The host's name as the store has it now, none when it has none.
using HostNameLookup = std::function<std::optional<std::string>(const std::string& host_id)>;
HostNameLookup host_name_lookup(std::shared_ptr<MuxStoreAccess> store);

}  // namespace korvane::core::multiplexer
