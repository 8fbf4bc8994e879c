/*
 * Keeps the manager's picture of each host in step with its connection: connecting loads the
 * device-local state, enters the host in state_, runs or skips discovery and hands the result to
 * links_, and closing undoes this. Changes in state_ come back through the callback set in
 * start(), which stores host notices, shows finished work and calls the change sinks. m_ guards
 * the stop flag, the connections, the sinks and the notices; it is mostly released before calling
 * on into state_ or links_, because that callback takes it too. Callbacks handed to other objects
 * hold weak pointers, so none keeps the service alive.
 */
#include "core/mux/agent_service.h"

#include <algorithm>
#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>

#include "common/async/hop.h"
#include "common/async/oneshot.h"
#include "common/async/timeout.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include "common/log.h"
#include "common/record_id.h"
#include "common/secret.h"
#include "common/text.h"
#include "mux/keys.h"
#include "mux/text.h"
#include "core/mux/control_mode.h"
#include "core/mux/discover.h"
#include "core/mux/local_store.h"
#include "core/mux/tmux_approvals.h"
#include "core/mux/tmux_pane.h"
#include "mux/tmux/encode.h"
#include "ssh/connection/connection.h"

namespace korvane::core::multiplexer {
namespace {

std::int64_t wall_ms() { return AgentService::wall_ms(); }

// An unreadable audit is set aside and recording starts afresh; one that
// cannot be read at all is left as it is and the answers are kept in memory.
asio::awaitable<void> load_audit(std::shared_ptr<AgentService> self) {
  // self is a by-value parameter, so the service and its audit stay alive until the read ends,
  // even if the caller has dropped its own pointer.
  auto loading = self->audit().load(wall_ms());
  if (!co_await std::move(loading))
    log::logger("korvane_mux::manager")->warn("the approval audit could not be read; answers are not saved yet");
}

}  // namespace

std::int64_t AgentService::wall_ms() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before the epoch gives a negative count: -5 is returned as 0.
  return ms < 0 ? 0 : ms;
}

// Members are built in the order the header declares them: options_ comes before audit_, so the
// audit can take its file from options_. The parameter has been moved from by then and must not be
// read.
AgentService::AgentService(asio::any_io_executor ex, AgentServiceOptions options)
    : ex_(std::move(ex)),
      options_(std::move(options)),
      state_(wall_ms, [] { return RecordId::make().to_string(); }),
      audit_(options_.audit_file) {}

// stop() has no effect the second time, so an explicit stop before this is fine. The weak pointers
// no longer lock at this point, so callbacks that the closing sets off return at once.
AgentService::~AgentService() { stop(); }

std::shared_ptr<AgentService> AgentService::start(asio::any_io_executor ex, AgentServiceOptions options) {
  // The constructor is private, which rules out make_shared. The wiring waits until the shared
  // pointer exists, since a weak pointer taken inside the constructor would be empty.
  std::shared_ptr<AgentService> self(new AgentService(ex, std::move(options)));
  // Read at once, so a file an older version left in the clear is sealed now.
  asio::co_spawn(ex, load_audit(self), asio::detached);
  HerdrLinks::Options o;
  o.device_id = self->options_.device_id;
  o.now_ms = wall_ms;
  o.transport = self->options_.transport;
  o.records = self->options_.session_records;
  // Made before the notifications, which are given these links further down.
  self->links_ = HerdrLinks::create(self->state_, self->audit_, ex, std::move(o));
  std::weak_ptr<AgentService> weak = self;
  // A plain notice is shown and goes no further. Other events, host notices among them, fall
  // through to settle() and the change sinks.
  self->state_.watch([weak](const ViewEvent& e) {
    auto s = weak.lock();
    if (!s) return;
    if (auto* h = std::get_if<HostNotice>(&e)) {
      std::lock_guard l(s->m_);
      // Host and code together identify a notice: the old one is removed first, so a repeat leaves
      // a single entry, and an event with `set` false only removes.
      std::erase_if(s->host_notices_, [&](const HostNotice& o) { return o.host_id == h->host_id && o.code == h->code; });
      if (h->set) s->host_notices_.push_back(*h);
    }
    if (auto* n = std::get_if<PlainNotice>(&e)) {
      // The lock is kept while the notice is told. stop() needs the same lock to set stopped_
      // before it detaches the notifications, so nothing is told after that.
      std::lock_guard l(s->m_);
      if (s->stopped_) return;
      if (s->notices_) s->notices_->tell(s->named(*n));
      // A told finish used its wish up: "mux.json" follows.
      if (n->id.starts_with("done:") && s->options_.local_file.save) {
        // The lambda captures nothing on purpose: its closure is gone when this block ends, while
        // the coroutine may still be running. Parameters are copied into the coroutine's frame,
        // captures are not, so the service has to come in as an argument.
        auto save = [](std::shared_ptr<AgentService> s) -> asio::awaitable<void> {
          (void)co_await save_local_state(s->state_, s->options_.local_file);
        };
        asio::co_spawn(s->ex_, save(s), asio::detached);
      }
      return;
    }
    std::vector<std::function<void()>> sinks;
    std::shared_ptr<AgentNotifications> notices;
    {
      std::lock_guard l(s->m_);
      // Copied so the sinks run without the lock. A sink may well call host_notices(), which takes
      // m_, and a std::mutex cannot be taken twice by one thread.
      sinks = s->change_sinks_;
      if (!s->stopped_) notices = s->notices_;
    }
    if (notices) notices->settle(e);
    for (auto& f : sinks) f();
  });
  // Without a notifier notices_ stays null, which is why the other methods test it before use.
  if (self->options_.notifier) {
    auto open = [weak](const std::string& host, const std::string& key, const std::string& pane) {
      auto s = weak.lock();
      if (!s) return;
      AgentNotifications::OpenSink sink;
      {
        std::lock_guard l(s->m_);
        // Looked up when the notification is used, not when this callback is made, so on_open()
        // may set or replace the sink long after start().
        sink = s->open_sink_;
      }
      if (sink) sink(host, key, pane);
    };
    self->notices_ = AgentNotifications::create(self->links_, ex, self->options_.labels, std::move(open));
    self->notices_->attach(self->options_.notifier);
    // herdr's requests are told by its links once classified; a plain
    // shell's and a tmux pane's when the manager first sees its agent blocked.
    self->state_.on_notice([weak](const AgentNotice& n) {
      auto s = weak.lock();
      if (!s || !(n.key.starts_with("plain:") || n.key.starts_with("tmux:"))) return;
      std::lock_guard l(s->m_);
      // Held while shown: the notifier is not taken down under it. Once a
      // hub tells them, its notice is the one shown.
      if (!s->stopped_ && !s->hub_tells_) s->notices_->show(n.host_id, n.key, n.agent);
    });
  }
  return self;
}

PlainNotice AgentService::named(PlainNotice n) const {
  if (options_.host_name)
    if (auto now = options_.host_name(n.host_id)) n.host_name = std::move(*now);
  return n;
}

void AgentService::tell_through(const std::shared_ptr<MuxHub>& hub, std::string language) {
  if (!hub) return;
  std::weak_ptr<AgentService> weak = shared_from_this();
  hub->set_language(std::move(language));
  // Asked by id at each use: the host book's name first, then the name in the manager's entry, and
  // an empty string for a host neither knows.
  hub->set_host_names([weak](const std::string& id) {
    auto s = weak.lock();
    if (!s) return std::string();
    if (s->options_.host_name)
      if (auto now = s->options_.host_name(id)) return std::move(*now);
    auto e = s->state_.host(id);
    return e ? e->name : std::string();
  });
  hub->set_sinks(
      [weak](const HubNotice& n) {
        auto s = weak.lock();
        if (!s) return;
        std::lock_guard l(s->m_);
        if (!s->stopped_ && s->notices_) s->notices_->present(n);
      },
      nullptr);
  {
    std::lock_guard l(m_);
    // From here the notice callback made in start() shows nothing itself. The hub's sinks are set
    // before this, so what the hub hands back already has its way to the screen.
    hub_tells_ = true;
  }
  // herdr's requests pass the hub too: it holds back the pane in front.
  if (notices_)
    notices_->route_requests([weak, hub = std::weak_ptr<MuxHub>(hub)](const std::string& host, const std::string& key,
                                                                     const mux::AgentInfo& agent) {
      // Hub and service are both held weakly, so neither keeps the other alive. False means that
      // one of them is gone and the request was not passed on; true means the hub was given it,
      // whatever it decided.
      auto s = weak.lock();
      auto h = hub.lock();
      if (!s || !h) return false;
      (void)h->tell_agent(s->state_, host, key, agent);
      return true;
    });
  // The tabs' bindings and their panes used last: the sessions shown here.
  hub->set_forwarding([weak](const std::string& tab_session, const std::optional<PaneBinding>& b) {
    auto s = weak.lock();
    if (!s) return;
    // A tab without a binding is passed on as nullopt, not left out, so the state hears of the
    // binding's end as well.
    s->state_.note_shown(tab_session, b ? std::optional(std::pair{b->link_key, b->pane}) : std::nullopt);
  });
  hub->set_recent_pane_sink([weak](const std::string& tab_session, std::optional<std::string> pane) {
    if (auto s = weak.lock()) s->state_.note_recent_pane(tab_session, std::move(pane));
  });
  // Comes last, when everything the hub calls back into has been set.
  MuxHub::follow(hub, state_);
}

void AgentService::stop() {
  std::map<std::string, std::weak_ptr<ssh::connection::Connection>> hosts;
  {
    std::lock_guard l(m_);
    if (stopped_) return;
    stopped_ = true;
    // Taken out in one step under the lock: connection() finds no host from now on, and the loops
    // below work on a map no other thread can change.
    hosts.swap(connections_);
    change_sinks_.clear();
    open_sink_ = nullptr;
  }
  // Done without the lock, since an event raised here reaches the callback from start(), which
  // locks m_. links_ is tested below because the destructor also comes here when start() failed
  // before making them.
  for (const auto& [host, conn] : hosts) state_.disconnect_host(host);
  if (links_)
    for (const auto& [host, conn] : hosts) links_->connect_host(host, nullptr, {}, false);
  // No answer reaches the notifications after this; the notifier itself is the program's.
  if (notices_) notices_->detach();
}

// Sinks add up and stay until stop(); one given after that is dropped.
void AgentService::on_change(std::function<void()> sink) {
  std::lock_guard l(m_);
  if (!stopped_) change_sinks_.push_back(std::move(sink));
}

// There is one open sink: a later call replaces the earlier one.
void AgentService::on_open(AgentNotifications::OpenSink sink) {
  std::lock_guard l(m_);
  if (!stopped_) open_sink_ = std::move(sink);
}

// With no notifier there is nothing to answer, and the sink is dropped.
void AgentService::on_answer(AgentNotifications::AnswerSink sink) {
  if (notices_) notices_->on_answer(std::move(sink));
}

void AgentService::withdraw_notice(const std::string& key) {
  std::lock_guard l(m_);
  if (!stopped_ && notices_) notices_->withdraw(key);
}

// The lock covers only the check of stopped_. It must be free again before open_plain(), whose
// events may come back to the callback that takes it; track_plain() does the same.
void AgentService::plain_opened(PlainShell shell) {
  {
    std::lock_guard l(m_);
    if (stopped_) return;
  }
  state_.open_plain(std::move(shell));
}

void AgentService::plain_closed(const std::string& id) { state_.close_plain(id); }

void AgentService::track_plain(const PlainEvent& e) {
  {
    std::lock_guard l(m_);
    if (stopped_) return;
  }
  state_.track_plain(e);
}

std::vector<mux::RemoteSession> AgentService::sessions() { return state_.tracked_sessions(); }

asio::awaitable<Result<void>> AgentService::turn_off_agent_hint() {
  // The change is made on top of the loaded state, so a load that fails ends the call before
  // anything is altered or saved.
  auto loading = ensure_local_loaded(state_, options_.local_file, state_.now());
  CO_CHECK(co_await std::move(loading));
  (void)state_.update_local([](mux::LocalState& local) {
    local.agent_hint_off = true;
    return true;
  });
  auto saving = save_local_state(state_, options_.local_file);
  // The result is held back until the end: the hints go and the sinks are told even when saving
  // failed, and the caller still learns of the failure.
  auto saved = co_await std::move(saving);
  std::vector<std::function<void()>> sinks;
  {
    std::lock_guard l(m_);
    std::erase_if(host_notices_, [](const HostNotice& n) { return n.code == "agent_hint"; });
    sinks = change_sinks_;
  }
  for (auto& f : sinks) f();
  co_return saved;
}

std::vector<HostNotice> AgentService::host_notices() {
  std::lock_guard l(m_);
  return host_notices_;
}

bool AgentService::link_down(const mux::RemoteSession& s) {
  if (s.backend != mux::MuxBackend::herdr_tui && s.backend != mux::MuxBackend::herdr_core) return false;
  const auto socket = mux::herdr::SessionKey::socket(s.key);
  if (!socket) return false;
  // Has to match the code of the stored notice to the letter: the constant, an "@", then the
  // socket. The socket in it keeps two herdr servers on one host apart.
  const auto code = std::string(HerdrLinks::kLinkDown) + "@" + std::string(*socket);
  std::lock_guard l(m_);
  return std::any_of(host_notices_.begin(), host_notices_.end(),
                     [&](const HostNotice& n) { return n.host_id == s.host_id && n.code == code; });
}

bool AgentService::unreadable(const mux::RemoteSession& s) {
  if (s.backend != mux::MuxBackend::herdr_tui && s.backend != mux::MuxBackend::herdr_core) return false;
  std::vector<std::string> codes;
  // One code for each agent's pane, whether or not that agent is waiting. A session without agents
  // has no codes and so is not unreadable.
  for (const auto& a : s.agents) codes.push_back(HerdrLinks::unreadable_code(s.key, a.pane));
  std::lock_guard l(m_);
  return std::any_of(host_notices_.begin(), host_notices_.end(), [&](const HostNotice& n) {
    return n.host_id == s.host_id && std::find(codes.begin(), codes.end(), n.code) != codes.end();
  });
}

asio::awaitable<mux::MuxResult<void>> AgentService::host_connected(
    std::string host_id, std::string host_name, std::shared_ptr<ssh::connection::Connection> connection) {
  if (!connection) co_return mux::mux_fail(mux::MuxError::Kind::transport, "no connection");
  {
    std::lock_guard l(m_);
    if (stopped_) co_return mux::MuxResult<void>{};
    // The map holds weak pointers, so the manager does not keep a connection open. A second
    // connect of the same host replaces the entry.
    connections_[host_id] = connection;
  }
  // The device-local state first: a discovery cached there shows the host at once.
  auto loading = ensure_local_loaded(state_, options_.local_file, state_.now());
  (void)co_await std::move(loading);
  // A failed load of the local state does not stop the connect; the host is entered all the same.
  state_.connect_host(host_id, host_name);
  const auto mode = co_await discovery_mode();
  if (mode != DiscoveryMode::always) {
    // The reuse flag is the manager's own: an earlier result for the host,
    // from this run or "mux.json", which connect_host put in its entry.
    auto entry = state_.host(host_id);
    const bool earlier = entry && entry->discovery;
    // `reuse` without an earlier result falls through to a real discovery. `never` without one
    // still connects the links, with an empty herdr path. `earlier` also vouches for `entry`,
    // which is only dereferenced when it is true.
    if (mode == DiscoveryMode::never || earlier) {
      std::string herdr = earlier && entry->discovery->herdr_tui ? entry->discovery->herdr_tui->path : std::string();
      // An await may resume on another thread, so the links are always given a live connection
      // from that connection's own executor; the other two places in this class do the same.
      co_await async::hop_to(connection->executor());
      if (earlier) state_.publish_view();
      {
        std::lock_guard l(m_);
        // stop() may have run during the awaits above. It closes the links once, so one opened
        // after it would be left open.
        if (stopped_) co_return mux::MuxResult<void>{};
      }
      links_->connect_host(host_id, connection, std::move(herdr), true);
      co_return mux::MuxResult<void>{};
    }
  }
  // One look and up to three more, 2 s apart, so at most 6 s of waiting on top of the looks. The
  // repeats need a partial result with tmux on the host; an error or a host without tmux ends
  // them, and the last result counts.
  auto found = co_await discovered(host_id, connection);
  // A listing that failed (a slow host) is tried again a few times before the record stays partial.
  for (int again = 0; found && found->partial && found->tmux && again < 3; ++again) {
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::seconds(2));
    co_await wait.async_wait(asio::use_awaitable);
    found = co_await discovered(host_id, connection);
  }
  co_await async::hop_to(connection->executor());
  if (!found) {
    log::logger("korvane_mux::manager")->info("discovery of a host failed: {}", found.error().display());
    // The host stays in connections_ and state_, so a later refresh_host() can still look over
    // this connection.
    co_return std::unexpected(found.error());
  }
  std::string herdr = found->herdr_tui ? found->herdr_tui->path : std::string();
  {
    std::lock_guard l(m_);
    if (stopped_) co_return mux::MuxResult<void>{};
  }
  links_->connect_host(host_id, connection, std::move(herdr), true);
  auto reading = read_tmux_requests(host_id, connection);
  co_await std::move(reading);
  // A wish "mux.json" kept from before is watched on this connection.
  if (state_.done_awaited(host_id)) watch_done(host_id);
  co_return mux::MuxResult<void>{};
}

asio::awaitable<mux::MuxResult<mux::MuxDiscovery>> AgentService::discovered(
    std::string host_id, std::shared_ptr<ssh::connection::Connection> connection, bool force) {
  using R = mux::MuxResult<mux::MuxDiscovery>;
  // A command on a fresh connection sometimes gets no answer and does not end
  // with its time limit: the discovery runs on the connection's strand on its
  // own (it ends with the connection at the latest) and is asked once more
  // when it has not answered in 20 s.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each attempt has its own channel: a late answer to the first goes to a receiver nobody waits
    // on any more and is not mistaken for the second's.
    auto [tx, rx] = async::make_oneshot<R>();
    // Captures nothing, for the reason given at the save in start(): the coroutine can outlive the
    // closure, above all after a timeout.
    auto run = [](std::shared_ptr<AgentService> self, std::shared_ptr<ssh::connection::Connection> c, std::string host,
                  bool force, async::OneShotSender<R> tx) -> asio::awaitable<void> {
      auto found = co_await discover(self->state_, self->options_.local_file, *c, host, self->options_.device_id, force,
                                     self->options_.session_records);
      tx.send(std::move(found));
    };
    asio::co_spawn(connection->executor(), run(shared_from_this(), connection, host_id, force, std::move(tx)),
                   asio::detached);
    auto waited = rx.wait();
    auto got = co_await async::with_timeout(std::move(waited), std::chrono::seconds(20));
    // The outer layer says the wait ended in time, the inner one that something was sent. A
    // discovery that answered with an error is returned as it is; only silence is asked again, so
    // the caller waits up to about 40 s before `timed_out`.
    if (got && *got) co_return std::move(**got);
    log::logger("korvane_mux::manager")->warn("the discovery of a host did not answer");
  }
  co_return mux::mux_fail(mux::MuxError::Kind::timed_out, "discovery");
}

asio::awaitable<mux::MuxResult<mux::MuxDiscovery>> AgentService::refresh_host(
    std::string host_id, std::shared_ptr<ssh::connection::Connection> via, bool force) {
  // The held connection goes before `via`, which serves only a host the manager has no live
  // connection for.
  auto c = connection(host_id);
  if (!c) c = std::move(via);
  if (!c) co_return mux::mux_fail(mux::MuxError::Kind::transport, "not connected");
  auto found = co_await discovered(host_id, c, force);
  // The herdr links follow the sockets a whole look found, on the connection
  // the manager holds: a herdr gone from the server takes its link along.
  if (found && !found->unsupported && !found->partial && c == connection(host_id)) {
    // connection() was asked again in the condition because the host may have closed or
    // reconnected during the look. A look over `via` or a replaced connection leaves the links
    // alone, and so does a partial one, which could miss a socket still in use.
    co_await async::hop_to(c->executor());
    bool stopped = false;
    {
      std::lock_guard l(m_);
      stopped = stopped_;
    }
    if (!stopped) links_->connect_host(host_id, c, found->herdr_tui ? found->herdr_tui->path : std::string(), true);
  }
  // The listing found the panes' programs afresh: their dialogs are read again.
  if (found && force) {
    auto reading = read_tmux_requests(host_id, c);
    co_await std::move(reading);
  }
  co_return found;
}

std::vector<std::string> AgentService::connected_hosts() {
  std::vector<std::string> out;
  std::lock_guard l(m_);
  // An entry can outlast its connection until host_closed() or stop() removes it, so expired ones
  // are passed over here.
  for (const auto& [host, c] : connections_)
    if (!c.expired()) out.push_back(host);
  return out;
}

void AgentService::host_closed(const std::string& host_id) {
  {
    std::lock_guard l(m_);
    // An unknown or already closed host ends here, so a repeated close does not reach the state
    // and the links again.
    if (stopped_ || !connections_.erase(host_id)) return;
    // What held about the host held for its connection.
    std::erase_if(host_notices_, [&](const HostNotice& n) { return n.host_id == host_id; });
  }
  state_.disconnect_host(host_id);
  // A null connection is how the links are told that the host has gone, as in stop().
  links_->connect_host(host_id, nullptr, {}, false);
}

// Null both for a host that is not in the map and for one whose connection has ended; callers need
// not tell these apart.
std::shared_ptr<ssh::connection::Connection> AgentService::connection(const std::string& host_id) {
  std::lock_guard l(m_);
  auto it = connections_.find(host_id);
  return it == connections_.end() ? nullptr : it->second.lock();
}

std::shared_ptr<mux::RemoteTransport> AgentService::transport_over(
    std::shared_ptr<ssh::connection::Connection> connection) const {
  return connection && options_.transport ? options_.transport(std::move(connection)) : nullptr;
}

std::optional<mux::RemoteSession> AgentService::session(const std::string& host_id, const std::string& key) {
  auto e = state_.host(host_id);
  if (!e) return std::nullopt;
  auto it = e->sessions.find(key);
  if (it == e->sessions.end()) return std::nullopt;
  // Handed out as a copy: it does not follow later changes of the view.
  return it->second;
}

std::vector<mux::OwnClient> AgentService::own_clients(const std::string& host_id) {
  auto local = state_.host_local(host_id);
  return local ? local->own_clients : std::vector<mux::OwnClient>{};
}

std::optional<std::string> AgentService::session_prefix(const std::string& host_id, const mux::RemoteSession& s) {
  // An empty scope is passed as no scope at all, not as an empty socket path.
  const auto path = tmux_prefix(host_id);
  return mux::tmux::encode::tmux_invocation(path, s.scope.empty() ? std::nullopt
                                                                  : std::optional<std::string_view>(s.scope));
}

asio::awaitable<Result<void>> AgentService::attached(std::string host_id, std::string key,
                                                     std::optional<mux::OwnClient> client) {
  co_return co_await mark_attached(state_, options_.local_file, options_.session_records, std::move(host_id),
                                   std::move(key), std::move(client));
}

std::optional<std::string> AgentService::last_attached_key(const std::string& host_id) {
  auto local = state_.host_local(host_id);
  return local ? local->last_attached_key : std::nullopt;
}

asio::awaitable<bool> AgentService::control_mode_allowed(std::string host_id) {
  ControlModeInputs in;
  if (options_.control_mode) {
    auto asking = options_.control_mode();
    in.switched_off = !co_await std::move(asking);
  }
  // The server's version when it answered, else the program's.
  std::optional<std::string> version;
  // A running tmux server keeps its old version after the program on disk is upgraded, so the
  // server's comes first. The version noted from a listing serves only when discovery gave
  // neither.
  if (auto e = state_.host(host_id)) {
    if (e->discovery && e->discovery->tmux)
      version = e->discovery->tmux->server_version ? e->discovery->tmux->server_version
                                                   : e->discovery->tmux->client_version;
    if (!version) version = e->listed_tmux_version;
  }
  if (version) in.version = *version;
  // The qualifier is needed: inside the class the plain name finds this member, which hides the
  // free function that takes the inputs.
  co_return multiplexer::control_mode_allowed(in);
}

void AgentService::note_tmux_version(const std::string& host_id, std::string version) {
  state_.update_host(host_id, [&](HostEntry& e) { e.listed_tmux_version = std::move(version); });
}

asio::awaitable<DiscoveryMode> AgentService::discovery_mode() {
  if (!options_.discovery_mode) co_return DiscoveryMode::always;
  co_return co_await options_.discovery_mode();
}

std::string AgentService::tmux_prefix(const std::string& host_id) {
  auto e = state_.host(host_id);
  if (e && e->tmux_path) return *e->tmux_path;
  if (e && e->discovery && e->discovery->tmux) return e->discovery->tmux->path;
  // With no known path the bare name is left for the host's own PATH to find.
  return "tmux";
}

asio::awaitable<Result<void>> AgentService::notify_when_done(std::string key, bool on) {
  std::optional<std::string> host;
  if (!plain_id(key)) {
    for (const auto& s : state_.tracked_sessions())
      if (s.key == key && s.backend != mux::MuxBackend::plain) host = s.host_id;
    // Only a session the manager shows: a key of nothing would stay in "mux.json" for good.
    if (!host) co_return fail_core(ErrorCode::not_found);
  }
  // A wish has to outlast the run, so it is refused when the local file cannot be both read and
  // written.
  if (!options_.local_file.load || !options_.local_file.save) co_return fail_core(ErrorCode::unsupported);
  auto loading = ensure_local_loaded(state_, options_.local_file, wall_ms());
  auto loaded = co_await std::move(loading);
  CO_CHECK(loaded);
  // True only when the set really changed: asking twice for the same key gives false the second
  // time, and the call ends well without publishing or saving.
  const bool changed = state_.update_local([&](mux::LocalState& l) {
    return on ? l.notify_on_done.insert(key).second : l.notify_on_done.erase(key) > 0;
  });
  if (!changed) co_return Result<void>{};
  state_.publish_view();
  auto saving = save_local_state(state_, options_.local_file);
  auto saved = co_await std::move(saving);
  // Started even when saving failed, as the wish holds in memory for this run. `host` is empty for
  // a plain shell, which needs no repeated look.
  if (on && host) watch_done(*host);
  co_return saved;
}

void AgentService::watch_done(const std::string& host_id) {
  {
    std::lock_guard l(m_);
    // The order matters: the insert comes last, so a host that is not connected is not marked as
    // watched. A host already in the set has its loop running, and a second wish joins that one.
    if (stopped_ || !connections_.contains(host_id) || !done_watched_.insert(host_id).second) return;
  }
  // tmux tells nobody of a pane's program ending: the host's listings are
  // taken again while one of its tmux sessions waits to be told done.
  auto run = [](std::weak_ptr<AgentService> weak, std::string host) -> asio::awaitable<void> {
    for (;;) {
      asio::steady_timer t(co_await asio::this_coro::executor, kDoneLookEvery);
      co_await t.async_wait(asio::use_awaitable);
      // The service is held only during a look. While the timer runs it may be destroyed, and the
      // loop then ends here.
      auto self = weak.lock();
      if (!self) co_return;
      {
        std::lock_guard l(self->m_);
        // Decided under the lock that a new wish checks: none is left unwatched.
        if (self->stopped_ || !self->connections_.contains(host) || !self->state_.done_awaited(host)) {
          // Removed so that a later wish or a reconnect can start a new loop for the host.
          self->done_watched_.erase(host);
          co_return;
        }
      }
      // `force` keeps its default of true; otherwise a complete look from moments ago could be
      // given back and a finished program missed. A failed look is only logged, and the next turn
      // tries again.
      auto looking = self->refresh_host(host);
      auto looked = co_await std::move(looking);
      if (!looked) log::logger("korvane_mux::manager")->info("a host's sessions were not looked at again: {}",
                                                            looked.error().display());
    }
  };
  asio::co_spawn(ex_, run(weak_from_this(), host_id), asio::detached);
}

}  // namespace korvane::core::multiplexer
