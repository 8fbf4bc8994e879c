/*
 * Turns the multiplexer service's sessions into the page's plain rows and carries the page's
 * requests back to that service. Calls that only read look the service up anew through the
 * installed bridge and come back empty or false when there is none. Requests that have to wait are
 * packed into coroutines, which are handed the core and find the service when they run. Those with
 * a `done` go through held_call and give the caller a handle to keep; those without one are
 * detached, and their effect shows only through the view. The one state kept here is the flag that
 * lets a single look at the hosts run at a time.
 */
#include "desktop/workspace/sessions/sessions_backend.h"

#include <algorithm>
#include <atomic>

#include "common/log.h"
#include "core/mux/agent_service.h"
#include "core/mux/hub.h"
#include "core/session/service.h"
#include "core/session/session.h"
#include "desktop/bridge/agent_calls.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/held_call.h"
#include "core/mux/done_watch.h"

namespace korvane::desktop::workspace::sessions {
namespace {

namespace mx = core::multiplexer;
using Core = std::shared_ptr<bridge::CoreState>;

Backend backend_of(mux::MuxBackend b) {
  switch (b) {
    case mux::MuxBackend::tmux: return Backend::tmux;
    case mux::MuxBackend::herdr_tui: return Backend::herdr_tui;
    case mux::MuxBackend::herdr_core: return Backend::herdr_core;
    case mux::MuxBackend::plain: return Backend::plain;
  }
  // Reached only by a value outside the enumerators above; such a session is then treated as a
  // plain one.
  return Backend::plain;
}

Action action_of(mux::RequestAction a) {
  switch (a) {
    case mux::RequestAction::approve: return Action::approve;
    case mux::RequestAction::deny: return Action::deny;
    case mux::RequestAction::reply: return Action::reply;
    case mux::RequestAction::open: return Action::open;
  }
  // An unlisted action falls back to open, which alone does not earn a row a place in the page's
  // bar.
  return Action::open;
}

// Builds one row, or nothing for an ended session, which rows() then leaves out. The pane is
// sought in a fixed order: the chosen agent's, then the one used last here, then the active one of
// the windows. Each later source fills in only a pane that is still missing, so the order of these
// steps is the order of preference.
std::optional<Row> row_of(const mux::RemoteSession& s, bool link_down, bool unreadable,
                          const std::optional<std::string>& recent, const mx::AgentService& service) {
  if (s.state == mux::RemoteSessionState::ended) return std::nullopt;
  Row r;
  r.key = s.key;
  r.host_id = s.host_id;
  r.name = s.name;
  r.backend = backend_of(s.backend);
  r.windows = std::uint32_t(s.windows.size());
  r.notify_on_done = s.notify_on_done;
  // The agent that waits comes first; any other only when none waits.
  const mux::AgentInfo* agent = nullptr;
  // The first agent is taken, then replaced only by one with a request while the one held has
  // none. From idle, pending A, pending B the result is A; with no request at all it is the first
  // of the list.
  for (const auto& a : s.agents)
    if (!agent || (a.pending && !agent->pending)) agent = &a;
  // `agent` points into `s` and is read again further down for the waiting time, so it stays apart
  // from the copy made here.
  if (agent) {
    Agent a;
    a.pane = agent->pane;
    a.name = agent->display_name.empty() ? agent->app : agent->display_name;
    a.blocked = agent->state == mux::AgentState::blocked;
    a.error = agent->state == mux::AgentState::error;
    a.done = agent->state == mux::AgentState::done;
    // An empty last line counts as nothing said: both fields stay unset rather than hold a blank.
    if (agent->last_line && !agent->last_line->empty()) a.last_line = agent->last_line;
    // What it works on is current only while it works.
    if (agent->state == mux::AgentState::working && agent->last_line && !agent->last_line->empty())
      a.activity = agent->last_line;
    if (agent->pending) {
      Pending p;
      p.request_id = agent->pending->request_id;
      p.summary = agent->pending->summary;
      p.question = agent->pending->kind == mux::RequestKind::question;
      for (auto act : agent->pending->actions) p.actions.push_back(action_of(act));
      a.pending = std::move(p);
    }
    r.agent = std::move(a);
    r.pane = agent->pane;
  }
  // One live pane with a command other than a shell is enough. A dead pane, or one whose command
  // is unknown or empty, does not count.
  for (const auto& w : s.windows)
    for (const auto& p : w.panes)
      if (!p.dead && p.current_command && !p.current_command->empty() && !mux::is_shell_command(*p.current_command))
        r.busy = true;
  r.open_here = s.open_here;
  // The pane a tab here used last, when the session is shown here.
  if (!r.pane && recent) r.pane = recent;
  r.link_down = link_down;
  r.unreadable = unreadable;
  // The last resort for a pane: the active window's, or the sole window's even when it is not
  // marked active, and in it the active pane or the sole one. With several windows and none active
  // the row stays without a pane, and preview() then answers unsupported.
  for (const auto& w : s.windows) {
    if (r.pane) break;
    if (!w.active && s.windows.size() > 1) continue;
    for (const auto& p : w.panes)
      if (p.active || w.panes.size() == 1) r.pane = p.id;
  }
  // A session can wait without an agent: the needs_input state alone is enough, and waiting_since
  // then stays 0 because there is no agent to take a time from.
  const bool waits = (r.agent && (r.agent->blocked || r.agent->pending)) || s.state == mux::RemoteSessionState::needs_input;
  // Its request's time, else since it blocked.
  if (agent && agent->pending && agent->pending->since > 0) r.waiting_since = agent->pending->since;
  else if (agent && agent->state == mux::AgentState::blocked && agent->state_since > 0) r.waiting_since = agent->state_since;
  // A tmux session no client shows runs on unseen: detached, still on the server.
  const bool detached = s.state == mux::RemoteSessionState::detached ||
                        (s.backend == mux::MuxBackend::tmux && s.attached_clients == 0);
  // Waiting outranks detached: a tmux session with no client and a pending request is listed under
  // needs_you. It then gets no last-seen data either, as that is filled in for the detached group
  // alone.
  r.group = waits ? Group::needs_you : detached ? Group::detached : Group::running;
  if (r.group == Group::detached && s.last_seen > 0) {
    r.last_seen = s.last_seen;
    // An empty device id is ruled out first, so it cannot match an own id that is empty too. A
    // device whose name the service does not give leaves seen_on at its default, elsewhere.
    if (!s.last_seen_device.empty() && s.last_seen_device == service.device_id()) {
      r.seen_on = Row::SeenOn::this_computer;
    } else if (auto name = s.last_seen_device.empty() ? std::nullopt : service.device_name(s.last_seen_device)) {
      r.seen_on = Row::SeenOn::device;
      r.seen_device = std::move(*name);
    }
  }
  return r;
}

// Until when a session of the host is held open with no tab on it (the
// latest), as the hub keeps it for the host.
std::optional<std::int64_t> held_until(const core::multiplexer::MuxHub& hub, const std::string& host_id) {
  auto d = hub.host_hold(host_id);
  if (!d) return std::nullopt;
  // The hub's value is unsigned and the row's is signed. Capping at INT64_MAX before the cast
  // keeps a very late deadline late, where a bare cast would make it negative.
  return std::int64_t(std::min<std::uint64_t>(*d, INT64_MAX));
}

// Outcome::busy has no source in this mapping. act() turns the failed audit outcome into an error
// before it calls this, so from there only intent ends up as Outcome::failed.
Outcome outcome_of(const mx::approval::AuditResult& r) {
  using O = mx::approval::AuditOutcome;
  switch (r.outcome) {
    case O::confirmed: return Outcome::confirmed;
    case O::sent_no_effect: return Outcome::sent_no_effect;
    case O::aborted_changed: return Outcome::aborted_changed;
    case O::aborted_unverified: return Outcome::aborted_unverified;
    case O::intent:
    case O::failed: return Outcome::failed;
  }
  return Outcome::failed;
}

// Null when there is no core, no agents part in it or no service behind that, so callers test the
// result before use. The returned pointer shares ownership: a coroutine that holds it keeps the
// service alive across its co_await.
std::shared_ptr<mx::AgentService> service_of(const Core& core) {
  return core && core->agents ? core->agents->get() : nullptr;
}

class CoreSessionsBackend final : public SessionsBackend {
public:
  std::vector<Row> rows() override {
    std::vector<Row> out;
    if (!bridge::CoreBridge::installed()) return out;
    auto core = bridge::CoreBridge::global().core();
    auto service = service_of(core);
    if (!service) return out;
    for (const auto& s : service->sessions())
      if (auto r = row_of(s, service->link_down(s), service->unreadable(s), service->state().recent_pane(s.key), *service)) {
        // `core` is known to be set here, since service_of found a service through it; the hub is
        // tested on its own. The hold belongs to the host, so it is asked for by host id and not
        // by the session's key.
        if (core->hub) r->held_until = held_until(*core->hub, s.host_id);
        out.push_back(std::move(*r));
      }
    // The groups in their order, each keeping the manager's order.
    std::stable_sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.group < b.group; });
    return out;
  }

  std::vector<std::string> forwarding_refused() override {
    std::vector<std::string> out;
    if (!bridge::CoreBridge::installed()) return out;
    auto service = service_of(bridge::CoreBridge::global().core());
    if (!service) return out;
    // The hosts keep the order of the service's notices. The page compares the whole list with its
    // last one, so a mere change of order counts as a change there.
    for (const auto& n : service->host_notices())
      if (n.code == "streamlocal_refused") out.push_back(n.host_id);
    return out;
  }

  bool agent_hint() override {
    if (!bridge::CoreBridge::installed()) return false;
    auto service = service_of(bridge::CoreBridge::global().core());
    if (!service) return false;
    // Held in a local so that begin() and end() below belong to one and the same list.
    const auto notices = service->host_notices();
    return std::any_of(notices.begin(), notices.end(), [](const auto& n) { return n.code == "agent_hint"; });
  }

  void turn_off_agent_hint() override {
    if (!bridge::CoreBridge::installed()) return;
    using R = Result<void>;
    auto work = [](Core core, Cancel) -> asio::awaitable<R> {
      auto service = service_of(core);
      if (!service) co_return fail_core(ErrorCode::vault_locked);
      auto turning = service->turn_off_agent_hint();
      auto r = co_await std::move(turning);
      if (!r) log::logger("korvane_desktop::sessions")->warn("the agent hint was not turned off: {}", code_text(r.error().code));
      co_return r;
    };
    // The page hears of it through the view.
    bridge::CoreBridge::global().call(std::move(work)).detach();
  }

  void watch(std::function<void()> changed) override {
    if (!bridge::CoreBridge::installed()) return;
    // Without a core or its agents part nothing is registered and the callback is dropped. The
    // page calls this once, from its constructor, so the core has to be there before the page is
    // built.
    if (auto core = bridge::CoreBridge::global().core(); core && core->agents) core->agents->on_change(std::move(changed));
  }

  void on_open(OpenSink sink) override {
    if (!bridge::CoreBridge::installed()) return;
    if (auto core = bridge::CoreBridge::global().core(); core && core->agents) core->agents->on_open(std::move(sink));
  }

  void on_answer(AnswerSink sink) override {
    if (!bridge::CoreBridge::installed()) return;
    auto core = bridge::CoreBridge::global().core();
    if (!core || !core->agents) return;
    // Translates the service's kind of answer into the page's action: a kind other than approve
    // and deny is passed on as a reply, along with its text.
    core->agents->on_answer([sink = std::move(sink)](const std::string& host, const std::string& key,
                                                     const std::string& pane, const mx::NoticeAnswer& a) {
      using K = mx::NoticeAnswer::Kind;
      sink(host, key, pane, a.kind == K::approve ? Action::approve : a.kind == K::deny ? Action::deny : Action::reply,
           a.text, a.notice);
    });
  }

  void withdraw_notice(const std::string& notice) override {
    if (!bridge::CoreBridge::installed()) return;
    if (auto service = service_of(bridge::CoreBridge::global().core())) service->withdraw_notice(notice);
  }

  std::shared_ptr<void> preview(Row row, std::function<void(Result<std::string>)> done) override {
    using R = Result<std::string>;
    // The coroutine owns its copy of the row, so the page may replace its rows while the read is
    // under way.
    auto work = [row = std::move(row)](Core core, Cancel) -> asio::awaitable<R> {
      auto service = service_of(core);
      if (!service) co_return fail_core(ErrorCode::vault_locked);
      if (!row.pane) co_return fail_core(ErrorCode::unsupported);
      auto reading = service->recent_text(row.host_id, row.key, *row.pane, kPreviewLines);
      auto text = co_await std::move(reading);
      if (!text) {
        // A session that is gone becomes not_found, which the page shows as unavailable. Any other
        // read error becomes connection_lost, which the page shows as failed, with the
        // multiplexer's own words kept as detail.
        if (text.error().kind == mux::MuxError::Kind::session_gone) co_return fail_core(ErrorCode::not_found);
        co_return fail(CodedError::core(ErrorCode::connection_lost).with_detail("mux", text.error().display()));
      }
      co_return std::move(*text);
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  std::shared_ptr<void> act(Row row, Action action, std::string text,
                            std::function<void(Result<Outcome>)> done) override {
    using R = Result<Outcome>;
    auto work = [row = std::move(row), action, text = std::move(text)](Core core, Cancel) -> asio::awaitable<R> {
      auto service = service_of(core);
      if (!service) co_return fail_core(ErrorCode::cancelled);
      // Without an agent there is nobody to answer: that is told as an outcome, not as an error.
      if (!row.agent) co_return Outcome::aborted_changed;
      mx::approval::AuditResult r;
      if (action == Action::reply) {
        auto replying = service->reply(row.host_id, row.key, row.agent->pane, text);
        r = co_await std::move(replying);
      } else {
        // Callers pass approve, deny or reply here; whatever is neither reply nor approve goes out
        // as deny.
        const auto d = action == Action::approve ? mx::Decision::approve : mx::Decision::deny;
        auto deciding = service->decide(row.host_id, row.key, row.agent->pane, d);
        r = co_await std::move(deciding);
      }
      // A failed answer leaves as an error so that its detail goes along; the page words errors
      // and outcomes by different paths.
      if (r.outcome == mx::approval::AuditOutcome::failed)
        co_return fail(CodedError::core(ErrorCode::connection_lost).with_detail("mux", r.detail));
      co_return outcome_of(r);
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  std::shared_ptr<void> notify_when_done(Row row, bool on, std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    // The service finds the session by its key alone, so nothing else of the row is carried along.
    auto work = [key = std::move(row.key), on](Core core, Cancel) -> asio::awaitable<R> {
      auto service = service_of(core);
      if (!service) co_return fail_core(ErrorCode::vault_locked);
      auto asking = service->notify_when_done(key, on);
      co_return co_await std::move(asking);
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  std::shared_ptr<void> close_session(Row row, std::function<void(Result<void>)> done) override {
    using R = Result<void>;
    // The lock is tested when the coroutine runs, not when the page asked: a vault locked between
    // the two still stops the request.
    auto work = [key = std::move(row.key)](Core core, Cancel) -> asio::awaitable<R> {
      // Nothing goes to a server while the vault is locked.
      if (core && core->hub && core->hub->suppressed()) co_return fail_core(ErrorCode::vault_locked);
      auto service = service_of(core);
      if (!service) co_return fail_core(ErrorCode::vault_locked);
      auto closing = service->close_session(key);
      auto closed = co_await std::move(closing);
      if (!closed) co_return fail(CodedError::from_mux(closed.error()));
      co_return R{};
    };
    return bridge::held_call<R>(std::move(work), std::move(done));
  }

  void refresh_hosts() override {
    if (!bridge::CoreBridge::installed()) return;
    // One look at a time: showing the page again meanwhile adds none.
    if (refreshing_->exchange(true)) return;
    using R = Result<void>;
    // Free again once the look is over, or never started.
    std::shared_ptr<void> over(nullptr, [busy = refreshing_](void*) { busy->store(false); });
    // A shared_ptr runs its deleter even for a null pointer, so `over` is a pure guard: the flag
    // is cleared when its last copy goes. That covers a finished loop, an early co_return and a
    // closure destroyed without having run.
    auto work = [over](Core core, Cancel) -> asio::awaitable<R> {
      // This copy lives in the coroutine's own frame and keeps the flag set until the coroutine
      // ends, even if the closure goes earlier.
      auto held = over;
      // Nothing goes to a server while the vault is locked.
      if (core && core->hub && core->hub->suppressed()) co_return fail_core(ErrorCode::vault_locked);
      auto service = service_of(core);
      if (!service) co_return fail_core(ErrorCode::vault_locked);
      // The hosts are looked at one after another. A host that fails is logged and the loop goes
      // on, so the call succeeds even when no host could be read.
      for (const auto& host : service->connected_hosts()) {
        auto looking = service->refresh_host(host);
        auto found = co_await std::move(looking);
        if (!found)
          log::logger("korvane_desktop::sessions")->info("a host's multiplexers were not looked at again: {}", found.error().display());
      }
      co_return R{};
    };
    bridge::CoreBridge::global().call(std::move(work)).detach();
  }

  // There is no `done` to tell, so a failure goes to the log alone. The name is moved into the
  // closure because the call outlives this function.
  void host_connected(RecordId host, std::string name, RecordId session) override {
    if (!bridge::CoreBridge::installed()) return;
    using R = Result<void>;
    auto work = [host, name = std::move(name), session](Core core, Cancel) -> asio::awaitable<R> {
      auto r = co_await bridge::agents_host_connected(std::move(core), host, name, session);
      if (!r) log::logger("korvane_desktop::sessions")->warn("the multiplexers of a host were not looked at: {}", code_text(r.error().code));
      co_return r;
    };
    // Runs to its end; the page hears of it through the view.
    bridge::CoreBridge::global().call(std::move(work)).detach();
  }

private:
  // Shared with the guard in refresh_hosts, so a look that outlives this backend can still clear
  // it. It is atomic because the look may end on another thread than the one that began it.
  std::shared_ptr<std::atomic<bool>> refreshing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

// The page builds a text key from these names and also passes them to tell_frame, so a changed
// name changes both. They are literals, which keeps the returned view valid for good.
std::string_view outcome_name(Outcome o) {
  switch (o) {
    case Outcome::confirmed: return "confirmed";
    case Outcome::sent_no_effect: return "sent_no_effect";
    case Outcome::aborted_changed: return "aborted_changed";
    case Outcome::aborted_unverified: return "aborted_unverified";
    case Outcome::busy: return "busy";
    case Outcome::failed: return "failed";
  }
  return "failed";
}

std::unique_ptr<SessionsBackend> core_sessions_backend() { return std::make_unique<CoreSessionsBackend>(); }

}  // namespace korvane::desktop::workspace::sessions
