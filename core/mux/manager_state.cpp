/*
 * Holds one picture of hosts, sessions, agents and pane facts behind a single mutex and turns
 * changes to it into events. Listings enter through merge_host_records and facts through
 * update_tracked; publish_view then collects the sessions, compares them with what it published
 * last and sends the differences. A merge does not publish by itself, so it is told at the next
 * publish_view. Watchers, notice sinks and cancels are called after the mutex is released, because
 * they may call back in. collect_sessions, build_listing and done_notices take no lock themselves
 * and need the caller to hold it.
 */
#include "core/mux/manager_state.h"

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "core/mux/approval_profiles.h"
#include "mux/host_entries.h"
#include "mux/keys.h"
#include "mux/text.h"

namespace korvane::core::multiplexer {
namespace {

// These two states turn a session to needs_input and make its agent a candidate for a notice.
bool asks_for_user(mux::AgentState s) { return s == mux::AgentState::blocked || s == mux::AgentState::error; }

const AgentInfo* find_agent(const RemoteSession* s, const std::string& id) {
  if (!s) return nullptr;
  for (const auto& a : s->agents)
    if (a.agent_id == id) return &a;
  return nullptr;
}

}  // namespace

// The gate for set and discovered sockets alike: a path of 100 bytes passes the length test, one
// of 101 does not.
bool herdr_socket_candidate(std::string_view path) noexcept {
  return path.size() <= 100 && mux::is_safe_path(path);
}

// Remembers the latest kCapacity texts by first insertion. A repeat returns false and does not
// move the text back in the order, so a text told often still leaves by its age, and counts as new
// once it has left.
bool RecentSet::insert(const std::string& text) {
  if (present_.contains(text)) return false;
  present_.insert(text);
  order_.push_back(text);
  if (order_.size() > kCapacity) {
    // The set entry goes before the pop, since front() is the text to look it up by.
    present_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

ManagerState::ManagerState(Clock clock, Minter mint) : clock_(std::move(clock)), mint_(std::move(mint)) {}

// Replaces the whole entry, stored sessions and cancel token included; update_host changes parts
// of one.
void ManagerState::set_host(const std::string& host_id, HostEntry entry) {
  std::lock_guard lock(mutex_);
  hosts_[host_id] = std::move(entry);
}

// An unknown host gets a default entry first. The callback runs with the lock held, so it must not
// call back into this class.
void ManagerState::update_host(const std::string& host_id, const std::function<void(HostEntry&)>& change) {
  std::lock_guard lock(mutex_);
  change(hosts_[host_id]);
}

std::optional<HostEntry> ManagerState::host(const std::string& host_id) {
  std::lock_guard lock(mutex_);
  if (auto it = hosts_.find(host_id); it != hosts_.end()) return it->second;
  return std::nullopt;
}

// Gives the host a fresh token and cancels the previous one, so work tied to the earlier
// connection ends. Sessions already stored stay, and a host without a discovery takes the one
// saved in the local state, if that is loaded.
Cancel ManagerState::connect_host(const std::string& host_id, const std::string& name) {
  Cancel fresh, old;
  {
    std::lock_guard lock(mutex_);
    auto& e = hosts_[host_id];
    old = e.cancel;
    e.cancel = fresh;
    e.name = name;
    if (!e.discovery && local_)
      if (auto it = local_->hosts.find(host_id); it != local_->hosts.end() && it->second.discovery)
        e.discovery = it->second.discovery;
  }
  old.cancel();  // outside the lock: its callbacks may come back here
  return fresh;
}

// The entry keeps its sessions and its cancelled token until connect_host puts a fresh one in.
void ManagerState::disconnect_host(const std::string& host_id) {
  Cancel old;
  {
    std::lock_guard lock(mutex_);
    auto it = hosts_.find(host_id);
    if (it == hosts_.end()) return;
    old = it->second.cancel;
  }
  old.cancel();
}

// Folds a new listing into the host's stored sessions and returns the tmux keys that went. A
// stored session goes when its key is missing and its backend was listed. With a and b of tmux and
// h of another backend stored, the single record a and tmux_listed true, b is erased and returned,
// while h stays because no record of its backend came.
std::vector<std::string> ManagerState::merge_host_records(const std::string& host_id, std::vector<RemoteSession> records,
                                                          bool tmux_listed,
                                                          const std::vector<mux::listing::PaneRow>& rows,
                                                          std::size_t bad_rows) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto host = hosts_.find(host_id);
  if (host == hosts_.end()) return {};
  auto& stored = host->second.sessions;
  std::set<std::string> keys;
  std::set<mux::MuxBackend> backends;
  for (const auto& r : records) {
    keys.insert(r.key);
    backends.insert(r.backend);
  }
  std::vector<std::string> removed;
  for (auto it = stored.begin(); it != stored.end();) {
    const bool tmux = it->second.backend == mux::MuxBackend::tmux;
    // An empty tmux listing brings no record to show that tmux was asked; tmux_listed says so, and
    // then zero records clear the stored tmux sessions.
    if (keys.contains(it->first) || (!backends.contains(it->second.backend) && !(tmux && tmux_listed))) {
      ++it;
      continue;
    }
    // Without tmux_listed a tmux session can still be erased here, but it is not returned and its
    // facts are not forgotten.
    if (tmux && tmux_listed) removed.push_back(it->first);
    it = stored.erase(it);
  }
  for (auto& r : records) {
    // Windows come from the listing only when every row could be read. With a bad row the windows
    // stored before stay, while the rest of the record is taken over.
    if (auto old = stored.find(r.key); bad_rows > 0 && old != stored.end()) r.windows = old->second.windows;
    r.last_seen = now;
    stored[r.key] = std::move(r);
  }
  // Read back from the store, because the records were moved into it above; the key set also
  // yields each key once.
  std::vector<RemoteSession> listed;
  for (const auto& k : keys)
    if (auto it = stored.find(k); it != stored.end()) listed.push_back(it->second);
  facts_.record(listed, rows, bad_rows == 0);
  facts_.forget(removed);
  return removed;
}

// The host entry keeps the full record, the local state a copy without windows. A host without an
// entry still gets the saved copy. This changes memory only; the file follows with the next
// save_local_state.
void ManagerState::store_discovery(const std::string& host_id, const mux::MuxDiscovery& record) {
  std::lock_guard lock(mutex_);
  if (auto it = hosts_.find(host_id); it != hosts_.end()) {
    it->second.discovery = record;
    it->second.discovered_herdr_sockets = record.herdr_tui ? record.herdr_tui->sockets : std::vector<std::string>{};
  }
  if (!local_) return;
  auto saved = record;
  for (auto& session : saved.sessions) session.windows.clear();
  local_->hosts[host_id].discovery = std::move(saved);
}

// Returns a copy, since the pointer into the facts holds only while the lock does.
std::optional<PaneFacts> ManagerState::pane_facts(const std::string& key, const std::string& pane) {
  std::lock_guard lock(mutex_);
  if (const auto* f = facts_.find(key, pane)) return *f;
  return std::nullopt;
}

// Erases just the stored record; the next publish_view finds the session gone and settles the
// published copy and the listing.
void ManagerState::remove_session(const std::string& host_id, const std::string& key) {
  std::lock_guard lock(mutex_);
  if (auto it = hosts_.find(host_id); it != hosts_.end()) it->second.sessions.erase(key);
}

void ManagerState::watch(Watcher w) {
  std::lock_guard lock(mutex_);
  watchers_.push_back(std::move(w));
}

void ManagerState::on_notice(NoticeSink s) {
  std::lock_guard lock(mutex_);
  notice_sinks_.push_back(std::move(s));
}

// Unlike update_tracked, this does not publish.
bool ManagerState::set_pane_request(const std::string& key, const std::string& pane,
                                    std::optional<mux::PendingRequest> request) {
  std::lock_guard lock(mutex_);
  return facts_.set_request(key, pane, std::move(request));
}

void ManagerState::update_tracked(const std::string& key, const std::string& pane,
                                  std::optional<std::string> program_state, std::optional<std::string> current_command,
                                  bool running) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = facts_.update(key, pane, std::move(program_state), std::move(current_command), running);
  }
  // Outside the block above, because publish_view takes the same lock.
  if (changed) publish_view();
}

// Builds the current records of hosts and plain shells and moves the agent tracks along with them.
// agents_ keeps each agent's last state, its start and its request id, so even a read through
// listing() can start a new period or mint an id; later calls then give the same values.
std::vector<RemoteSession> ManagerState::collect_sessions() {
  std::vector<RemoteSession> out;
  // Worked out once per process, at the first call.
  static const auto processes = agent_processes(approval::profile_set());
  for (const auto& [host_id, entry] : hosts_)
    for (const auto& [key, s] : entry.sessions) {
      // A listed tmux session's agents are its panes' as the listing told them.
      if (s.backend == mux::MuxBackend::tmux && facts_.has(key)) out.push_back(with_agents(s, facts_, processes));
      else out.push_back(s);
    }
  const auto now = clock_();
  if (!plain_.empty())
    for (auto& r : plain_.records(approval::profile_set(), now)) out.push_back(std::move(r));
  std::set<std::string> seen;
  for (auto& s : out) {
    s.notify_on_done = local_ && local_->notify_on_done.contains(s.key);
    if (shown_.shows(s.key)) s.open_here = true;
    bool needs_you = false;
    for (auto& a : s.agents) {
      seen.insert(a.agent_id);
      auto it = agents_.find(a.agent_id);
      if (it == agents_.end()) {
        AgentTrack t;
        t.state = a.state;
        // On first sight the record's own time counts if it is at least 1, otherwise now. Later
        // changes of state are dated by the clock here.
        t.since = a.state_since >= 1 ? a.state_since : now;
        if (a.state == mux::AgentState::blocked) t.request_id = mint_();
        it = agents_.emplace(a.agent_id, std::move(t)).first;
      } else if (it->second.state != a.state) {
        // A request id lasts for one blocked period. An agent blocked at 100 gets id A, an error
        // at 200 drops it, and blocked again at 300 it gets id B with since at 300.
        it->second.state = a.state;
        it->second.since = now;
        if (a.state == mux::AgentState::blocked) it->second.request_id = mint_();
        else it->second.request_id.reset();
      }
      a.state_since = it->second.since;
      if (a.state == mux::AgentState::blocked) {
        // The request the user answers carries the identifier minted when the agent blocked.
        if (!a.pending) a.pending = mux::PendingRequest{};
        a.pending->request_id = it->second.request_id.value_or("");
        a.pending->summary = mux::clean_text(a.pending->summary, 500);
      } else if (a.state == mux::AgentState::error) {
        // An agent in error has no request to answer, so one left in the record is not shown.
        a.pending.reset();
      }
      needs_you = needs_you || asks_for_user(a.state);
    }
    // The session's state is derived from its agents and replaces the stored one: a single blocked
    // agent among several is enough for needs_input.
    s.state = needs_you ? mux::RemoteSessionState::needs_input : mux::RemoteSessionState::running;
  }
  // An agent that no session lists loses its track. If it returns it counts as first seen, and a
  // blocked one gets a new request id.
  std::erase_if(agents_, [&](const auto& kv) { return !seen.contains(kv.first); });
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return out;
}

std::vector<ListingEntry> ManagerState::build_listing(const std::vector<RemoteSession>& sessions) const {
  std::vector<ListingEntry> out;
  out.reserve(sessions.size());
  std::map<std::string, std::string, std::less<>> names;
  for (const auto& [id, host] : hosts_) names.emplace(id, host.name);
  // Each entry travels with its host's sort name, which the order needs and the entry does not
  // hold.
  std::vector<std::pair<std::string, ListingEntry>> sorted;
  sorted.reserve(sessions.size());
  for (const auto& s : sessions) {
    auto host = hosts_.find(s.host_id);
    sorted.emplace_back(mux::listing::host_sort_name(names, s.host_id),
                        ListingEntry{s.host_id, host == hosts_.end() ? std::string() : host->second.name, s.key,
                                     s.name, s.backend, s.state, s.attached_clients, s.open_here, s.notify_on_done});
  }
  // By kind, then host, then name, then key: a host's sessions stay together.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second.backend, a.first, a.second.name, a.second.key) <
           std::tie(b.second.backend, b.first, b.second.name, b.second.key);
  });
  for (auto& [name, entry] : sorted) out.push_back(std::move(entry));
  return out;
}

std::vector<RemoteSession> copy_session_lists(std::initializer_list<std::span<const RemoteSession>> lists) {
  std::vector<RemoteSession> out;
  std::size_t n = 0;
  for (const auto& l : lists) n += l.size();
  out.reserve(n);
  for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
  // The merge stamps last_seen anew with each listing. Zeroed, two records that differ in that
  // time alone compare equal, and publish_view stays quiet about them.
  for (auto& s : out) s.last_seen = 0;
  return out;
}

// Compares and queues under the lock, then sends without it. A session not published before counts
// as changed, together with each of its agents.
void ManagerState::publish_view() {
  std::vector<ViewEvent> events;
  std::vector<AgentNotice> notices;
  std::vector<Watcher> watchers;
  std::vector<NoticeSink> sinks;
  {
    std::lock_guard lock(mutex_);
    auto collected = collect_sessions();
    const auto now = clock_();
    // Told once per wish: the key leaves the set, the record shows it at once.
    for (auto& n : done_notices(collected, now)) events.emplace_back(std::move(n));
    const auto sessions = copy_session_lists({collected});
    std::set<std::string> seen;
    std::vector<std::pair<std::string, AgentInfo>> candidates;
    for (const auto& s : sessions) {
      seen.insert(s.key);
      auto it = published_.find(s.key);
      const RemoteSession* before = it == published_.end() ? nullptr : &it->second;
      if (before && *before == s) continue;
      for (const auto& a : s.agents) {
        const AgentInfo* old = find_agent(before, a.agent_id);
        if (!old || !(*old == a)) events.emplace_back(AgentChanged{s.key, a});
        // A notice is due when an agent enters an asking state or passes from one to the other. A
        // new summary in the same state gives AgentChanged but no notice.
        if (asks_for_user(a.state) && (!old || old->state != a.state)) candidates.emplace_back(s.key, a);
      }
      events.emplace_back(SessionChanged{s});
      // Replaced last, because before and the agents found through it point into this entry.
      published_[s.key] = s;
    }
    // A session that is gone is only left out of the next listing.
    std::erase_if(published_, [&](const auto& kv) { return !seen.contains(kv.first); });
    for (auto& [key, agent] : candidates) {
      // The text names one occasion. Agent a1 with request r7 gives "agent:a1:r7"; in error it has
      // no pending request, so a state_since of 255 gives "agent:a1:ff".
      const auto text =
          fmt::format("agent:{}:{}", agent.agent_id, agent.pending ? agent.pending->request_id
                                                                   : fmt::format("{:x}", agent.state_since));
      // This also holds back an agent in error that vanishes and returns with the same
      // state_since, as long as its text is remembered.
      if (!notified_.insert(text)) continue;
      // The key is present: each candidate's session was stored in published_ above, and the erase
      // spared the sessions seen.
      const auto& host = published_.at(key).host_id;
      notices.push_back(AgentNotice{key, host, agent, now});
    }
    auto listing = build_listing(sessions);
    // The first publish sends ListingChanged even when there are no sessions.
    if (!last_listing_ || *last_listing_ != listing) {
      events.emplace_back(ListingChanged{});
      last_listing_ = std::move(listing);
    }
    // Copied so that a callback may register another watcher while the loops below run; the new
    // one hears from the next publish.
    watchers = watchers_;
    sinks = notice_sinks_;
  }
  // Sent after the lock, in the order queued.
  for (const auto& e : events)
    for (const auto& w : watchers) w(e);
  // Sinks come after all events, so when one hears of an agent the watchers have already been told
  // of its change.
  for (const auto& n : notices)
    for (const auto& s : sinks) s(n);
}

// Serves the wishes in notify_on_done, each a session key to be told of once when work there ends.
// It clears the flag in the given records too, so it has to run before they are compared. The
// wishes change in memory only; saving them is a separate step.
std::vector<PlainNotice> ManagerState::done_notices(std::vector<RemoteSession>& sessions, std::int64_t now) {
  std::vector<PlainNotice> out;
  if (!local_) return out;
  // A wish taken back drops what was watched for it, so a later wish for the same session starts
  // from a new first sight.
  std::erase_if(done_, [&](const auto& kv) { return !local_->notify_on_done.contains(kv.first); });
  std::erase_if(pane_watch_, [&](const auto& kv) { return !local_->notify_on_done.contains(kv.first); });
  auto tell = [&](const std::string& key, const DoneWatch& entry) {
    // The wish is spent before the duplicate check, so it goes even when no notice comes of it.
    local_->notify_on_done.erase(key);
    PlainNotice n;
    n.key = key;
    n.host_id = entry.host_id;
    n.id = fmt::format("done:{}:{}", key, now);
    if (!notified_.insert(n.id)) return;
    n.label = entry.name;
    if (auto h = hosts_.find(entry.host_id); h != hosts_.end()) n.host_name = h->second.name;
    n.title = entry.agent;
    n.body = entry.activity.value_or(std::string());
    n.failed = entry.failed;
    n.at_ms = now;
    out.push_back(std::move(n));
  };
  std::set<std::string> listed;
  for (auto& s : sessions) {
    listed.insert(s.key);
    // A plain shell's wish is for its next command's end (its prompt marks).
    if (s.backend == mux::MuxBackend::plain || !s.notify_on_done) continue;
    auto& watch = done_[s.key];  // armed on the first sight after the wish
    // Both checks run at each sight, before either result is used, so neither misses a step
    // because the other one fired.
    const bool agent_done = observe(watch, sight_of(s), s);
    // A command in one of its panes ended, or the pane did, or went back to its shell.
    const auto pane_end = pane_finished(pane_watch_[s.key], s, facts_, now);
    if (!agent_done && !pane_end) continue;
    // watch refers into done_, so its content is moved out before the erase below.
    auto entry = std::move(watch);
    // If both ended at once the agent's end is told. For a pane's end alone the command takes the
    // agent's place, and the agent's activity and failure are cleared; pane_end is set here,
    // because one of the two must be.
    if (!agent_done) {
      entry.agent = pane_end->command;
      entry.activity.reset();
      entry.failed = false;
    }
    done_.erase(s.key);
    pane_watch_.erase(s.key);
    s.notify_on_done = false;
    tell(s.key, entry);
  }
  // A watched session that is gone ended (its host's listing or snapshot
  // dropped it): its end is told when its agent worked, and the wish goes.
  for (auto it = done_.begin(); it != done_.end();) {
    // done_ holds the sessions seen since their wish, so a wish for a session not listed yet is
    // left waiting.
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    // A pane ran a command when the session ended: that work ended with it.
    bool ran = false;
    if (auto p = pane_watch_.find(it->first); p != pane_watch_.end()) {
      for (const auto& [id, a] : p->second) {
        // A pane back at its shell is no command and counts only while running is true; an unset
        // running does not count.
        const bool command = a.command && !a.command->empty() && !mux::is_shell_command(*a.command);
        // The first pane found with work names the notice, unless the agent itself worked, whose
        // name then stays.
        if (!ran && (command || a.running == true) && !it->second.worked) it->second.agent = a.command.value_or("");
        ran = ran || command || a.running == true;
      }
      pane_watch_.erase(p);
    }
    // With no work seen the wish ends silently. tell reads its key and entry from done_, so the
    // erase has to follow it.
    if (it->second.worked || ran) tell(it->first, it->second);
    else local_->notify_on_done.erase(it->first);
    it = done_.erase(it);
  }
  return out;
}

// Counts only wishes for tmux sessions stored under this host; before the local state is loaded
// there are none.
bool ManagerState::done_awaited(const std::string& host_id) {
  std::lock_guard lock(mutex_);
  if (!local_) return false;
  auto h = hosts_.find(host_id);
  if (h == hosts_.end()) return false;
  for (const auto& key : local_->notify_on_done)
    if (auto it = h->second.sessions.find(key);
        it != h->second.sessions.end() && it->second.backend == mux::MuxBackend::tmux)
      return true;
  return false;
}

// Sends at once, without comparing with or changing what publish_view keeps.
void ManagerState::send_event(const ViewEvent& e) {
  std::vector<Watcher> watchers;
  {
    std::lock_guard lock(mutex_);
    watchers = watchers_;
  }
  for (const auto& w : watchers) w(e);
}

// This may move an agent's track before a publish does. The change is still told later, since
// publish_view compares with published_ and not with the tracks.
std::vector<RemoteSession> ManagerState::tracked_sessions() {
  std::lock_guard lock(mutex_);
  return collect_sessions();
}

std::vector<ListingEntry> ManagerState::listing() {
  std::lock_guard lock(mutex_);
  return build_listing(collect_sessions());
}

// Gives the wait instead of sleeping through it, so the lock is not held meanwhile; mark_sent then
// records the send.
std::chrono::nanoseconds ManagerState::send_wait(const std::string& key, const std::string& pane) {
  std::lock_guard lock(mutex_);
  return pacing_.wait_for(key, pane);
}

void ManagerState::mark_sent(const std::string& key, const std::string& pane) {
  std::lock_guard lock(mutex_);
  pacing_.sent(key, pane);
}

void ManagerState::set_send_clock(SendPacing::Clock clock) {
  std::lock_guard lock(mutex_);
  // The new object starts empty, so sends marked before are forgotten.
  pacing_ = SendPacing(std::move(clock));
}

// Parsing and pruning need no shared state and run before the lock. A second load is dropped, so
// changes made since the first one survive.
void ManagerState::load_local(std::string_view text, std::int64_t now_ms) {
  auto state = mux::LocalState::from_json(text);
  state.prune(now_ms);
  std::lock_guard lock(mutex_);
  if (!local_) local_ = std::move(state);
}

bool ManagerState::local_loaded() {
  std::lock_guard lock(mutex_);
  return local_.has_value();
}

// False means either that nothing is loaded or that the callback returned false. The callback runs
// under the lock and must not call back into this class.
bool ManagerState::update_local(const std::function<bool(mux::LocalState&)>& change) {
  std::lock_guard lock(mutex_);
  // Before the load a change would start from nothing, and its save would
  // write that nothing over the file.
  if (!local_) return false;
  return change(*local_);
}

// Unloaded, this gives the text of an empty state; save_local_state asks local_loaded first, so
// that text does not replace the file.
std::string ManagerState::local_text() {
  std::lock_guard lock(mutex_);
  return local_ ? local_->to_json() : mux::LocalState{}.to_json();
}

std::optional<mux::HostLocal> ManagerState::host_local(const std::string& host_id) {
  std::lock_guard lock(mutex_);
  if (!local_) return std::nullopt;
  auto it = local_->hosts.find(host_id);
  if (it == local_->hosts.end()) return std::nullopt;
  return it->second;
}

void ManagerState::open_plain(PlainShell shell) {
  std::lock_guard lock(mutex_);
  plain_.open(std::move(shell));
}

void ManagerState::close_plain(const std::string& id) {
  bool gone = false;
  {
    std::lock_guard lock(mutex_);
    gone = plain_.close(id);
  }
  if (gone) publish_view();
}

void ManagerState::track_plain(const PlainEvent& e) {
  const auto now = clock_();
  PlainChange change;
  {
    std::lock_guard lock(mutex_);
    // Null before the local state is loaded, as there are no wishes yet.
    change = plain_.track(e, now, local_ ? &local_->notify_on_done : nullptr);
  }
  if (change.notice) send_event(*change.notice);
  // A "done:" notice publishes even without another change, because the records' notify_on_done
  // flag is read from the wishes.
  if (change.changed || (change.notice && change.notice->id.starts_with("done:"))) publish_view();
}

std::optional<PlainShell> ManagerState::plain_shell(const std::string& id) {
  std::lock_guard lock(mutex_);
  return plain_.shell(id);
}

std::optional<std::string> ManagerState::herdr_socket(const std::string& host_id) {
  std::lock_guard lock(mutex_);
  auto it = hosts_.find(host_id);
  if (it == hosts_.end()) return std::nullopt;
  const auto& h = it->second;
  // A socket set on the host decides alone: if it does not pass, the answer is none and discovered
  // ones are not tried. Without one, the first discovered path that passes is taken.
  if (h.herdr_socket) {
    if (herdr_socket_candidate(*h.herdr_socket)) return h.herdr_socket;
    return std::nullopt;
  }
  for (const auto& s : h.discovered_herdr_sockets)
    if (herdr_socket_candidate(s)) return s;
  return std::nullopt;
}

// Lists discovered paths only; a socket set on the host is not added.
std::vector<std::string> ManagerState::herdr_sockets(const std::string& host_id) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  auto it = hosts_.find(host_id);
  if (it == hosts_.end()) return out;
  for (const auto& s : it->second.discovered_herdr_sockets)
    if (herdr_socket_candidate(s)) out.push_back(s);
  return out;
}

bool ManagerState::herdr_socket_found(const std::string& host_id, std::string_view session_key) {
  const auto socket = mux::herdr::SessionKey::socket(session_key);
  if (!socket) return false;
  // Takes the lock inside, so none is held here.
  const auto sockets = herdr_sockets(host_id);
  return std::find(sockets.begin(), sockets.end(), *socket) != sockets.end();
}

void ManagerState::note_shown(const std::string& tab_session,
                              std::optional<std::pair<std::string, std::string>> key_pane) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = shown_.bind(tab_session, std::move(key_pane));
  }
  // Records carry open_here from shown_, so a new binding changes the view. note_recent_pane
  // changes nothing a record shows and does not publish.
  if (changed) publish_view();
}

void ManagerState::note_recent_pane(const std::string& tab_session, std::optional<std::string> pane) {
  std::lock_guard lock(mutex_);
  (void)shown_.recent(tab_session, std::move(pane));
}

std::optional<std::string> ManagerState::recent_pane(const std::string& key) {
  std::lock_guard lock(mutex_);
  return shown_.recent_pane(key);
}

}  // namespace korvane::core::multiplexer
