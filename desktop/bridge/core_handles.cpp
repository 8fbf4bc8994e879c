#include "desktop/bridge/core_handles.h"

#include <mutex>

#include "common/record_id.h"
#include "core/mux/agent_service.h"
#include "desktop/bridge/agent_calls.h"
#include "desktop/bridge/core_bridge.h"

namespace korvane::desktop::bridge {

void TerminalView::session_action(const std::weak_ptr<CoreState>& core, std::optional<std::string> text) {
  // The text is used up whatever happens to the core.
  const auto taken = std::move(text);
  auto c = core.lock();
  if (!c) return;
  std::optional<RecordId> id;
  if (taken) id = RecordId::parse(*taken);
  std::lock_guard lock(c->pointer.mutex);
  c->pointer.session = id;
}

void SessionRef::set_mode(const std::weak_ptr<CoreState>& core, std::uint8_t mode) {
  auto c = core.lock();
  if (!c || !c->agents) return;
  auto service = c->agents->get();
  c.reset();
  if (service) service->state().mode_cell().set(mode);
}

std::weak_ptr<CoreState> core_weakly() {
  if (!CoreBridge::installed()) return {};
  return CoreBridge::global().core();
}

}  // namespace korvane::desktop::bridge
