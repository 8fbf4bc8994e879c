// A session this device shows through its control client, as the manager
// lists it between listings: the live record of its snapshot, its panes'
// programs as the client reports them.
#include <algorithm>

#include "core/mux/agent_service.h"
#include "mux/tmux/listing.h"

namespace korvane::core::multiplexer {

void AgentService::attached_layout(const std::string& host_id, const std::string& key,
                                   mux::mux_hub::LayoutSnapshot snapshot) {
  bool known = false;
  if (!state_.host(host_id)) return;
  state_.update_host(host_id, [&](HostEntry& e) {
    auto it = e.sessions.find(key);
    if (it == e.sessions.end() || it->second.backend != mux::MuxBackend::tmux) return;
    known = true;
    auto& listed = it->second;
    if (snapshot.session_name.empty()) snapshot.session_name = listed.name;
    // Our own client is one of them, whatever a count read before it came says.
    snapshot.attached_clients = std::max<std::uint32_t>(snapshot.attached_clients, 1);
    auto live = mux::mux_hub::live_session_record(listed.host_id, key, listed.scope, snapshot);
    live.agents = std::move(listed.agents);
    live.last_seen = listed.last_seen;
    live.last_seen_device = std::move(listed.last_seen_device);
    live.notify_on_done = listed.notify_on_done;
    if (!live.created) live.created = listed.created;
    listed = std::move(live);
  });
  if (known) state_.publish_view();
}

void AgentService::update_tracked(const std::string& key, const std::string& pane,
                                  std::optional<std::string> program_state, std::optional<std::string> current_command,
                                  bool running) {
  state_.update_tracked(key, pane, std::move(program_state), std::move(current_command), running);
}

}  // namespace korvane::core::multiplexer
