#pragma once
// A multiplexer manager for a test: its audit in the clear in the test's
// folder, no device-local state kept, the services' own transport.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/io_context.hpp>

#include <memory>

#include "common/record_id.h"
#include "core/mux/agent_service.h"
#include "core/services/mux_transport.h"
#include "testsupport/core_mux/audit_file.h"
#include "testsupport/testsupport.h"

namespace korvane::core::services::fixture {

inline std::shared_ptr<multiplexer::AgentService> manager(asio::io_context& io, const testsupport::TempDir& dir) {
  multiplexer::AgentServiceOptions o;
  o.audit_file = testsupport::plain_audit_file(dir.path() / "approval-audit.json");
  o.device_id = RecordId::make().to_string();
  o.transport = services::mux_transport;
  o.local_file.load = []() -> asio::awaitable<Result<std::optional<multiplexer::LocalStateFile::Bytes>>> {
    co_return std::nullopt;
  };
  o.local_file.save = [](multiplexer::LocalStateFile::Bytes) -> asio::awaitable<Result<void>> { co_return Result<void>{}; };
  return multiplexer::AgentService::start(io.get_executor(), o);
}

}  // namespace korvane::core::services::fixture
