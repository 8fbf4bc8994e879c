#include "desktop/bridge/hub_links.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <string>

#include "common/async/timeout.h"
#include "common/log.h"
#include "core/mux/agent_service.h"
#include "core/mux/hub.h"
#include "core/session/tmux_session.h"
#include "desktop/bridge/agent_calls.h"
#include "desktop/bridge/core_state.h"

namespace korvane::desktop::bridge {

namespace mx = core::multiplexer;
using core::session::SessionPhase;
using core::session::TmuxSession;

namespace {

auto log() { return log::logger("korvane_mux::hub"); }

asio::awaitable<void> refresh(std::weak_ptr<mx::AgentService> weak, std::string host) {
  auto service = weak.lock();
  if (!service) co_return;
  auto refreshing = service->refresh_host(host);
  if (auto r = co_await std::move(refreshing); !r)
    log()->info("a host's sessions were not listed again: {}", r.error().display());
}

bool over(const std::shared_ptr<TmuxSession>& t) {
  const auto phase = t->phase().get().value;
  return t->ended() || phase == SessionPhase::gone || phase == SessionPhase::fell_back;
}

// Owns the link while the session lives. Holds the session only across one
// wait (at most a minute), so a session its tab let go of without an end is
// not kept.
asio::awaitable<void> follow(std::weak_ptr<mx::MuxHub> weak_hub, std::weak_ptr<mx::AgentService> weak_service,
                             std::shared_ptr<mx::TmuxLink> link, std::weak_ptr<TmuxSession> weak, std::string host) {
  const auto key = link->key();
  {
    auto refreshing = refresh(weak_service, host);
    co_await std::move(refreshing);
  }
  std::uint64_t seen = 0;
  mux::tmux::control::Model shown;
  for (;;) {
    auto t = weak.lock();
    if (!t || over(t)) break;
    const auto snap = t->changes().get();
    if (snap.version != seen) {
      seen = snap.version;
      auto model = t->layout_snapshot();
      if (model != shown && !model.windows.empty()) {
        shown = model;
        if (auto service = weak_service.lock())
          service->attached_layout(host, key, model.session_name, model.windows, model.attached_clients);
      }
      continue;
    }
    auto waiting = async::with_timeout(t->changes().changed(seen), std::chrono::minutes(1));
    (void)co_await std::move(waiting);
  }
  if (auto hub = weak_hub.lock()) hub->remove_link(key);
  auto refreshing = refresh(weak_service, host);
  co_await std::move(refreshing);
}

}  // namespace

void link_tmux(const std::shared_ptr<CoreState>& core, const RecordId& host, std::string key,
               const std::shared_ptr<TmuxSession>& tmux) {
  if (!core || !core->hub || !core->runtime || !tmux || key.empty()) return;
  const auto at = key.rfind('@');
  auto place = at == std::string::npos ? std::string() : key.substr(at + 1);
  auto link = std::make_shared<mx::TmuxLink>(std::move(key), std::move(place), 0);
  core->hub->add_link(link);
  auto service = core->agents ? core->agents->get() : nullptr;
  asio::co_spawn(core->runtime->executor(),
                 follow(core->hub, service, std::move(link), tmux, host.to_string()), asio::detached);
}

void hold_hub_notices(const std::shared_ptr<CoreState>& core, bool locked) {
  if (core && core->hub) core->hub->set_locked(locked);
}

}  // namespace korvane::desktop::bridge
