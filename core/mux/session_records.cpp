/*
 * Turns the manager's in-memory sessions of a host into portable records and keeps the store in
 * step with them. ManagerState chooses what to write while it holds its mutex and returns plain
 * values; the coroutines then await the store with that lock released. stored_records_ keeps the
 * last record handed out for a host and key, and later passes compare against it, so an unchanged
 * session is not written every time. Attaching and ending change the manager's state first and the
 * store afterwards.
 */
#include "core/mux/session_records.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/log.h"
#include "common/record_id.h"
#include "core/mux/approval_profiles.h"
#include "core/mux/local_store.h"

namespace korvane::core::multiplexer {
namespace {

using vault::records::SessionBackend;
using vault::records::SessionRecord;
using vault::records::SessionRecordState;

// Ten minutes, counted from the last_seen of the record last handed out, not from the moment it
// was written.
constexpr std::int64_t kRecordRefreshMs = 600000;

// An error counts like a block: either one turns the whole session's record into needs_input.
bool asks_for_user(mux::AgentState s) { return s == mux::AgentState::blocked || s == mux::AgentState::error; }

// The switch has no default, so compilers that warn about unhandled enumerators can point at a new
// backend. The return after it serves a value that matches no case.
std::string subtitle(const mux::RemoteSession& s) {
  switch (s.backend) {
    case mux::MuxBackend::tmux: return "tmux";
    // The two escaped bytes are a middle dot in UTF-8, so the text does not depend on the encoding
    // the source is read in.
    case mux::MuxBackend::herdr_tui: return fmt::format("herdr \xc2\xb7 {}", s.name);
    case mux::MuxBackend::herdr_core: return "hc";
    case mux::MuxBackend::plain: return "ssh";
  }
  return "tmux";
}

}  // namespace

std::optional<SessionRecord> session_record(const mux::RemoteSession& s) {
  auto host = RecordId::parse(s.host_id);
  if (!host) return std::nullopt;
  SessionRecord r;
  r.key = s.key;
  r.host_id = *host;
  // The number is carried over as it is, so both backend enums must give the same value to the
  // same backend.
  r.backend = static_cast<SessionBackend>(s.backend);
  r.name = s.name;
  r.subtitle = subtitle(s);
  // size_t can be wider than the record's 32 bits; a larger size is held at the maximum instead of
  // wrapping to a small count.
  r.window_count = s.windows.size() > std::numeric_limits<std::uint32_t>::max()
                       ? std::numeric_limits<std::uint32_t>::max()
                       : static_cast<std::uint32_t>(s.windows.size());
  bool needs_you = false;
  for (const auto& a : s.agents) {
    // The first text that is not empty wins: with no display name and app "codex" the agent is
    // listed as "codex", and with neither by its id.
    r.agent_names.push_back(!a.display_name.empty() ? a.display_name : !a.app.empty() ? a.app : a.agent_id);
    needs_you = needs_you || asks_for_user(a.state);
  }
  r.last_state = needs_you ? SessionRecordState::needs_input : SessionRecordState::running;
  r.last_seen = s.last_seen;
  // An unreadable device id becomes a default RecordId; unlike a bad host id it does not cost the
  // record.
  r.last_seen_device = RecordId::parse(s.last_seen_device).value_or(RecordId{});
  return r;
}

std::vector<ManagerState::RecordPut> ManagerState::records_to_store(
    const std::string& host_id, const std::optional<std::pair<std::string, bool>>& attached) {
  // The clock and the profiles are read before the mutex is taken, which keeps that work out of
  // the locked section.
  const auto now = clock_();
  const auto profiles = agent_processes(approval::profile_set());
  std::lock_guard lock(mutex_);
  std::vector<RecordPut> out;
  auto host = hosts_.find(host_id);
  if (host == hosts_.end()) return out;
  // The host's sessions in key order, then its plain shells that have an agent.
  std::vector<std::pair<std::string, mux::RemoteSession>> sessions(host->second.sessions.begin(),
                                                                   host->second.sessions.end());
  // Plain shells are kept outside the host's session map and their records cover other hosts too,
  // hence the filter. The pair copies the key before it takes over the session, as first is built
  // before second.
  if (!plain_.empty())
    for (auto& r : plain_.records(approval::profile_set(), now))
      if (r.host_id == host_id) sessions.emplace_back(r.key, std::move(r));
  for (const auto& [key, session] : sessions) {
    // A tmux pane's agent is what its last listing told; other backends report their own.
    auto record = session_record(session.backend == mux::MuxBackend::tmux ? with_agents(session, facts_, profiles)
                                                                           : session);
    if (!record) continue;
    bool changed = true;
    auto last = stored_records_.find({host_id, key});
    // For the attached session the caller's flag decides and the age test below is passed over, so
    // it is handed out on each such call.
    if (attached && attached->first == key) {
      changed = attached->second;
    } else if (last != stored_records_.end() && last->second.name == record->name &&
               last->second.window_count == record->window_count && last->second.last_state == record->last_state) {
      // Only when it was seen again: written once per 10 minutes of its age.
      if (now - last->second.last_seen < kRecordRefreshMs) continue;
      changed = false;
    }
    // Copied here because the next line moves the record away. The entry notes what was handed
    // out, not what the store has saved.
    stored_records_[{host_id, key}] = *record;
    out.push_back(RecordPut{std::move(*record), changed});
  }
  return out;
}

// Tests and marks the host in one locked step, so of two callers only one gets true. Without
// loaded local state, or with hints off, the answer is false and nothing is marked, which leaves a
// later call free to give the hint.
bool ManagerState::take_agent_hint(const std::string& host_id) {
  const auto profiles = agent_processes(approval::profile_set());
  std::lock_guard lock(mutex_);
  if (!local_ || local_->agent_hint_off) return false;
  if (auto l = local_->hosts.find(host_id); l != local_->hosts.end() && l->second.agent_hint_shown) return false;
  auto host = hosts_.find(host_id);
  if (host == hosts_.end()) return false;
  // Only tmux sessions count: a host whose agents all run in herdr or in plain shells gives false.
  const bool found = std::any_of(host->second.sessions.begin(), host->second.sessions.end(), [&](const auto& kv) {
    return kv.second.backend == mux::MuxBackend::tmux && !with_agents(kv.second, facts_, profiles).agents.empty();
  });
  if (found) local_->hosts[host_id].agent_hint_shown = true;
  return found;
}

// The stored record is dropped as well, so a session that turns up again under the same key is
// handed out as new.
void ManagerState::forget_ended(const std::string& host_id, const std::string& key) {
  std::lock_guard lock(mutex_);
  stored_records_.erase({host_id, key});
  if (auto it = hosts_.find(host_id); it != hosts_.end()) it->second.sessions.erase(key);
  facts_.forget({key});
  // Agent ids are the key, "#" and a pane. The "#" in the prefix keeps key "k1" from taking the
  // agents of "k12" with it.
  const auto prefix = key + "#";
  std::erase_if(agents_, [&](const auto& kv) { return kv.first.starts_with(prefix); });
}

asio::awaitable<void> store_host_records(ManagerState& state, const SessionRecordStore& store, std::string host_id,
                                         std::optional<std::pair<std::string, bool>> attached) {
  if (!store) co_return;
  // The list is complete before the first await, so the manager's mutex is not held while the
  // store works. Each put is awaited before the next one starts.
  for (auto& put : state.records_to_store(host_id, attached)) {
    auto putting = store.put(std::move(put.record), put.changed);
    if (auto done = co_await std::move(putting); !done)
      log::logger("korvane_mux::manager")->warn("session record not saved: {}", done.error().key);
  }
}

asio::awaitable<void> delete_ended(ManagerState& state, const SessionRecordStore& store, std::string host_id,
                                   std::vector<std::string> keys) {
  for (auto& key : keys) {
    // Forgotten before the delete is awaited, so a pass running in between no longer finds it
    // among the host's sessions and writes it back.
    state.forget_ended(host_id, key);
    if (store) {
      auto removing = store.remove(host_id, key);
      if (auto done = co_await std::move(removing); !done)
        log::logger("korvane_mux::manager")->warn("ended session record not deleted: {}", done.error().key);
    }
    // Sent even when the delete failed or there is no store, because the manager has dropped the
    // session either way.
    state.send_event(SessionRemoved{host_id, key});
  }
}

asio::awaitable<Result<void>> mark_attached(ManagerState& state, const LocalStateFile& file,
                                            const SessionRecordStore& store, std::string host_id, std::string key,
                                            std::optional<mux::OwnClient> client) {
  const auto now = state.now();
  auto loading = ensure_local_loaded(state, file, now);
  auto loaded = co_await std::move(loading);
  Result<void> out;
  if (!loaded) {
    out = std::unexpected(std::move(loaded.error()));
  } else {
    (void)state.update_local([&](mux::LocalState& local) {
      local.hosts[host_id].last_attached_key = key;
      if (client) (void)local.add_own_client(host_id, *client, now);
      return true;
    });
    auto saving = save_local_state(state, file);
    if (auto saved = co_await std::move(saving); !saved) out = std::unexpected(std::move(saved.error()));
  }
  // The true flag makes records_to_store hand this key out as changed even if its name, window
  // count and state are the same as last time.
  auto storing = store_host_records(state, store, host_id, std::pair<std::string, bool>{key, true});
  co_await std::move(storing);
  state.publish_view();
  co_return out;
}

}  // namespace korvane::core::multiplexer
