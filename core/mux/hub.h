#pragma once
// The hub's shared state: links to attached multiplexer sessions by key,
// which session shows which pane, and the latest notices. The hub owns no
// link and no session: an attached session owns its link, and a link only
// points back at the session that shows it, so neither keeps the other alive.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/coded_error.h"
#include "common/result.h"
#include "core/mux/front_pane.h"
#include "core/mux/manager_state.h"
#include "core/mux/pane_link.h"

namespace korvane::core::multiplexer {

class AgentService;

// A session of the application as the hub sees it.
class HubSession {
public:
  virtual ~HubSession() = default;
  virtual std::string id_text() const = 0;  // canonical record id
};

// One attached tmux session: made by the attach and owned by the task that follows the
// session until its end; it carries the session's pane link.
class TmuxLink {
public:
  TmuxLink(std::string key, std::string place, std::uint8_t flag) : key_(std::move(key)), place_(std::move(place)), flag_(flag) {}
  const std::string& key() const { return key_; }
  const std::string& place() const { return place_; }
  std::uint8_t flag() const { return flag_; }
  void show_in(std::weak_ptr<HubSession> s);
  std::shared_ptr<HubSession> current_session() const;

  // The attached session's pane link, given by the attach.
  void set_pane_link(std::shared_ptr<PaneLink> link);
  std::shared_ptr<PaneLink> pane_link() const;
  // Which session (its id text) shows a pane of this link; none when none does.
  using PaneSession = std::function<std::optional<std::string>(const std::string& pane)>;
  void set_pane_session(PaneSession f);
  std::optional<std::string> session_of_pane(const std::string& pane) const;

private:
  std::string key_, place_;
  std::uint8_t flag_ = 0;
  mutable std::mutex mutex_;
  std::weak_ptr<HubSession> session_;
  std::shared_ptr<PaneLink> pane_link_;
  PaneSession pane_session_;
};

struct PaneBinding {
  std::string link_key;
  std::string pane;
  bool herdr = false;  // the key begins with "herdr:" and names something
  bool operator==(const PaneBinding&) const = default;
};

// What a notice offers for a pending request, by the request's option.
struct NoticeAction {
  std::string key, label_key;  // "approve" / "action.allow", ...
  bool denies = false, answers = false, replies = false;
  bool operator==(const NoticeAction&) const = default;
};

struct HubNotice {
  std::string key;
  std::string text;        // the body
  bool attention = false;  // counts towards the badge until read
  bool read = false;
  std::string title;
  std::vector<NoticeAction> actions;
  std::string link, host_id;
  bool repeats = true;  // false for an event that is told once
  // What the notice is about, for whoever shows it: the session, the pane
  // and, for an agent that asks, the agent with its request.
  std::string session_key, pane;
  std::optional<mux::AgentInfo> agent;
};

// Something the user may want to hear of.
struct AgentAttention {
  AgentInfo agent;
};
struct CommandFinished {};
struct TerminalNotification {
  std::string body;
  std::optional<std::string> title;
};
struct NoticeEvent {
  std::optional<std::string> identity;  // the notice's key is made from it
  std::string session_name;
  std::variant<AgentAttention, CommandFinished, TerminalNotification> what;
  std::string host_id;
  std::optional<std::string> pane;
  bool once = false;  // told at most once while its notice is in the ring
  std::string link;   // the deep link the notice opens, formed by the caller
  std::string session_key;
};

class MuxHub {
public:
  static constexpr std::size_t kNoticeRing = 256;
  using SessionLookup = std::function<std::shared_ptr<HubSession>(const std::string& id_text)>;

  // The hub's start once the manager runs (the host book is open): the hub
  // keeps the manager (weakly) and hears its views and notices from then on.
  static void start(const std::shared_ptr<MuxHub>& hub, const std::shared_ptr<AgentService>& manager,
                    std::string language);
  std::shared_ptr<AgentService> manager() const;

  // A tmux session attached again after its connection was lost: the host's
  // sessions listed again over the new connection, and the session bound
  // anew to its pane in front once it shows it. "invalid_input" for no
  // session key, "unsupported" for a herdr key, "not_found" for a key with no
  // link or a pane that never shows, "vault_locked" while the vault is,
  // "cancelled" without a manager; the manager's own errors as they are.
  struct Reattach {
    std::string key, host;
    std::function<asio::awaitable<std::optional<std::string>>()> front_pane;  // waits for it to show
    SessionLookup live;
  };
  static asio::awaitable<Result<void>> reattach(std::shared_ptr<MuxHub> hub, Reattach r);

  // Links: registered by the attach, forgotten at its end or when their owner goes.
  void add_link(const std::shared_ptr<TmuxLink>& link);
  std::expected<std::shared_ptr<TmuxLink>, CodedError> find_tmux_target(const std::string& key) const;
  // The session an activation brings to the front: the one that shows the
  // key's link now, else the caller's own session while `lookup` still has
  // it; "not_found" otherwise.
  std::expected<std::shared_ptr<HubSession>, CodedError> resolve_target(const std::string& key,
                                                                         const std::optional<std::string>& session_id,
                                                                         const SessionLookup& lookup) const;
  // The end of one attach: its key forgotten only while it still names this
  // link (another attach of the same session may have entered it since).
  void drop_link(const std::shared_ptr<TmuxLink>& link);

  void bind(const std::string& session_id, const std::string& link_key, const std::string& pane);
  std::optional<PaneBinding> binding(const std::string& session_id) const;
  // The pane of a link bound to the session that shows it, unless that
  // session is bound already or no longer live; each new binding goes to the
  // forwarding sink once.
  void update_link(const std::string& link_key, const std::string& pane, const SessionLookup& live);
  // Each of a session's named panes offered to update_link, in order (after
  // a window went, the session is bound again to a pane it still shows).
  void refresh_named_links(const std::string& link_key, const std::vector<std::string>& panes,
                           const SessionLookup& live);
  void unbind(const std::string& session_id);
  // Each new binding, and the end of each (none), goes to the forwarding
  // sink: the manager learns which sessions this client shows.
  using Forwarding = std::function<void(const std::string& session_id, const std::optional<PaneBinding>&)>;
  void set_forwarding(Forwarding f);

  // The panes a session shows (their ids), and when each was last used.
  void set_session_panes(const std::string& session_id, std::vector<std::string> panes);
  void note_pane_activity(const std::string& pane, std::uint64_t stamp);
  // The session's pane used last, handed to the recent-pane sink too: none
  // when the session lists none or one of them was never used.
  using RecentPane = std::function<void(const std::string& session_id, std::optional<std::string> pane)>;
  void set_recent_pane_sink(RecentPane f);
  std::optional<std::string> pick_recent_pane(const std::string& session_id);

  // Notices: raised only while nothing suppresses them (a locked vault).
  // The vault locked (one suppression however often it is said) or open again.
  void set_locked(bool locked);
  // Something suppresses notices now (the vault is locked).
  bool suppressed() const;
  bool push_notice(HubNotice n);
  std::vector<HubNotice> notices() const;

  // A manager event as hub notices: an agent that asks for the user.
  void forward(const AgentNotice& n);
  // An agent of the session `key` that asks for the user (or stopped with an
  // error), as a notice event; the manager and herdr's links tell each
  // request once, so the hub does not mark it told once and the pane in front
  // holds it back.
  bool tell_agent(ManagerState& manager, const std::string& host_id, const std::string& key, const AgentInfo& agent);

  // Where notices and the attention count go, the user's language, the host
  // names for the titles (empty: unknown), the pane in front and whether
  // notices for it are wanted.
  using NoticeSink = std::function<void(const HubNotice&)>;
  using CountSink = std::function<void(std::uint32_t)>;
  using HostName = std::function<std::string(const std::string& host_id)>;
  void set_sinks(NoticeSink notices, CountSink counts);
  void set_language(std::string code);  // "de" is German, anything else English
  void set_host_names(HostName names);
  // The pane in front (none: the window is not active, or its front tab
  // shows no multiplexer pane); a notice about that very pane is not raised.
  void set_active_pane(std::optional<FrontPane> pane);
  std::optional<FrontPane> active_pane() const;

  // Composes the event's notice, keeps it in the ring (replacing one of the
  // same key) and hands it to the sink, outside every lock. Without a sink,
  // while suppressed, for an event told once whose notice is still in the
  // ring, or for the pane in front (unless always), nothing. Whether a
  // notice was raised.
  bool notify_text(NoticeEvent e);
  // The number of sessions that ask for the user, to the count sink when it
  // changed since the last one handed out.
  void notice_for(ManagerState& manager);

  // The manager's views as attention counts (unless suppressed) and its
  // tmux and plain shell agents that ask for the user as notices (herdr's
  // links tell their own classified requests). The manager outlives the
  // hub's use of it; a hub that goes first leaves its watcher idle.
  static void follow(const std::shared_ptr<MuxHub>& hub, ManagerState& manager);

  // Held sessions: the deadline (ms since the epoch) until which each is kept
  // with no terminal on it, by session id text, with its host; none once it
  // resumes or closes. Each change works out its host's deadline again.
  void set_hold(const std::string& session_id, const std::string& host_id, std::optional<std::uint64_t> deadline);
  // The latest deadline of the host's held sessions.
  std::optional<std::uint64_t> host_hold(const std::string& host_id) const;

private:
  mutable std::mutex manager_mutex_;
  std::weak_ptr<AgentService> manager_;
  mutable std::mutex links_mutex_;
  std::map<std::string, std::weak_ptr<TmuxLink>> links_;
  mutable std::mutex bindings_mutex_;
  std::map<std::string, PaneBinding> bindings_;
  Forwarding forwarding_;  // under bindings_mutex_, called outside it
  mutable std::mutex pane_lists_mutex_;
  std::map<std::string, std::vector<std::string>> pane_lists_;
  RecentPane recent_sink_;  // under pane_lists_mutex_, called outside it
  mutable std::mutex pane_activity_mutex_;
  std::map<std::string, std::uint64_t> pane_activity_;
  mutable std::mutex notices_mutex_;
  std::deque<HubNotice> notices_;
  std::uint32_t suppressed_ = 0;
  bool locked_ = false;
  mutable std::mutex settings_mutex_;
  NoticeSink notice_sink_;
  CountSink count_sink_;
  HostName host_names_;
  bool german_ = false;
  std::optional<FrontPane> active_pane_;
  std::optional<std::uint32_t> told_count_;
  struct Hold {
    std::string host;
    std::uint64_t deadline = 0;
  };
  mutable std::mutex holds_mutex_;
  std::map<std::string, Hold> holds_;
  std::map<std::string, std::uint64_t> host_holds_;  // under holds_mutex_
};

}  // namespace korvane::core::multiplexer
