#pragma once
// The tab strip's and terminal area's session calls over the core's sessions.
// Local shells run here; a host's session once a host opener is handed in.
// The tabs' status and recovery banner follow each session's reconnect state.
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <QMetaObject>

#include "common/result.h"
#include "core/connect/prepare.h"
#include "core/session/service.h"
#include "desktop/bridge/choice_calls.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/host_opener.h"
#include "desktop/workspace/terminals/session_actions.h"
#include "desktop/workspace/terminals/session_chooser.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/saved_hosts.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace {


class CoreSessions final : public SessionActions {
public:
  // `shell` is the template of every new local shell; `size` the first terminal size.
  CoreSessions(core::session::SessionService& service, WindowParts<TabsSummary, Notices, SavedHosts> window,
               pty::ShellRequest shell, term::GridSize size);
  ~CoreSessions() override;
  CoreSessions(const CoreSessions&) = delete;
  CoreSessions& operator=(const CoreSessions&) = delete;

  // The "+" path: a local shell session and its numbered tab; the session's id.
  // `cwd`: the folder it starts in (a restored tab); none: the default.
  Result<std::string> open_local_shell(std::optional<std::string> cwd = std::nullopt);
  // A local shell the start opened before the window ("--local"): it gets its numbered tab.
  void adopt_local(core::session::OpenedTerminal opened);
  // The scrollback setting for local shells: new ones get it, open ones take it now.
  void set_local_scrollback(std::uint32_t lines);
  // The last failure of a call that has no caller to return it to ("+", retry).
  const std::optional<CodedError>& last_error() const { return last_error_; }

  // The terminal a tab's pane draws and types into; null for an unknown session.
  std::shared_ptr<term::Terminal> terminal(const std::string& session_id) const;
  // Its terminal's link, for the events (the program's end); null for an unknown session.
  std::shared_ptr<core::session::TerminalLink> link(const std::string& session_id) const;
  // Typed text; `submit` ends it with Enter.
  Result<void> write_input(const std::string& session_id, std::string text, bool submit = false) {
    return send_input(session_id, {std::move(text), submit, false}, false);
  }
  Result<void> send_input(const std::string& session_id, core::session::SessionInput input, bool allow_restricted);
  Result<void> resize(const std::string& session_id, term::GridSize size);
  // A recording of the tab's terminal into a new file, and its end (the file written).
  Result<void> start_recording(const std::string& session_id, const std::filesystem::path& file);
  Result<void> stop_recording(const std::string& session_id);
  // The core's session and terminal ids of a tab's session; none for an unknown one.
  std::optional<std::pair<RecordId, RecordId>> core_ids(const std::string& session_id) const;
  // The same for the terminal typing reaches (a tmux tab's pane with the keys): where an image goes.
  std::optional<std::pair<RecordId, RecordId>> front_ids(const std::string& session_id) const;

  // How a saved host's session request is prepared, and the bridge whose core
  // runs it; without one a host's session is refused.
  void set_host_opener(core::connect::HostOpener opener, bridge::CoreBridge bridge);
  // A session opened elsewhere on `host` gets its tab (keyed by its session id).
  // `host_shell` false: it shows a herdr pane, not a new shell of the host.
  void add_remote_tab(core::session::OpenedTerminal opened, const RecordId& host, const std::string& route,
                      bool host_shell = true);
  // One more terminal of a session that has a tab already, in a tab of its
  // own: keyed by the terminal, as the session's id is the first tab's.
  void add_terminal_tab(core::session::OpenedTerminal opened, const RecordId& host, bool host_shell = true);
  // A tmux tab on a host session: one of its panes' terminals stands in for the
  // tab's own, so its status and liveness follow the host's connection. Closing
  // the tab leaves the session and its panes to the tab's owner.
  // `chosen`: the tab is what the host's attempt asked for.
  void add_mux_tab(const std::string& tab_id, core::session::OpenedTerminal stand_in, const RecordId& host,
                   const std::string& title, bool chosen = false, const std::string& key = {});
  // Attaches a tmux session in a tab on a connected session (an empty key: one
  // the attach makes, on `socket`); `settled` hears the session's key once the
  // tab has its first pane, none when the attach failed.
  using TmuxSettled = std::function<void(std::optional<std::string> key)>;
  using TmuxOpener = std::function<void(const RecordId& host, const RecordId& session, const std::string& key,
                                        const std::string& name, std::optional<std::string> tmux_path,
                                        std::optional<std::string> socket, TmuxSettled settled)>;
  void set_tmux_opener(TmuxOpener f) { tmux_opener_ = std::move(f); }
  // Another pane stands in (the last one went).
  void set_mux_stand_in(const std::string& tab_id, core::session::OpenedTerminal stand_in);
  // Whether a tmux tab waits for its control client to come back (after a
  // reconnect): until it does, the tab is reconnecting.
  void set_mux_client_down(std::function<bool(const std::string& tab_id)> f) { mux_client_down_ = std::move(f); }
  // A tmux tab's pane with the keys: what its recording, its image and a broadcast reach.
  using MuxFront = std::function<std::optional<core::session::OpenedTerminal>(const std::string& tab_id)>;
  void set_mux_front(MuxFront f) { mux_front_ = std::move(f); }
  // The terminal typing reaches: a tmux tab's pane with the keys, else the tab's own.
  std::shared_ptr<term::Terminal> front_terminal(const std::string& session_id) const;
  // Opens one more terminal on a session's connection (the core's add_terminal)
  // and answers on the UI thread. Unset: a split opens a local shell.
  // With a folder, its shell starts there.
  using TerminalOpener = std::function<void(const RecordId& session, core::session::TerminalSettings settings,
                                            std::optional<std::string> folder,
                                            std::function<void(Result<core::session::OpenedTerminal>)> done)>;
  void set_terminal_opener(TerminalOpener f) { terminal_opener_ = std::move(f); }
  // Reopens what a tab showed on its session's connection (the core's
  // reopen_last) and answers on the UI thread.
  using TabReopener = std::function<void(const RecordId& session, core::session::ReopenTarget target,
                                         core::session::TerminalSettings settings,
                                         std::function<void(Result<core::session::OpenedTerminal>)> done)>;
  void set_tab_reopener(TabReopener f) { tab_reopener_ = std::move(f); }
  // A new tab on a remote tab's connection whose shell starts in `folder` (the
  // Files page's server folder); a failure goes to the notice line.
  void open_terminal_in(const std::string& session_id, std::string folder);
  // A login shell in a tab of its own on the host's connected `session`;
  // false when the session is gone (the caller dials the host anew).
  bool open_shell_on(const RecordId& session, const RecordId& host);

  // Dials off the UI thread; the tab or the failure comes back on it.
  void open_session(const RecordId& host) override;
  void open_session_with_agent_key(const RecordId& host, Bytes key) override;
  void reopen_tmux(const RecordId& host, const std::string& key) override;
  void check_agent_keys(const RecordId& host, std::function<void(AgentKeyChoice)> done) override;
  void set_agent_checker(bridge::AgentKeyChecker checker) { agent_checker_ = std::move(checker); }
  void drop_attempt(const RecordId& host) override { dials_.erase(host); }
  void close_session(const std::string& session_id) override;
  // A question that held the session for its answer went unanswered.
  void release_hold(const RecordId& session) { (void)service_.hold(session, false); }
  void disconnect(const std::string& session_id) override;
  std::vector<std::string> on_same_connection(const std::string& session_id) const override;
  bool reopen_in_tab(const std::string& session_id, std::optional<std::string> folder,
                     std::function<void(std::optional<std::string>)> done) override;
  std::uint8_t tab_status(const std::string& session_id) const override;
  RecoveryView recovery(const std::string& session_id) const override;
  void retry_recovery(const std::string& session_id) override;
  void stop_recovery(const std::string& session_id) override;
  std::optional<CodedError> connection_failure(const std::string& session_id) const override;
  bool live(const std::string& session_id) const override;
  bool herdr_reopenable(const RecordId& host, const std::string& key) const override;
  bool busy(const std::string& session_id) const override;
  void set_broadcast(bool on) override { broadcast_ = on; }
  bool broadcast() const { return broadcast_; }
  std::optional<std::string> working_directory(const std::string& session_id) const override;

private:
  // A failure with no caller to return it to: kept and shown (`key`: its own text).
  void failed(CodedError e, std::string_view key = {});
  void succeeded();
  const core::session::OpenedTerminal* find(const std::string& session_id) const;
  bool terminal_ended(const std::string& session_id, const core::session::OpenedTerminal& t) const;
  // A split that found no free tab: on a remote tab, a terminal on its connection.
  void open_split_terminal();
  // Another terminal on the connection of the tab `t` stands for; false when it is no remote tab.
  bool open_on_connection(const std::string& session_id, std::optional<std::string> folder, bool split);
  // Whether a reconnect-state change of `session` changes what any of its tabs
  // shows since the window's last change.
  bool health_shows_other(const RecordId& session);

  core::session::SessionService& service_;
  TabsSummary& tab_summary_;
  Notices& notices_;
  SavedHosts& saved_hosts_;
  pty::ShellRequest shell_;
  term::GridSize size_;
  std::map<std::string, core::session::OpenedTerminal> open_;
  std::set<std::string> local_ids_;  // the local shells among them
  std::set<std::string> mux_tabs_;   // the tmux tabs among them
  // The terminal each recording writes from: a tmux tab's stand-in may move to another pane meanwhile.
  struct Recorded {
    RecordId attachment;
    std::shared_ptr<term::Terminal> terminal;  // a tmux pane's: the service keeps none of those
  };
  std::map<std::string, Recorded> recorded_;
  MuxFront mux_front_;
  // The tab's terminal as its header acts on it: a tmux tab's pane with the keys.
  std::optional<core::session::OpenedTerminal> acted_on(const std::string& session_id) const;
  std::uint32_t local_scrollback_ = 10000;
  std::optional<CodedError> last_error_;
  i18n::LocalText shown_failure_;  // the notice line's text it put there
  bool broadcast_ = false;
  // Answers of the core (reconnect notices, dials, splits) reach this only while it lives.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The dials each host's attempt waits for; a dropped attempt's answers are dropped.
  std::map<RecordId, std::set<std::uint64_t>> dials_;
  std::uint64_t last_dial_ = 0;
  core::connect::HostOpener host_opener_;
  bridge::AgentKeyChecker agent_checker_;
  // `reopen`: the tmux session a restored tab attaches again once the host is up.
  void dial(const RecordId& host, std::optional<Bytes> agent_key, std::optional<std::string> reopen = std::nullopt);
  // The host's connection is up with a shell nobody sees yet: the offered
  // sessions are picked from (or the remembered one opens), then the pick's tab shows.
  void offer_choice(const RecordId& host, core::session::OpenedTerminal shell, bridge::SessionOffer offer);
  void open_choice(const RecordId& host, core::session::OpenedTerminal shell, const bridge::SessionOffer& offer,
                   const chooser::Answer& answer);
  // The pick's own tab is there: the unseen shell goes, the key is remembered.
  void choice_settled(const RecordId& host, const core::session::OpenedTerminal& shell, const std::string& key);
  TmuxOpener tmux_opener_;
  std::function<bool(const std::string&)> mux_client_down_;
  std::optional<bridge::CoreBridge> bridge_;
  TerminalOpener terminal_opener_;
  TabReopener tab_reopener_;
  // Per tab: its status, liveness and recovery banner as the window's last change showed them.
  using ShownHealth = std::tuple<std::uint8_t, bool, RecoveryView::Kind, std::uint32_t, std::int64_t>;
  ShownHealth shown(const std::string& session_id) const;
  void note_shown();
  std::map<std::string, ShownHealth> shown_health_;
  QMetaObject::Connection shown_watch_;
};

}  // namespace korvane::desktop::workspace
