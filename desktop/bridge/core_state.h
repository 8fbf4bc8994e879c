#pragma once
// The shared core state the boot builds and the bridge hands to every call.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "common/async/channel.h"
#include "common/async/runtime.h"
#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/local_erase.h"
#include "desktop/bridge/boot_services.h"
#include "desktop/entry/environment.h"
#include "desktop/i18n/text.h"

namespace korvane::core::boot { struct CoreContext; }
namespace korvane::core::keyring { class KeyServices; }
namespace korvane::core::multiplexer { class MuxHub; }
namespace korvane::core::session { class SessionService; }
namespace korvane::core::sync { class SyncFacade; }
namespace korvane::core::tunnel { class TunnelService; }

namespace korvane::desktop::bridge {

class AgentsSlot;

// A message for the core's workspace task (saving and restoring the workspace).
struct WorkspaceMessage {
  std::string kind;
  std::string payload;
};

struct CoreState {
  entry::StartConfig config;
  i18n::Language language = i18n::Language::English;
  async::CoreRuntime* runtime = nullptr;
  // What the launch built for the core.
  PlatformServices platform;
  // Fires when the core shuts down; long-lived core work watches it.
  Cancel cancel;
  // Requests for the workspace task; closed at shutdown.
  std::shared_ptr<async::Channel<WorkspaceMessage>> workspace_requests =
      std::make_shared<async::Channel<WorkspaceMessage>>(64);
  // What the workspace task does with one message; the host book provides it.
  std::function<Result<void>(const WorkspaceMessage&)> workspace_task;
  // Runs the parts of shutdown that belong to the sessions, sync and the host book.
  std::function<Result<void>()> shutdown_work;
  // Writes the layout still pending within its bound (the workspace store sets it).
  std::function<asio::awaitable<Result<void>>()> flush_workspace;
  std::atomic<bool> shut_down{false};
  // The live sessions: what the tab strip and the terminal area open, attach,
  // resize, type into and close.
  std::shared_ptr<core::session::SessionService> sessions;
  // The port forwards over those sessions; they stop before the sessions close.
  std::shared_ptr<core::tunnel::TunnelService> tunnels;
  // The host book's start context, with the one Secret Service client as its keyring.
  std::shared_ptr<core::boot::CoreContext> core_context;
  // This computer's keys for the dials and the client's own agent (whose
  // last report the window reads here).
  std::shared_ptr<core::keyring::KeyServices> keys;
  // The multiplexer manager: its sessions, agents and approvals (started with the host book).
  std::shared_ptr<AgentsSlot> agents;
  // The one multiplexer hub: the attached sessions' links by key; it follows the manager once that starts.
  std::shared_ptr<core::multiplexer::MuxHub> hub;
  // Sync of the open vault with its target: the sync page's one road in.
  std::shared_ptr<core::sync::SyncFacade> sync;
  // Vault opens still running; shutdown waits for them to end.
  std::atomic<int> opens_running{0};
  // The saved remote edits were pruned once, at the first opening of the vault.
  std::atomic<bool> edits_pruned{false};
  // Set at boot when no vault exists yet and the first-run setup was never
  // dismissed; cleared once the dismissal is stored.
  std::atomic<bool> setup_pending{false};
  // Set at boot when the keyring opens the vault without a question: the
  // workspace's first view is then its host list.
  bool opens_quietly = false;
  // The plain session whose terminal the user last pressed in (TerminalView::session_action).
  struct PointerSession {
    std::mutex mutex;
    std::optional<RecordId> session;
  } pointer;
  // The one erase confirmation handed out, behind its own lock.
  std::mutex erase_token_mutex;
  local_erase::EraseTokens erase_tokens;
};

}  // namespace korvane::desktop::bridge
