#include "core/services/hub_attach.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <map>

#include "common/async/timeout.h"
#include "common/clock.h"
#include "common/log.h"
#include "core/mux/agent_service.h"
#include "core/mux/session_offer.h"
#include "core/services/pane_links.h"
#include "core/session/connection_transport.h"
#include "core/session/remote_session.h"

namespace korvane::core::services {

namespace mx = core::multiplexer;
using session::Session;
using session::TmuxSession;

namespace {

auto log() { return log::logger("korvane_mux::hub"); }

// The attached session as the hub's link shows it.
struct ShownSession final : mx::HubSession {
  explicit ShownSession(std::string id) : id(std::move(id)) {}
  std::string id;
  std::string id_text() const override { return id; }
};

std::vector<std::string> pane_ids(const mux::tmux::control::Model& m) {
  std::vector<std::string> out;
  for (const auto& w : m.windows)
    for (const auto& p : w.panes) out.push_back(p.id);
  return out;
}

// The pane in front: the active pane of the active window (the first pane when tmux marks none).
std::optional<std::string> front_pane(const mux::tmux::control::Model& m) {
  const mux::WindowInfo* window = m.windows.empty() ? nullptr : &m.windows.front();
  for (const auto& w : m.windows)
    if (w.active) {
      window = &w;
      break;
    }
  if (!window || window->panes.empty()) return std::nullopt;
  for (const auto& p : window->panes)
    if (p.active) return p.id;
  return window->panes.front().id;
}

asio::awaitable<void> refresh(std::weak_ptr<mx::AgentService> weak, std::string host) {
  auto service = weak.lock();
  if (!service) co_return;
  auto refreshing = service->refresh_host(host);
  if (auto r = co_await std::move(refreshing); !r)
    log()->info("a host's sessions were not listed again: {}", r.error().display());
}

struct Follow {
  std::weak_ptr<mx::MuxHub> hub;
  std::weak_ptr<mx::AgentService> agents;
  std::shared_ptr<mx::TmuxLink> link;
  std::shared_ptr<ShownSession> shown;
  std::weak_ptr<TmuxSession> tmux;
  std::string host;
};

// The attach is live while its tmux session goes on over a session that is not closing.
mx::MuxHub::SessionLookup live_lookup(std::weak_ptr<TmuxSession> weak, std::string own) {
  return [weak, own = std::move(own)](const std::string& id) -> std::shared_ptr<mx::HubSession> {
    auto t = weak.lock();
    if (id != own || !t || tmux_over(t)) return nullptr;
    auto s = t->session().lock();
    if (!s || s->closing()) return nullptr;
    return std::make_shared<ShownSession>(id);
  };
}

// The session's panes as the hub keeps them: listed, the one in front used
// now, the binding moved off a pane that went, and the link's pane link on
// the bound pane.
void keep_panes(mx::MuxHub& hub, const Follow& f, const std::shared_ptr<TmuxSession>& t,
                const mux::tmux::control::Model& m) {
  const auto& id = f.shown->id;
  auto panes = pane_ids(m);
  hub.set_session_panes(id, panes);
  if (auto front = front_pane(m)) hub.note_pane_activity(*front, std::uint64_t(clock::now_unix_ms()));
  if (auto b = hub.binding(id); b && std::find(panes.begin(), panes.end(), b->pane) == panes.end()) hub.unbind(id);
  hub.refresh_named_links(f.link->key(), panes, live_lookup(t, id));
  auto b = hub.binding(id);
  if (!b) return;
  auto current = std::dynamic_pointer_cast<TmuxPaneLink>(f.link->pane_link());
  if (!current || current->pane() != b->pane)
    f.link->set_pane_link(std::make_shared<TmuxPaneLink>(m.session_name, t, b->pane));
  hub.pick_recent_pane(id);
}

// The panes' programs as the client reports them, each new report to the
// manager once, between the host's listings.
void tell_statuses(const Follow& f, const std::string& key,
                   const std::map<std::string, mux::tmux::control::PaneStatus>& now,
                   std::map<std::string, mux::tmux::control::PaneStatus>& told) {
  auto service = f.agents.lock();
  if (!service) return;
  for (const auto& [pane, st] : now) {
    if (auto it = told.find(pane); it != told.end() && it->second == st) continue;
    told[pane] = st;
    service->update_tracked(key, pane, st.program_state, st.current_command, st.command_running.value_or(false));
  }
}

// Owns the link while the session lives. Holds the session only across one
// wait (at most a minute), so a session its tab let go of without an end is
// not kept.
asio::awaitable<void> follow(Follow f) {
  const auto key = f.link->key();
  {
    auto refreshing = refresh(f.agents, f.host);
    co_await std::move(refreshing);
  }
  std::uint64_t seen = 0;
  mux::tmux::control::Model shown;
  std::map<std::string, mux::tmux::control::PaneStatus> told;
  auto phase = session::SessionPhase::open;
  for (;;) {
    auto t = f.tmux.lock();
    if (!t || tmux_over(t)) break;
    const auto snap = t->changes().get();
    if (snap.version != seen) {
      seen = snap.version;
      // A client again after a lost connection: the hub's side comes back too.
      const auto now = t->phase().get().value;
      if (std::exchange(phase, now) == session::SessionPhase::closed && now == session::SessionPhase::open)
        if (auto hub = f.hub.lock()) {
          mx::MuxHub::Reattach r{key, f.host, {}, live_lookup(t, f.shown->id)};
          if (auto front = front_pane(t->layout_snapshot()))
            r.front_pane = [weak = f.tmux, pane = *front]() -> asio::awaitable<std::optional<std::string>> {
              auto tmux = weak.lock();
              if (!tmux) co_return std::nullopt;
              auto waiting = wait_named_pane(tmux, pane);
              auto view = co_await std::move(waiting);
              co_return view ? std::optional<std::string>(view->pane) : std::nullopt;
            };
          auto reattaching = mx::MuxHub::reattach(hub, std::move(r));
          if (auto done = co_await std::move(reattaching); !done)
            log()->info("a reattached session's hub link was not made whole: {}", done.error().key);
        }
      auto model = t->layout_snapshot();
      if (model != shown && !model.windows.empty()) {
        shown = model;
        if (auto hub = f.hub.lock()) keep_panes(*hub, f, t, model);
        if (auto service = f.agents.lock())
          service->attached_layout(
              f.host, key, {model.session_name, model.windows, model.session_created, model.attached_clients});
      }
      tell_statuses(f, key, t->pane_statuses(), told);
      continue;
    }
    auto waiting = async::with_timeout(t->changes().changed(seen), std::chrono::minutes(1));
    (void)co_await std::move(waiting);
  }
  if (auto hub = f.hub.lock()) {
    hub->pick_recent_pane(f.shown->id);
    // Only this attach's own entries: the same session attached again keeps its link.
    hub->drop_link(f.link);
    hub->unbind(f.shown->id);
    hub->set_session_panes(f.shown->id, {});
  }
  auto refreshing = refresh(f.agents, f.host);
  co_await std::move(refreshing);
}

}  // namespace

std::shared_ptr<ssh::connection::Connection> connection_of(const Session& s) {
  auto remote = std::dynamic_pointer_cast<session::RemoteSession>(s.backend());
  if (!remote || s.closing()) return nullptr;
  return session::connection_of(remote->transports()->get().value.transport);
}

void publish_holds(session::SessionRegistry& registry, std::weak_ptr<mx::MuxHub> hub) {
  registry.on_hold([hub = std::move(hub)](const Session& s, std::optional<std::uint64_t> deadline) {
    auto h = hub.lock();
    if (!h || !s.host()) return;
    h->set_hold(s.id().to_string(), s.host()->to_string(), deadline);
  });
}

std::shared_ptr<Session> attach_session(const session::SessionRegistry& registry, const RecordId& host,
                                        const std::optional<RecordId>& via) {
  auto usable = [&](const std::shared_ptr<Session>& s) {
    return s && !s->closing() && s->host() == host && connection_of(*s) != nullptr;
  };
  if (via)
    if (auto s = registry.find(*via); usable(s)) return s;
  auto all = registry.sessions();
  // Version 7 ids grow with time: the newest session comes first.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return b->id() < a->id(); });
  for (auto& s : all)
    if (usable(s)) return s;
  return nullptr;
}

asio::awaitable<Result<HubAttached>> attach_tmux(HubParts parts, TmuxAttachRequest request, term::Dispatcher events) {
  using R = Result<HubAttached>;
  auto registry = parts.registry.lock();
  if (!registry || !parts.hub) co_return R(std::unexpected(CodedError::from_mux(mux::MuxError::of(mux::MuxError::Kind::cancelled))));
  auto session = attach_session(*registry, request.host, request.via);
  if (!session)
    co_return R(std::unexpected(CodedError::from_mux(mux::MuxError::of(mux::MuxError::Kind::unsupported_host))));
  auto start = std::move(request.start);
  start.terminal.size.cols = std::max<std::uint16_t>(request.cols, 1);
  start.terminal.size.rows = std::max<std::uint16_t>(request.rows, 1);

  // No session named: tmux makes one first.
  std::string key;
  if (request.key) {
    key = *request.key;
  } else {
    auto creating = mx::new_tmux_session(connection_of(*session), start.tmux_path, request.socket);
    auto made = co_await std::move(creating);
    if (!made) co_return R(std::unexpected(std::move(made.error())));
    key = std::move(*made);
  }
  auto from_key = session::start_for_key(key);
  if (!from_key) co_return R(std::unexpected(CodedError::core(ErrorCode::invalid_input)));
  start.socket = std::move(from_key->socket);
  start.target = std::move(from_key->target);
  if (request.client_up)
    start.attached = [up = std::move(request.client_up), key](mux::OwnClient client) { up(key, std::move(client)); };
  // Where control mode is not for this host, an ordinary terminal shows the session.
  if (auto service = parts.agents.lock()) {
    auto asking = service->control_mode_allowed(request.host.to_string());
    start.control = co_await std::move(asking) && start.control;
  }

  auto attaching = TmuxSession::attach(session, std::move(start), std::move(events));
  auto attached = co_await std::move(attaching);
  if (!attached) co_return R(std::unexpected(std::move(attached.error())));
  auto tmux = *attached;
  // An ordinary client reports no own client, but the attach is the host's last choice all the same.
  if (tmux->phase().get().value == session::SessionPhase::plain)
    if (auto service = parts.agents.lock()) {
      auto marking = service->attached(request.host.to_string(), key, std::nullopt);
      if (auto r = co_await std::move(marking); !r)
        log()->warn("an ordinary attach was not remembered: {}", code_text(r.error().code));
    }

  const auto at = key.rfind('@');
  auto link = std::make_shared<mx::TmuxLink>(key, at == std::string::npos ? std::string() : key.substr(at + 1), 0);
  // Each attach is a session of its own for the hub, though several ride on one connection's session.
  auto shown = std::make_shared<ShownSession>(RecordId::make().to_string());
  link->show_in(shown);
  link->set_pane_session([weak = std::weak_ptr(tmux), id = shown->id](const std::string& pane) -> std::optional<std::string> {
    auto t = weak.lock();
    if (!t || !t->pane(pane)) return std::nullopt;
    return id;
  });
  parts.hub->add_link(link);

  // The session is bound to the pane in front once the session shows it.
  const auto model = tmux->layout_snapshot();
  if (auto front = front_pane(model)) {
    auto waiting = wait_named_pane(tmux, *front);
    if (auto view = co_await std::move(waiting)) {
      parts.hub->update_link(key, view->pane, live_lookup(tmux, shown->id));
      link->set_pane_link(std::make_shared<TmuxPaneLink>(model.session_name, tmux, view->pane));
    }
  }

  Follow f{parts.hub, parts.agents, link, shown, tmux, request.host.to_string()};
  asio::co_spawn(parts.executor, follow(std::move(f)), asio::detached);
  auto id = shown->id;
  co_return HubAttached{tmux, std::move(key), std::move(session), std::move(id)};
}

}  // namespace korvane::core::services
