/*
 * Keeps one link per host and herdr socket and turns what herdr tells into the sessions, agents
 * and pending requests of ManagerState. connect_host makes and closes the links; a running link
 * reports back through snapshots, pane events and state changes, and blocked agents then have
 * their pane read and classified. Where forwarding is refused, herdr's command line does the same
 * reads over the host's transport. The mutex m_ guards the link, host and sink tables and the
 * marks of notices already sent; it is released before awaiting, sending an event or calling a
 * sink.
 */
#include "core/mux/herdr_links.h"

#include "ssh/connection/connection.h"

#include "core/mux/session_records.h"
#include "core/mux/targets.h"
#include "core/mux/tmux_pane.h"

#include <algorithm>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/async/cancel_wait.h"
#include "common/async/timeout.h"
#include "common/log.h"
#include "common/record_id.h"
#include "common/text.h"
#include "mux/herdr/cli.h"
#include "mux/herdr/transport_opener.h"
#include "mux/keys.h"
#include "mux/text.h"
#include "mux/transport.h"

namespace korvane::core::multiplexer {
namespace {

using mux::AgentState;
using mux::MuxError;
using mux::herdr::link::CallResult;
using mux::herdr::link::Json;
using mux::herdr::link::NotConnected;
namespace protocol = mux::herdr::protocol;
using Kind = MuxError::Kind;

// Each row cleaned on its own: the rows stay rows, their controls go.
std::string clean_rows(std::string_view text) {
  // Made valid UTF-8 first, since the rows below are views into this copy and must not outlive it.
  const std::string valid = text::to_valid_utf8(text);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto nl = valid.find('\n', pos);
    // The last row may be empty, which keeps a final line break: "a\nb\n" is read as the rows "a",
    // "b" and "", and comes out as "a\nb\n" again.
    const auto row = std::string_view(valid).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    out += mux::clean_text(row, 4096);
    if (nl == std::string::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

// Both parts are needed: a host may have several herdr sockets beside its tmux sessions, and a
// link may change only the sessions of its own socket.
bool herdr_of_socket(const RemoteSession& s, std::string_view socket) {
  return s.backend == mux::MuxBackend::herdr_tui && s.scope == socket;
}

// The pointer leads into the entry's own agent list, so it holds only while that entry lives and
// its agents are not replaced.
mux::AgentInfo* agent_in(HostEntry& e, const std::string& key, const std::string& pane) {
  auto it = e.sessions.find(key);
  if (it == e.sessions.end()) return nullptr;
  for (auto& a : it->second.agents)
    if (a.pane == pane) return &a;
  return nullptr;
}

// Finds a pane through the agents, not the window list: a pane without an agent gives no key, and
// refresh_pane then leaves it alone.
std::optional<std::string> key_of_pane(const HostEntry& e, std::string_view socket, const std::string& pane) {
  for (const auto& [key, s] : e.sessions) {
    if (!herdr_of_socket(s, socket)) continue;
    for (const auto& a : s.agents)
      if (a.pane == pane) return key;
  }
  return std::nullopt;
}

}  // namespace

// Folds the three outcomes of a call into a result. What is neither an answer nor a MuxError
// becomes a transport error, so a caller that treats NotConnected differently must test for it
// before calling this.
mux::MuxResult<Json> HerdrLinks::answer_of(CallResult r) {
  if (auto* j = std::get_if<Json>(&r)) return std::move(*j);
  if (auto* e = std::get_if<MuxError>(&r)) return std::unexpected(std::move(*e));
  return mux::mux_fail(Kind::transport, "link closed");
}

// The object has to be owned by a shared_ptr: connect_host hands out weak_from_this, and the
// detached tasks keep it alive through shared_from_this.
std::shared_ptr<HerdrLinks> HerdrLinks::create(ManagerState& state, approval::AuditLog& audit,
                                               asio::any_io_executor ex, Options options) {
  return std::shared_ptr<HerdrLinks>(new HerdrLinks(state, audit, std::move(ex), std::move(options)));
}

void HerdrLinks::on_notice(std::function<void(const HerdrNotice&)> sink) {
  std::lock_guard l(m_);
  sinks_.push_back(std::move(sink));
}

void HerdrLinks::on_request(RequestSink sink) {
  std::lock_guard l(m_);
  request_sinks_.push_back(std::move(sink));
}

void HerdrLinks::notice(const HerdrNotice& n) {
  state_.send_event(HostNotice{n.host_id, n.code, true});
  std::vector<std::function<void(const HerdrNotice&)>> sinks;
  {
    // The sinks are copied under the lock and called without it, so a sink may look up a link or
    // register another sink without waiting on a lock its own thread holds.
    std::lock_guard l(m_);
    sinks = sinks_;
  }
  for (auto& s : sinks) s(n);
}

std::shared_ptr<HerdrLinks::Link> HerdrLinks::link(const std::string& host_id, const std::string& socket) {
  std::lock_guard l(m_);
  auto it = links_.find({host_id, socket});
  return it == links_.end() ? nullptr : it->second;
}

// Brings the host's links in line with its connection and reported sockets. Calling it again with
// nothing changed keeps the running links and only stores the binary anew. When the host is not
// wanted its links and tables go; a null connection for a wanted host changes nothing.
void HerdrLinks::connect_host(const std::string& host_id, std::shared_ptr<ssh::connection::Connection> connection,
                              std::string herdr_binary, bool wanted) {
  std::vector<std::shared_ptr<Link>> stale, fresh;
  if (!wanted) {
    {
      std::lock_guard l(m_);
      for (auto it = links_.begin(); it != links_.end();) {
        if (it->first.first == host_id) {
          stale.push_back(it->second);
          it = links_.erase(it);
        } else {
          ++it;
        }
      }
      hosts_.erase(host_id);
      std::erase_if(unreadable_, [&](const auto& e) { return e.first == host_id; });
    }
    // Done after the lock is released, because set_link_state takes m_ itself. Passing true clears
    // a standing "down" mark and sends the event that withdraws it.
    for (auto& s : stale) {
      s->cancel().cancel();
      s->close_all();
      set_link_state(s->host(), s->socket(), true);
    }
    return;
  }
  if (!connection) return;
  const auto sockets = state_.herdr_sockets(host_id);
  std::shared_ptr<mux::RemoteTransport> transport;
  {
    std::lock_guard l(m_);
    // A link reconnects over the connection it was made with: on a new one
    // (the host's session recovered) the host's links are made anew.
    const auto known = hosts_.find(host_id);
    // Compared by identity: another Connection object for the same host counts as a move, even if
    // the sockets are the same.
    const bool moved = known != hosts_.end() && known->second.connection != connection;
    for (auto it = links_.begin(); it != links_.end();) {
      const bool reported = std::find(sockets.begin(), sockets.end(), it->first.second) != sockets.end();
      if (it->first.first == host_id && (moved || !reported)) {
        it->second->cancel().cancel();
        it->second->close_all();
        stale.push_back(it->second);
        it = links_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& socket : sockets) {
      auto key = std::pair{host_id, socket};
      // Links that survived the loop above stay as they are, so fresh holds only those that still
      // need a run task.
      if (links_.contains(key)) continue;
      auto link = Link::new_shared(host_id, socket, options_.timing);
      links_.emplace(key, link);
      fresh.push_back(std::move(link));
    }
    // The links already running hold this transport weakly: it stays while
    // the connection does.
    if (known == hosts_.end() || moved || !known->second.transport)
      transport = options_.transport ? options_.transport(connection) : nullptr;
    else
      transport = known->second.transport;
    hosts_[host_id] = {connection, transport, std::move(herdr_binary)};
  }
  // A closed link's state is no longer told (a new one tells its own).
  for (auto& s : stale) set_link_state(s->host(), s->socket(), true);
  // Started outside the lock. A link gets this object weakly, so a running link does not keep it
  // alive.
  for (auto& link : fresh) {
    auto opener = mux::herdr::link::transport_opener(transport, connection->executor());
    // The link's channels are the connection's: it runs on the connection's strand.
    asio::co_spawn(connection->executor(), link->run(std::move(opener), weak_from_this()), asio::detached);
  }
}

// Replaces this socket's sessions in the host entry by those of the snapshot and returns the ids
// of its panes along with the keys of the sessions that ended. The whole exchange happens in one
// update_host call, and the view is published after it.
HerdrLinks::Stored HerdrLinks::store_snapshot(const std::string& host_id, const std::string& socket,
                                              const protocol::Snapshot& snap) {
  auto recs = protocol::snapshot_records(snap, host_id, options_.device_id, options_.now_ms(), socket);
  // The records list agents apart from sessions; the index puts each agent into the session with
  // its key. An agent whose session is not in the list is dropped.
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < recs.sessions.size(); ++i) index[recs.sessions[i].key] = i;
  for (auto& a : recs.agents)
    if (auto it = index.find(a.session_key); it != index.end()) recs.sessions[it->second].agents.push_back(a.agent);
  Stored out;
  for (const auto& p : snap.panes) out.panes.push_back(p.pane_id);
  state_.update_host(host_id, [&](HostEntry& e) {
    std::set<std::string> keep;
    for (const auto& s : recs.sessions) keep.insert(s.key);
    for (auto it = e.sessions.begin(); it != e.sessions.end();) {
      // Only herdr sessions of this socket can end here: the snapshot says nothing of tmux
      // sessions or of other sockets.
      if (herdr_of_socket(it->second, socket) && !keep.contains(it->first)) {
        out.ended.push_back(it->first);
        it = e.sessions.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& s : recs.sessions) {
      // A request already read from the pane stays while the agent is still blocked.
      if (auto old = e.sessions.find(s.key); old != e.sessions.end())
        for (auto& a : s.agents)
          for (const auto& o : old->second.agents)
            if (o.agent_id == a.agent_id && o.state == a.state) {
              // Reached only for the same agent in the same state, so the time counts from the
              // first look at that state. After a change the new record keeps its own values.
              a.pending = o.pending;
              a.state_since = o.state_since;
            }
      e.sessions[s.key] = std::move(s);
    }
  });
  state_.publish_view();
  return out;
}

asio::awaitable<std::vector<std::string>> HerdrLinks::apply_snapshot(std::shared_ptr<Link> link,
                                                                     protocol::Snapshot snap) {
  // The state is updated before the records, and the ended sessions are deleted before the host's
  // current ones are stored. The panes returned are those of the snapshot, with or without an
  // agent.
  auto stored = store_snapshot(link->host(), link->socket(), snap);
  // What the store kept for the sessions that ended goes, and the host's
  // records follow what herdr runs now.
  auto ending = delete_ended(state_, options_.records, link->host(), std::move(stored.ended));
  co_await std::move(ending);
  auto storing = store_host_records(state_, options_.records, link->host());
  co_await std::move(storing);
  co_return std::move(stored.panes);
}

asio::awaitable<mux::MuxResult<std::vector<std::string>>> HerdrLinks::sync_snapshot(std::shared_ptr<Link> link) {
  CO_TRY(r, answer_of(co_await link->call("session.snapshot", Json::object())));
  auto snap = protocol::parse_snapshot(r);
  if (!snap) co_return mux::unexpected_output("invalid snapshot");
  // Taken before apply_snapshot, which replaces the agents that watched_panes reads.
  auto before = watched_panes(*link);
  auto applying = apply_snapshot(link, std::move(*snap));
  auto panes = co_await std::move(applying);
  // An agent pane that came or went: its status is subscribed to at once.
  auto after = watched_panes(*link);
  // Sorted so that order does not count: {p2, p1} and {p1, p2} are the same set and cause no new
  // subscription.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  if (before != after) link->panes_changed();
  co_await pane_status(link);
  co_return panes;
}

asio::awaitable<bool> HerdrLinks::pane_changed(std::shared_ptr<Link> link, protocol::PaneEvent pane) {
  // Must have the form of the stored session keys: workspace "w1" on socket "/tmp/h.sock" is
  // looked up as "herdr:w1@/tmp/h.sock". With any other form each event would look like one for an
  // unknown pane.
  const auto key = fmt::format("herdr:{}@{}", pane.workspace_id, link->socket());
  bool known = false;
  state_.update_host(link->host(), [&](HostEntry& e) {
    if (auto* a = agent_in(e, key, pane.pane_id)) {
      known = true;
      // Compared before the state is overwritten: a repeated event with the same state must not
      // restart its time.
      if (a->state != pane.state) a->state_since = options_.now_ms();
      a->state = pane.state;
      if (pane.state != AgentState::blocked) a->pending.reset();
    }
  });
  // False tells the caller that no stored agent matches the event; nothing was changed or
  // published then.
  if (!known) co_return false;
  state_.publish_view();
  if (pane.state == AgentState::blocked) (void)co_await refresh_pane(link, pane.pane_id);
  co_return true;
}

// Reads again the panes of blocked agents that are due. They are collected under m_ and read after
// it is released, since refresh_pane takes the lock itself and waits on the host.
asio::awaitable<void> HerdrLinks::pane_status(std::shared_ptr<Link> link) {
  std::vector<std::string> due;
  const auto now = std::chrono::steady_clock::now();
  if (auto e = state_.host(link->host())) {
    std::lock_guard l(m_);
    for (const auto& [key, s] : e->sessions) {
      if (!herdr_of_socket(s, link->socket())) continue;
      for (const auto& a : s.agents) {
        if (a.state != AgentState::blocked) continue;
        // A pane not seen before gets the default time point here, which stands for "not read yet"
        // and makes it due at once.
        auto& last = last_read_[{key, a.pane}];
        // Read 1.5 s ago: skipped; 2 s or more: read again. A time ahead of now is skipped too.
        if (last != std::chrono::steady_clock::time_point{} && (now < last || now - last < std::chrono::seconds(2)))
          continue;
        // Set before the read, so a read that fails also waits its 2 s before the next try.
        last = now;
        due.push_back(a.pane);
      }
    }
  }
  for (auto& pane : due) (void)co_await refresh_pane(link, pane);
}

std::vector<std::string> HerdrLinks::watched_panes(const Link& link) {
  std::vector<std::string> out;
  auto e = state_.host(link.host());
  if (!e) return out;
  for (const auto& [key, s] : e->sessions)
    if (herdr_of_socket(s, link.socket()))
      for (const auto& a : s.agents) out.push_back(a.pane);
  return out;
}

void HerdrLinks::link_state(const Link& link, bool up) {
  {
    std::lock_guard l(m_);
    // A link closed with its host (or made anew) tells nothing more.
    auto it = links_.find(std::pair{link.host(), link.socket()});
    // The address is compared, not just the key: a replaced link has the same host and socket as
    // its successor and must not change the state that one reports.
    if (it == links_.end() || it->second.get() != &link) return;
  }
  set_link_state(link.host(), link.socket(), up);
  if (!up) return;
  // With the server answering: the requests its schema names, for the host's record.
  auto learn = [](std::shared_ptr<HerdrLinks> self, std::string host, std::string socket) -> asio::awaitable<void> {
    auto line = self->command_line(host);
    if (!line.transport || line.binary.empty()) co_return;
    auto asking = mux::herdr::cli::methods(line.transport, line.binary, socket);
    auto methods = co_await std::move(asking);
    if (!methods) {
      log::logger("korvane_mux::herdr")->info("herdr's method list was not read: {}", methods.error().display());
      co_return;
    }
    // Kept only if the host already has a herdr discovery; otherwise the list is dropped. It is
    // looked up inside the update because the entry may have changed while the command ran.
    self->state_.update_host(host, [&](HostEntry& h) {
      if (h.discovery && h.discovery->herdr_tui) h.discovery->herdr_tui->methods = *methods;
    });
  };
  // The lambda captures nothing and gets its values as parameters, which the coroutine's frame
  // keeps. Captures would be gone once this function returns and the lambda with it.
  asio::co_spawn(ex_, learn(shared_from_this(), link.host(), link.socket()), asio::detached);
}

void HerdrLinks::set_link_state(const std::string& host_id, const std::string& socket, bool up) {
  {
    std::lock_guard l(m_);
    const auto key = std::pair{host_id, socket};
    // Goes on only when the state really changes: "down" twice sends one event, and "up" for a
    // link that was not down sends none.
    if (up ? down_.erase(key) == 0 : !down_.insert(key).second) return;
  }
  state_.send_event(HostNotice{host_id, std::string(kLinkDown) + "@" + socket, !up});
}

void HerdrLinks::set_unreadable(const std::string& host_id, const std::string& key, const std::string& pane,
                                bool unreadable) {
  auto code = unreadable_code(key, pane);
  {
    std::lock_guard l(m_);
    const auto entry = std::pair{host_id, code};
    // The same rule as for the links: only the first unreadable look raises the notice, and only
    // the first good one after it withdraws it.
    if (unreadable ? !unreadable_.insert(entry).second : unreadable_.erase(entry) == 0) return;
  }
  state_.send_event(HostNotice{host_id, std::move(code), unreadable});
}

void HerdrLinks::fall_back_to_cli(const Link& link) {
  notice(HerdrNotice{link.host(), "streamlocal_refused"});
  auto l = this->link(link.host(), link.socket());
  if (!l) return;
  auto refresh = [](std::shared_ptr<HerdrLinks> self, std::shared_ptr<Link> l) -> asio::awaitable<void> {
    // Nothing else lists the host's herdr sessions now: a snapshot that
    // failed (a command past its time on a busy server) is asked again with
    // the link's back-off, until one comes or the link is closed.
    const auto& backoff = l->timing().backoff;
    // The wait grows along the list and then stays at its last step: with three steps, attempts 0,
    // 1, 2 and 3 use steps 0, 1, 2 and 2. The list must not be empty, as size() - 1 is unsigned
    // and would wrap.
    for (std::size_t attempt = 0; !co_await self->snapshot_by_command(l); ++attempt) {
      auto stop = async::cancelled_quietly(l->cancel());
      if (co_await async::with_timeout(std::move(stop), backoff[std::min(attempt, backoff.size() - 1)])) co_return;
    }
    // The waiting agents' dialogs are read by the command line too.
    co_await self->pane_status(l);
  };
  asio::co_spawn(ex_, refresh(shared_from_this(), std::move(l)), asio::detached);
}

// Returned by value, so that callers can await with it after the lock is gone. An unknown host
// gives an empty line, which is why callers test the transport before they use it.
HerdrLinks::HostLine HerdrLinks::command_line(const std::string& host_id) {
  std::lock_guard l(m_);
  auto it = hosts_.find(host_id);
  if (it == hosts_.end()) return {};
  return it->second;
}

asio::awaitable<mux::MuxResult<HerdrLinks::PaneRead>> HerdrLinks::read_pane_by_command(std::shared_ptr<Link> link,
                                                                                      std::string pane) {
  auto line = command_line(link->host());
  if (!line.transport) co_return mux::mux_fail(Kind::transport, "link closed");
  CO_TRY(text, co_await mux::herdr::cli::pane_text(line.transport, line.binary, link->socket(), pane));
  // If the pane has no stored agent, the state stays at the default of PaneRead.
  PaneRead r;
  r.text = clean_rows(text);
  // The command line tells no state: the last snapshot's holds.
  if (auto e = state_.host(link->host()))
    if (auto key = key_of_pane(*e, link->socket(), pane))
      if (const auto* a = agent_in(*e, *key, pane)) r.state = a->state;
  co_return r;
}

asio::awaitable<bool> HerdrLinks::snapshot_by_command(std::shared_ptr<Link> link) {
  auto line = command_line(link->host());
  // Having no transport leaves the link's state untouched; only a command that was really tried
  // marks it up or down.
  if (!line.transport) co_return false;
  auto snap = co_await mux::herdr::cli::snapshot(line.transport, line.binary, link->socket());
  // herdr's command line is the link now: whether it reads herdr is the link's state.
  set_link_state(link->host(), link->socket(), bool(snap));
  if (!snap) {
    log::logger("korvane_mux::herdr")->debug("herdr snapshot by its command line failed: {}", snap.error().display());
    co_return false;
  }
  auto applying = apply_snapshot(link, std::move(*snap));
  (void)co_await std::move(applying);
  co_return true;
}

// Gets the state and the visible text of a pane by two calls, pane.get and then pane.read, so the
// two can be a moment apart. Failure of either fails the whole read. The pane id is checked before
// the way is chosen, so it holds for the command line as well.
asio::awaitable<mux::MuxResult<HerdrLinks::PaneRead>> HerdrLinks::read_pane(std::shared_ptr<Link> link,
                                                                           std::string pane) {
  if (!link) co_return mux::mux_fail(Kind::transport, "link closed");
  if (!protocol::identifier_ok(pane)) co_return mux::invalid_input();
  if (link->forwarding_refused()) co_return co_await read_pane_by_command(link, std::move(pane));
  Json get = Json::object();
  get["pane_id"] = pane;
  CO_TRY(got, answer_of(co_await link->call("pane.get", std::move(get))));
  PaneRead r;
  const auto ptr = Json::json_pointer("/pane/agent_status");
  // A missing or non-text status is no error: the state keeps its default and the text is still
  // read.
  if (got.contains(ptr) && got.at(ptr).is_string()) r.state = mux::agent_state_from_word(got.at(ptr).get<std::string>());
  Json read = Json::object();
  read["pane_id"] = pane;
  read["source"] = "visible";
  read["format"] = "text";
  CO_TRY(text, answer_of(co_await link->call("pane.read", std::move(read))));
  auto visible = protocol::read_text(text);
  if (!visible) co_return mux::unexpected_output("invalid pane read");
  r.text = clean_rows(*visible);
  co_return r;
}

asio::awaitable<mux::MuxResult<std::string>> HerdrLinks::recent_text(std::string host_id, std::string session_key,
                                                                     std::string pane, std::uint16_t lines) {
  CO_TRY(target, herdr_target(*this, host_id, session_key, pane));
  auto l = std::move(target.first);
  if (!l->forwarding_refused()) {
    Json read = Json::object();
    read["pane_id"] = pane;
    read["source"] = "recent";
    read["lines"] = lines;
    read["format"] = "text";
    auto got = co_await l->call("pane.read", std::move(read));
    // Only a link that is not connected leads on to the command line. An error that herdr itself
    // answered is returned, not asked a second time the other way.
    if (!std::holds_alternative<NotConnected>(got)) {
      CO_TRY(answer, answer_of(std::move(got)));
      auto text = protocol::read_text(answer);
      if (!text) co_return mux::unexpected_output("invalid pane read");
      co_return clean_rows(*text);
    }
  }
  // No live link: herdr's command line over the host's connection.
  auto line = command_line(host_id);
  if (!line.transport) co_return mux::mux_fail(Kind::transport, "link closed");
  CO_TRY(text, co_await mux::herdr::cli::recent_text(line.transport, line.binary, l->socket(), pane, lines));
  co_return clean_rows(text);
}

// The path given with the connection comes first, then the one discovery found. An empty result
// means that neither is known.
std::string HerdrLinks::herdr_binary(const std::string& host_id) {
  if (auto line = command_line(host_id); !line.binary.empty()) return line.binary;
  auto e = state_.host(host_id);
  return e && e->discovery && e->discovery->herdr_tui ? e->discovery->herdr_tui->path : std::string();
}

// Finds what is needed to attach to a pane's terminal: the binary, the socket and the terminal id.
// The id is asked over the link if that runs on the connection given in via, and otherwise taken
// from a snapshot made over via.
asio::awaitable<mux::MuxResult<HerdrLinks::PaneTerminal>> HerdrLinks::pane_terminal(
    std::string host_id, std::string session_key, std::string pane, std::shared_ptr<ssh::connection::Connection> via) {
  auto socket = mux::herdr::SessionKey::socket(session_key);
  if (!socket) co_return mux::invalid_input();
  if (!protocol::identifier_ok(pane)) co_return mux::invalid_input();
  if (!via) co_return mux::mux_fail(Kind::transport, "not connected");
  // Only a socket the host reported: the key came from its view.
  const auto reported = state_.herdr_sockets(host_id);
  if (std::find(reported.begin(), reported.end(), *socket) == reported.end())
    co_return mux::mux_fail(Kind::unsupported_host);
  PaneTerminal out;
  out.socket = std::string(*socket);
  out.binary = herdr_binary(host_id);
  if (out.binary.empty()) co_return mux::mux_fail(Kind::unsupported_host);
  auto l = link(host_id, out.socket);
  // All three must hold: a link exists, it forwards, and the host's stored connection is the very
  // one in via.
  const bool on_via = l && !l->forwarding_refused() && command_line(host_id).connection == via;
  if (!on_via) {
    auto transport = options_.transport ? options_.transport(via) : nullptr;
    if (!transport) co_return mux::mux_fail(Kind::transport, "not connected");
    CO_TRY(snap, co_await mux::herdr::cli::snapshot(std::move(transport), out.binary, out.socket));
    for (const auto& p : snap.panes)
      if (p.pane_id == pane) {
        if (!protocol::identifier_ok(p.terminal_id)) co_return mux::unexpected_output("pane without a terminal");
        out.terminal_id = p.terminal_id;
        co_return out;
      }
    // The snapshot was read but does not list the pane, so it is reported as gone and not as a
    // transport failure.
    co_return mux::mux_fail(Kind::session_gone);
  }
  Json get = Json::object();
  get["pane_id"] = pane;
  CO_TRY(got, answer_of(co_await l->call("pane.get", std::move(get))));
  const auto ptr = Json::json_pointer("/pane/terminal_id");
  // The terminal id comes from the host, so it has to pass the same identifier check as a pane id
  // before it is handed on.
  if (!got.contains(ptr) || !got.at(ptr).is_string() || !protocol::identifier_ok(got.at(ptr).get<std::string>()))
    co_return mux::unexpected_output("pane without a terminal");
  out.terminal_id = got.at(ptr).get<std::string>();
  co_return out;
}

// Gives a copy, so the agent can still be used after an await while the stored one changes.
std::optional<mux::AgentInfo> HerdrLinks::agent_of(const std::string& host_id, const std::string& key,
                                                   const std::string& pane) {
  auto e = state_.host(host_id);
  if (!e) return std::nullopt;
  if (auto* a = agent_in(*e, key, pane)) return *a;
  return std::nullopt;
}

asio::awaitable<std::optional<approval::Classification>> HerdrLinks::refresh_pane(std::shared_ptr<Link> link,
                                                                                 std::string pane) {
  auto e = state_.host(link->host());
  if (!e) co_return std::nullopt;
  auto key = key_of_pane(*e, link->socket(), pane);
  if (!key) co_return std::nullopt;
  // Copied before the read: whether a failed read counts as unreadable is judged by the state
  // known before it, since such a read brings none.
  auto agent = agent_of(link->host(), *key, pane);
  auto read = co_await read_pane(link, pane);
  // A waiting agent whose pane herdr answered for unreadably has no request
  // to answer: its card says why.
  set_unreadable(link->host(), *key, pane, !read && agent && agent->state == AgentState::blocked);
  if (!read || !agent) co_return std::nullopt;
  approval::ClassifyInput in;
  in.agent = agent->app;
  in.source = mux::StatusSource::herdr_api;
  in.text = read->text;
  in.waiting = read->state == AgentState::blocked;
  auto c = approval::classify(approval::profile_set(), in);
  store_read(link, *key, pane, *read, c);
  co_return c;
}

// Writes one read into the stored agent: its state, and the pending request while it is blocked.
// Does nothing to an agent that has gone meanwhile. The request sinks hear only of a classified
// dialog that was not pending before.
void HerdrLinks::store_read(const std::shared_ptr<Link>& link, const std::string& key, const std::string& pane,
                            const PaneRead& read, const std::optional<approval::Classification>& c) {
  const auto now = options_.now_ms();
  std::optional<mux::AgentInfo> fresh;
  state_.update_host(link->host(), [&](HostEntry& h) {
    auto* a = agent_in(h, key, pane);
    if (!a) return;
    if (a->state != read.state) a->state_since = now;
    a->state = read.state;
    if (read.state != AgentState::blocked) {
      a->pending.reset();
      return;
    }
    mux::PendingRequest p;
    if (c) {
      p.kind = c->kind;
      p.summary = c->summary;
      p.fingerprint = c->fingerprint;
      p.profile_id = c->profile_id;
      p.actions = c->actions;
    } else {
      // A blocked agent whose dialog no profile knows still gets a request, but one that offers
      // only to open the pane.
      p.kind = mux::RequestKind::unclassified;
      p.actions = {mux::RequestAction::open};
    }
    // herdr's command line sends keys, not typed text.
    if (link->forwarding_refused()) std::erase(p.actions, mux::RequestAction::reply);
    // The same dialog keeps its request id across reads.
    if (a->pending && a->pending->fingerprint == p.fingerprint) {
      // Two reads without a classification both have no fingerprint and so count as the same
      // dialog: the id and the time of the first are kept.
      p.request_id = a->pending->request_id;
      p.since = a->pending->since;
    } else {
      p.request_id = RecordId::make().to_string();
      p.since = now;
      if (c) fresh = *a;
    }
    // Stored only after the comparison above, which needs the old request. fresh was copied before
    // this, so it is given the new request separately.
    a->pending = std::move(p);
    if (fresh) fresh->pending = a->pending;
  });
  state_.publish_view();
  // Told after the view is published and without m_, so a sink that looks at the state finds the
  // request already there.
  if (fresh) {
    std::vector<RequestSink> sinks;
    {
      std::lock_guard l(m_);
      sinks = request_sinks_;
    }
    for (auto& s : sinks) s(link->host(), key, *fresh);
  }
}

}  // namespace korvane::core::multiplexer
