/*
 * Routes between sessions, tmux links and panes, and turns agent, command and terminal events into
 * notices. Links are held weakly under their key, so a lookup has to cope with a missing entry as
 * well as with a link that has gone. The state is split over several mutexes, and stored callbacks
 * are copied out under a lock and called after its release, so they may call back into the hub.
 * follow() ties the hub to a ManagerState: listing changes lead to notice_for, agent notices
 * through tell_agent to notify_text, which composes, stores and sends.
 */
#include "core/mux/hub.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/crypto/hash.h"
#include "mux/text.h"

namespace korvane::core::multiplexer {

namespace {

// The bare prefix is six characters long and does not count: "herdr:" is no herdr key, "herdr:x"
// is one.
bool herdr_key(const std::string& key) { return key.size() > 6 && key.starts_with("herdr:"); }

}  // namespace

// The session is held weakly: the link does not keep it alive, and current_session() gives null
// once it has gone.
void TmuxLink::show_in(std::weak_ptr<HubSession> s) {
  std::lock_guard lock(mutex_);
  session_ = std::move(s);
}

std::shared_ptr<HubSession> TmuxLink::current_session() const {
  std::lock_guard lock(mutex_);
  return session_.lock();
}

void TmuxLink::set_pane_link(std::shared_ptr<PaneLink> link) {
  std::lock_guard lock(mutex_);
  pane_link_ = std::move(link);
}

std::shared_ptr<PaneLink> TmuxLink::pane_link() const {
  std::lock_guard lock(mutex_);
  return pane_link_;
}

void TmuxLink::set_pane_session(PaneSession f) {
  std::lock_guard lock(mutex_);
  pane_session_ = std::move(f);
}

// The callback runs on a copy with the lock released, so it may use this link itself without
// deadlock. With no callback set, no session is found.
std::optional<std::string> TmuxLink::session_of_pane(const std::string& pane) const {
  PaneSession f;
  {
    std::lock_guard lock(mutex_);
    f = pane_session_;
  }
  return f ? f(pane) : std::nullopt;
}

// A second link with the same key takes the place of the first.
void MuxHub::add_link(const std::shared_ptr<TmuxLink>& link) {
  std::lock_guard lock(links_mutex_);
  links_[link->key()] = link;
}

// The error tells the cases apart: a herdr key is unsupported, any other key without the "tmux:"
// prefix is invalid input, and a tmux key whose link is absent or gone is not found.
std::expected<std::shared_ptr<TmuxLink>, CodedError> MuxHub::find_tmux_target(const std::string& key) const {
  if (herdr_key(key)) return std::unexpected(CodedError::core(ErrorCode::unsupported));
  if (!key.starts_with("tmux:")) return std::unexpected(CodedError::core(ErrorCode::invalid_input));
  std::lock_guard lock(links_mutex_);
  auto it = links_.find(key);
  if (it == links_.end()) return std::unexpected(CodedError::core(ErrorCode::not_found));
  auto link = it->second.lock();
  if (!link) return std::unexpected(CodedError::core(ErrorCode::not_found));
  return link;
}

// The session the link shows now comes first. A link that is gone or shows nothing falls through
// to the caller's own session id, and only when that finds nothing either is the target not found.
std::expected<std::shared_ptr<HubSession>, CodedError> MuxHub::resolve_target(
    const std::string& key, const std::optional<std::string>& session_id, const SessionLookup& lookup) const {
  std::shared_ptr<TmuxLink> link;
  {
    std::lock_guard lock(links_mutex_);
    if (auto it = links_.find(key); it != links_.end()) link = it->second.lock();
  }
  // The link's own lock only once the map's is let go.
  if (link)
    if (auto shown = link->current_session()) return shown;
  if (session_id && lookup)
    if (auto own = lookup(*session_id)) return own;
  return std::unexpected(CodedError::core(ErrorCode::not_found));
}

void MuxHub::drop_link(const std::shared_ptr<TmuxLink>& link) {
  if (!link) return;
  std::lock_guard lock(links_mutex_);
  auto it = links_.find(link->key());
  if (it == links_.end()) return;
  // The entry goes only if it is dead or still this link's. When a newer link has taken over the
  // key, dropping the old one must leave the newer one reachable.
  if (auto held = it->second.lock(); !held || held == link) links_.erase(it);
}

// Overwrites an earlier binding of the session and, unlike update_link and unbind, does not call
// the forwarding callback.
void MuxHub::bind(const std::string& session_id, const std::string& link_key, const std::string& pane) {
  std::lock_guard lock(bindings_mutex_);
  bindings_[session_id] = PaneBinding{link_key, pane, herdr_key(link_key)};
}

std::optional<PaneBinding> MuxHub::binding(const std::string& session_id) const {
  std::lock_guard lock(bindings_mutex_);
  auto it = bindings_.find(session_id);
  if (it == bindings_.end()) return std::nullopt;
  return it->second;
}

// Binds the session standing on a pane the first time it is seen. An existing binding is left as
// it is, even if it names another pane, and the forwarding callback hears only of a binding made
// here.
void MuxHub::update_link(const std::string& link_key, const std::string& pane, const SessionLookup& live) {
  std::shared_ptr<TmuxLink> link;
  {
    std::lock_guard lock(links_mutex_);
    auto it = links_.find(link_key);
    if (it == links_.end()) return;
    link = it->second.lock();
  }
  if (!link) return;
  auto session_id = link->session_of_pane(pane);
  if (!session_id) return;
  {
    std::lock_guard lock(bindings_mutex_);
    if (bindings_.contains(*session_id)) return;
  }
  // The lookup is foreign code, so it runs between the two locked sections. Without a lookup, or
  // for a session it does not find, nothing is bound.
  if (!live || !live(*session_id)) return;
  PaneBinding b{link_key, pane, herdr_key(link_key)};
  Forwarding forward;
  {
    std::lock_guard lock(bindings_mutex_);
    // Another caller may have bound it between the two looks.
    if (!bindings_.emplace(*session_id, b).second) return;
    forward = forwarding_;
  }
  if (forward) forward(*session_id, b);
}

void MuxHub::refresh_named_links(const std::string& link_key, const std::vector<std::string>& panes,
                                 const SessionLookup& live) {
  for (const auto& pane : panes) update_link(link_key, pane, live);
}

void MuxHub::unbind(const std::string& session_id) {
  Forwarding forward;
  {
    std::lock_guard lock(bindings_mutex_);
    // A session without a binding ends here, so a repeated unbind is not forwarded twice.
    if (bindings_.erase(session_id) == 0) return;
    forward = forwarding_;
  }
  if (forward) forward(session_id, std::nullopt);
}

void MuxHub::set_forwarding(Forwarding f) {
  std::lock_guard lock(bindings_mutex_);
  forwarding_ = std::move(f);
}

void MuxHub::set_session_panes(const std::string& session_id, std::vector<std::string> panes) {
  std::lock_guard lock(pane_lists_mutex_);
  // An empty list removes the entry; pick_recent_pane treats a session without an entry as one
  // without panes.
  if (panes.empty()) pane_lists_.erase(session_id);
  else pane_lists_[session_id] = std::move(panes);
}

void MuxHub::note_pane_activity(const std::string& pane, std::uint64_t stamp) {
  std::lock_guard lock(pane_activity_mutex_);
  auto& at = pane_activity_[pane];
  // A new entry starts at 0, and the maximum keeps a late report from turning the stamp back:
  // after 9, a stamp of 7 leaves 9.
  at = std::max(at, stamp);
}

void MuxHub::set_recent_pane_sink(RecentPane f) {
  std::lock_guard lock(pane_lists_mutex_);
  recent_sink_ = std::move(f);
}

// Picks the pane with the highest stamp, but only when all of the session's panes have one. With
// stamps 5 and 9 the second pane is chosen; if the second had none, the answer would be none
// rather than the first. The sink is told the outcome in both cases.
std::optional<std::string> MuxHub::pick_recent_pane(const std::string& session_id) {
  std::vector<std::string> panes;
  RecentPane sink;
  {
    std::lock_guard lock(pane_lists_mutex_);
    if (auto it = pane_lists_.find(session_id); it != pane_lists_.end()) panes = it->second;
    sink = recent_sink_;
  }
  std::optional<std::string> chosen;
  {
    std::lock_guard lock(pane_activity_mutex_);
    std::optional<std::uint64_t> best;
    bool all = !panes.empty();
    for (const auto& p : panes) {
      auto it = pane_activity_.find(p);
      if (it == pane_activity_.end()) {
        all = false;
        break;
      }
      // The comparison is strict, so of panes with equal stamps the one earlier in the list is
      // kept.
      if (!best || it->second > *best) best = it->second, chosen = p;
    }
    if (!all) chosen.reset();
  }
  if (sink) sink(session_id, chosen);
  return chosen;
}

bool MuxHub::suppressed() const {
  std::lock_guard lock(notices_mutex_);
  return suppressed_ > 0;
}

// The lock holds at most one share of the suppressed_ counter. Repeated calls with the same value
// return early; otherwise two locks followed by one unlock would leave notices suppressed.
void MuxHub::set_locked(bool locked) {
  std::lock_guard lock(notices_mutex_);
  if (locked == locked_) return;
  locked_ = locked;
  if (locked) ++suppressed_;
  else if (suppressed_ > 0) --suppressed_;
}

bool MuxHub::push_notice(HubNotice n) {
  std::lock_guard lock(notices_mutex_);
  // A notice that arrives while suppressed is dropped, not queued for later.
  if (suppressed_ != 0) return false;
  notices_.push_back(std::move(n));
  while (notices_.size() > kNoticeRing) notices_.pop_front();
  return true;
}

std::vector<HubNotice> MuxHub::notices() const {
  std::lock_guard lock(notices_mutex_);
  return {notices_.begin(), notices_.end()};
}

// Adds to the ring only: no sink is called, and older notices with the same key stay. The name
// shown falls back from display_name to app to agent_id.
void MuxHub::forward(const AgentNotice& n) {
  const auto& who = n.agent.display_name.empty() ? n.agent.app : n.agent.display_name;
  push_notice(HubNotice{n.key, fmt::format("{} needs you", who.empty() ? n.agent.agent_id : who), true, false});
}

namespace {

struct Texts {
  const char* place;
  const char* error;
  const char* waiting_for;
  const char* waiting;
  const char* finished;
};
// The placeholders must match the names notify_text passes to put_in, in both languages; one that
// is not replaced would be shown as it stands. The two escaped bytes are the middle dot in UTF-8.
constexpr Texts kEnglish{"{host} \xc2\xb7 {session}", "{agent} stopped with an error", "{agent} is waiting for you: {request}",
                         "{agent} is waiting for you", "The command has finished."};
constexpr Texts kGerman{"{host} \xc2\xb7 {session}", "{agent} ist mit einem Fehler stehen geblieben",
                        "{agent} wartet auf dich: {request}", "{agent} wartet auf dich", "Der Befehl ist fertig."};

// Every `name` in `text` replaced, left to right; what was put in is not read again.
std::string put_in(std::string text, std::string_view name, std::string_view value) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, from)) {
    out.append(text, from, at - from);
    out.append(value);
    from = at + name.size();
  }
  out.append(text, from);
  return out;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The key is the first 16 bytes of the identity's SHA-256 as 32 hex digits, so equal identities
// give equal keys. Without an identity it is empty.
std::string notice_key(const std::optional<std::string>& identity) {
  if (!identity) return {};
  const auto d = crypto::sha256(as_bytes(*identity));
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

NoticeAction action_of(mux::RequestAction a) {
  switch (a) {
    case mux::RequestAction::approve: return {"approve", "action.allow", false, true, false};
    case mux::RequestAction::deny: return {"deny", "action.deny", true, true, false};
    case mux::RequestAction::reply: return {"reply", "action.reply", false, true, true};
    case mux::RequestAction::open: return {"open", "action.open", false, false, false};
  }
  // A value the switch does not name is offered as plain opening.
  return {"open", "action.open", false, false, false};
}

}  // namespace

void MuxHub::set_sinks(NoticeSink notices, CountSink counts) {
  std::lock_guard lock(settings_mutex_);
  notice_sink_ = std::move(notices);
  count_sink_ = std::move(counts);
}

void MuxHub::set_language(std::string code) {
  std::lock_guard lock(settings_mutex_);
  // Only the exact code "de" selects German; any other gives the English texts.
  german_ = code == "de";
}

void MuxHub::set_host_names(HostName names) {
  std::lock_guard lock(settings_mutex_);
  host_names_ = std::move(names);
}

void MuxHub::set_active_pane(std::optional<FrontPane> pane) {
  std::lock_guard lock(settings_mutex_);
  active_pane_ = std::move(pane);
}

std::optional<FrontPane> MuxHub::active_pane() const {
  std::lock_guard lock(settings_mutex_);
  return active_pane_;
}

// True means the sink was given the notice. The settings are copied out together first, so one
// notice is composed from one consistent set and the host name callback runs without a lock.
bool MuxHub::notify_text(NoticeEvent e) {
  NoticeSink sink;
  HostName names;
  bool german = false;
  std::optional<FrontPane> active;
  {
    std::lock_guard lock(settings_mutex_);
    sink = notice_sink_;
    names = host_names_;
    german = german_;
    active = active_pane_;
  }
  if (!sink) return false;
  {
    std::lock_guard lock(notices_mutex_);
    if (suppressed_ != 0) return false;
  }
  const auto key = notice_key(e.identity);
  // A once event is held back while a notice with its key is in the ring; after newer notices have
  // pushed that one out, it can be told again. The check for the pane in front applies only to the
  // other events.
  if (e.once) {
    std::lock_guard lock(notices_mutex_);
    if (std::any_of(notices_.begin(), notices_.end(), [&](const HubNotice& n) { return n.key == key; })) return false;
  } else if (e.pane && active && active->pane == *e.pane && active->session_key == e.session_key) {
    return false;  // the user is looking at it
  }
  const Texts& t = german ? kGerman : kEnglish;
  auto host = names ? mux::clean_text(names(e.host_id), 64) : std::string();
  // Without a name callback, or when cleaning leaves nothing of the name, the host's id stands in.
  if (host.empty()) host = e.host_id;
  const auto session = mux::clean_text(e.session_name, 64);
  // Without a session name the place is the host alone, so no separator is left dangling.
  const auto place = session.empty() ? host : put_in(put_in(t.place, "{host}", host), "{session}", session);

  HubNotice n;
  n.key = key;
  n.host_id = e.host_id;
  n.link = std::move(e.link);
  n.repeats = !e.once;
  n.title = place;
  n.session_key = std::move(e.session_key);
  n.pane = e.pane.value_or(std::string());
  if (auto* a = std::get_if<AgentAttention>(&e.what)) {
    n.attention = true;
    n.agent = a->agent;
    const auto& who = !a->agent.display_name.empty() ? a->agent.display_name : a->agent.app;
    const auto agent = mux::clean_text(who.empty() ? a->agent.agent_id : who, 64);
    std::optional<std::string> request;
    // A summary of nothing but white space counts as none; otherwise the text would end after the
    // colon.
    if (a->agent.pending && !blank(a->agent.pending->summary))
      request = mux::clean_text(a->agent.pending->summary, 300);
    // The error state goes before a pending request in the text, yet the request's actions are
    // still attached below.
    if (a->agent.state == mux::AgentState::error) n.text = put_in(t.error, "{agent}", agent);
    else if (request) n.text = put_in(put_in(t.waiting_for, "{agent}", agent), "{request}", *request);
    else n.text = put_in(t.waiting, "{agent}", agent);
    if (a->agent.pending)
      for (const auto action : a->agent.pending->actions) n.actions.push_back(action_of(action));
  } else if (std::holds_alternative<CommandFinished>(e.what)) {
    n.text = t.finished;
  } else {
    // This branch relies on there being no further kind of event: another alternative in the
    // variant would make std::get throw here.
    const auto& tn = std::get<TerminalNotification>(e.what);
    // The place goes in before the title, so a title that itself contains "{place}" is shown as
    // sent instead of being filled in.
    if (tn.title) n.title = put_in(put_in("{title} \xc2\xb7 {place}", "{place}", place), "{title}", *tn.title);
    n.text = tn.body;
  }
  // A terminal notification's title and body come from the event as they are and are cleaned only
  // here, so this must stay ahead of both the ring and the sink.
  n.title = mux::clean_text(n.title, 120);
  n.text = mux::clean_text(n.text, 400);
  {
    std::lock_guard lock(notices_mutex_);
    // Earlier notices with this key leave first, so the new one takes their place at the end of
    // the ring.
    std::erase_if(notices_, [&](const HubNotice& old) { return old.key == n.key; });
    notices_.push_back(n);
    while (notices_.size() > kNoticeRing) notices_.pop_front();
  }
  sink(n);
  return true;
}

// Tells the count sink how many tracked sessions need input, and only when that number differs
// from the one told last. The number is noted under the lock before the sink runs, so two callers
// arriving with the same count tell it once.
void MuxHub::notice_for(ManagerState& manager) {
  std::uint64_t asking = 0;
  for (const auto& s : manager.tracked_sessions())
    if (s.state == mux::RemoteSessionState::needs_input) ++asking;
  // Capped instead of wrapped: 4294967296 asking sessions would otherwise be told as 0.
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(asking, UINT32_MAX));
  CountSink sink;
  {
    std::lock_guard lock(settings_mutex_);
    if (told_count_ == count) return;
    told_count_ = count;
    sink = count_sink_;
  }
  if (sink) sink(count);
}

// The callbacks hold the hub weakly, so being registered with the manager does not keep it alive,
// and they do nothing once it has gone. The manager is captured as a plain pointer and has to be
// alive whenever they run.
void MuxHub::follow(const std::shared_ptr<MuxHub>& hub, ManagerState& manager) {
  std::weak_ptr<MuxHub> weak = hub;
  ManagerState* m = &manager;
  manager.watch([weak, m](const ViewEvent& e) {
    auto h = weak.lock();
    if (!h) return;
    if (!std::holds_alternative<ListingChanged>(e)) return;
    {
      std::lock_guard lock(h->notices_mutex_);
      // Returning here leaves told_count_ untouched, so the first listing change after the
      // suppression ends still tells a count that moved meanwhile.
      if (h->suppressed_ != 0) return;
    }
    h->notice_for(*m);
  });
  manager.on_notice([weak, m](const AgentNotice& n) {
    auto h = weak.lock();
    if (!h || !(n.key.starts_with("tmux:") || n.key.starts_with("plain:"))) return;
    h->tell_agent(*m, n.host_id, n.key, n.agent);
  });
}

// The session name comes from the host's listing or, for a plain shell, from its label, looked up
// without the six-character prefix: "plain:3" asks for shell "3". If neither gives a name, it
// stays empty and the title shows the host alone.
bool MuxHub::tell_agent(ManagerState& manager, const std::string& host_id, const std::string& key,
                        const AgentInfo& agent) {
  NoticeEvent e;
  e.session_key = key;
  if (auto host = manager.host(host_id))
    if (auto it = host->sessions.find(key); it != host->sessions.end()) e.session_name = it->second.name;
  // A plain shell's record is the manager's own, by its label.
  if (e.session_name.empty() && key.starts_with("plain:"))
    if (auto shell = manager.plain_shell(key.substr(6))) e.session_name = shell->label;
  // Agent and request together make the identity: agent a1 with request r7 gives "agent:a1:r7".
  // The same request therefore has the same notice key each time, while a new request of that
  // agent gets its own.
  e.identity = fmt::format("agent:{}:{}", agent.agent_id, agent.pending ? agent.pending->request_id : "");
  e.what = AgentAttention{agent};
  e.host_id = host_id;
  e.pane = agent.pane;
  return notify_text(std::move(e));
}

}  // namespace korvane::core::multiplexer
