#include "desktop/workspace/terminals/core_sessions.h"

#include "desktop/bridge/agent_calls.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/bridge/ui_executor.h"

#include <algorithm>

#include <asio/bind_executor.hpp>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "common/log.h"
#include "common/secret.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "vault/records/host.h"
#include "desktop/workspace/terminals/terminal_tabs.h"

namespace korvane::desktop::workspace {
namespace {

Result<void> unknown_session() { return std::unexpected(CodedError::core(ErrorCode::not_found)); }

// Parameters, not captures: the frame must own what it uses.
asio::awaitable<Result<core::session::OpenedTerminal>> prepare_and_open(core::connect::HostOpener opener,
                                                                        core::session::SessionService* service,
                                                                        RecordId host,
                                                                        core::session::TerminalSettings terminal,
                                                                        std::optional<Bytes> agent_key, bool german,
                                                                        std::optional<std::string> folder) {
  auto prepare = opener(host, terminal, std::move(agent_key));
  CO_TRY(request, co_await std::move(prepare));
  request.folder = std::move(folder);
  // The lines the session writes into its terminal (a restored connection's) speak the window's language.
  request.options.german = german;
  auto open = service->open_session(std::move(request));
  co_return co_await std::move(open);
}

}  // namespace

CoreSessions::CoreSessions(core::session::SessionService& service, WindowParts<TabsSummary, Notices, SavedHosts> window,
                           pty::ShellRequest shell, term::GridSize size)
    : service_(service),
      tab_summary_(window.get<TabsSummary>()),
      notices_(window.get<Notices>()),
      saved_hosts_(window.get<SavedHosts>()),
      shell_(std::move(shell)),
      size_(size) {
  tab_summary_.terminals().set_session_actions(this);
  tab_summary_.set_local_shells(
      [this] {
        if (tab_summary_.terminals().split_join_pending()) return open_split_terminal();
        if (auto r = open_local_shell(); !r) failed(r.error(), "startup.shell");
      },
      [this](std::optional<std::string> cwd) { return open_local_shell(std::move(cwd)); });
  // The recovery banner and the tab status follow the session's reconnect state:
  // each change they show redraws once, on the UI thread.
  // What the window shows after each change is what a health change is held against.
  shown_watch_ = QObject::connect(&tab_summary_.events(), &WindowEvents::changed, [this] { note_shown(); });
  service_.on_health_change([this, alive = std::weak_ptr<bool>(alive_),
                             ws = QPointer<WindowEvents>(&tab_summary_.events())](const RecordId& session,
                                                                                  const core::session::StateValue&) {
    if (!ws) return;
    bridge::ui_executor().execute([this, alive, ws, session] {
      if (alive.lock() && ws && health_shows_other(session)) tab_summary_.notify();
    });
  });
}

CoreSessions::~CoreSessions() {
  QObject::disconnect(shown_watch_);
  service_.on_health_change({});
  tab_summary_.set_local_shells(nullptr, nullptr);
  tab_summary_.terminals().set_session_actions(nullptr);
  for (auto& [id, t] : open_) service_.close_session(t.session);
}

Result<std::string> CoreSessions::open_local_shell(std::optional<std::string> cwd) {
  core::session::LocalRequest r;
  r.shell = shell_;
  if (cwd) r.shell.working_dir = std::move(cwd);
  r.terminal.size = size_;
  r.terminal.scrollback_lines = local_scrollback_;
  r.title = "local";
  auto opened = TRY(service_.open_local_session(r));
  auto id = opened.session.to_string();
  open_.emplace(id, std::move(opened));
  local_ids_.insert(id);
  succeeded();
  tab_summary_.terminals().open_local_shell(id);
  return id;
}

void CoreSessions::failed(CodedError e, std::string_view key) {
  // Kept for callers that look, and told to the user on the notice line.
  shown_failure_ = key.empty() ? error_notice(e) : i18n::LocalText::of(std::string(key));
  notices_.set_notice(shown_failure_);
  last_error_ = std::move(e);
  tab_summary_.notify();
}

void CoreSessions::succeeded() {
  last_error_.reset();
  // The failure told before is over; a notice of someone else stays.
  if (shown_failure_ && notices_.notice() == shown_failure_.in(tab_summary_.language())) notices_.set_notice(std::nullopt);
  shown_failure_ = {};
}

void CoreSessions::set_local_scrollback(std::uint32_t lines) {
  local_scrollback_ = lines;
  for (const auto& id : local_ids_)
    if (auto t = terminal(id)) (void)t->perform(term::op::SetScrollback{lines});
}

void CoreSessions::adopt_local(core::session::OpenedTerminal opened) {
  auto id = opened.session.to_string();
  open_.emplace(id, std::move(opened));
  local_ids_.insert(id);
  if (auto t = terminal(id)) (void)t->perform(term::op::SetScrollback{local_scrollback_});
  tab_summary_.terminals().open_local_shell(id);
}

std::optional<std::string> CoreSessions::working_directory(const std::string& session_id) const {
  auto* t = find(session_id);
  if (!t) return std::nullopt;
  auto saved = service_.saved_tab(t->attachment);
  return saved ? saved->cwd : std::nullopt;
}

const core::session::OpenedTerminal* CoreSessions::find(const std::string& session_id) const {
  auto it = open_.find(session_id);
  return it == open_.end() ? nullptr : &it->second;
}

std::shared_ptr<term::Terminal> CoreSessions::terminal(const std::string& session_id) const {
  auto* t = find(session_id);
  return t ? t->link->terminal() : nullptr;
}

std::shared_ptr<core::session::TerminalLink> CoreSessions::link(const std::string& session_id) const {
  auto* t = find(session_id);
  return t ? t->link : nullptr;
}

std::optional<core::session::OpenedTerminal> CoreSessions::acted_on(const std::string& session_id) const {
  if (mux_tabs_.contains(session_id) && mux_front_)
    if (auto front = mux_front_(session_id)) return front;
  const auto* t = find(session_id);
  if (!t) return std::nullopt;
  return *t;
}

std::shared_ptr<term::Terminal> CoreSessions::front_terminal(const std::string& session_id) const {
  auto t = acted_on(session_id);
  return t && t->link ? t->link->terminal() : nullptr;
}

Result<void> CoreSessions::start_recording(const std::string& session_id, const std::filesystem::path& file) {
  auto t = acted_on(session_id);
  if (!t) return unknown_session();
  // A tmux pane's terminal is the tmux session's: it is handed to the service.
  std::shared_ptr<term::Terminal> pane;
  if (mux_tabs_.contains(session_id)) {
    pane = t->link ? t->link->terminal() : nullptr;
    if (!pane) return unknown_session();
  }
  auto started = pane ? service_.start_recording(t->attachment, pane, file) : service_.start_recording(t->attachment, file);
  if (started) recorded_[session_id] = {t->attachment, std::move(pane)};
  return started;
}

Result<void> CoreSessions::stop_recording(const std::string& session_id) {
  auto* t = find(session_id);
  if (!t) return unknown_session();
  auto it = recorded_.find(session_id);
  if (it == recorded_.end()) return service_.stop_recording(t->attachment);
  const auto r = std::move(it->second);
  recorded_.erase(it);
  return r.terminal ? service_.stop_recording(r.attachment, r.terminal) : service_.stop_recording(r.attachment);
}

std::optional<std::pair<RecordId, RecordId>> CoreSessions::core_ids(const std::string& session_id) const {
  auto* t = find(session_id);
  if (!t) return std::nullopt;
  return std::pair{t->session, t->attachment};
}

std::optional<std::pair<RecordId, RecordId>> CoreSessions::front_ids(const std::string& session_id) const {
  auto t = acted_on(session_id);
  if (!t) return std::nullopt;
  return std::pair{t->session, t->attachment};
}

Result<void> CoreSessions::send_input(const std::string& session_id, core::session::SessionInput input,
                                      bool allow_restricted) {
  auto* t = find(session_id);
  if (!t) {
    // The keystrokes go nowhere; they must not linger.
    secure_zero(input.text.data(), input.text.size());
    if (core::session::refused(input, allow_restricted))
      return std::unexpected(CodedError::core(ErrorCode::permission_denied));
    return unknown_session();
  }
  return service_.send_input(t->attachment, std::move(input), allow_restricted);
}

Result<void> CoreSessions::resize(const std::string& session_id, term::GridSize size) {
  auto* t = find(session_id);
  if (!t) return unknown_session();
  return service_.resize(t->attachment, size);
}

void CoreSessions::set_host_opener(core::connect::HostOpener opener, bridge::CoreBridge bridge) {
  host_opener_ = std::move(opener);
  bridge_ = std::move(bridge);
}

void CoreSessions::add_remote_tab(core::session::OpenedTerminal opened, const RecordId& host,
                                  const std::string& route, bool host_shell) {
  auto id = opened.session.to_string();
  open_.emplace(id, std::move(opened));
  tab_summary_.terminals().session_opened(host, id, route, host_shell);
}

void CoreSessions::add_terminal_tab(core::session::OpenedTerminal opened, const RecordId& host, bool host_shell) {
  auto id = opened.attachment.to_string();
  open_.emplace(id, std::move(opened));
  tab_summary_.terminals().session_opened(host, id, "", host_shell);
}

void CoreSessions::add_mux_tab(const std::string& tab_id, core::session::OpenedTerminal stand_in,
                               const RecordId& host, const std::string& title, bool chosen, const std::string& key) {
  open_.insert_or_assign(tab_id, std::move(stand_in));
  mux_tabs_.insert(tab_id);
  tab_summary_.terminals().mux_tab_opened(host, tab_id, title, chosen, key);
}

bool CoreSessions::terminal_ended(const std::string& session_id, const core::session::OpenedTerminal& t) const {
  // A tmux pane's terminal is the tmux session's, not one the service keeps.
  if (mux_tabs_.contains(session_id)) return !t.link || t.link->ended() || !service_.status(t.session);
  return service_.ended(t.attachment);
}

void CoreSessions::set_mux_stand_in(const std::string& tab_id, core::session::OpenedTerminal stand_in) {
  if (mux_tabs_.contains(tab_id)) open_.insert_or_assign(tab_id, std::move(stand_in));
}

void CoreSessions::open_split_terminal() {
  const auto a = tab_summary_.active_tab();
  const auto* tab = a && *a < tab_summary_.tabs().size() ? &tab_summary_.tabs()[*a] : nullptr;
  if (tab && open_on_connection(tab->session_id, std::nullopt, true)) return;
  if (auto r = open_local_shell(); !r) {
    tab_summary_.terminals().cancel_split_join();
    failed(r.error(), "startup.shell");
  }
}

void CoreSessions::open_terminal_in(const std::string& session_id, std::string folder) {
  if (!open_on_connection(session_id, std::move(folder), false))
    failed(CodedError::core(ErrorCode::connection_lost));
}

bool CoreSessions::open_on_connection(const std::string& session_id, std::optional<std::string> folder, bool split) {
  const auto* t = find(session_id);
  const auto& infos = tab_summary_.terminals().tab_info();
  auto info = infos.end();
  for (const auto& tab : tab_summary_.tabs())
    if (t && tab.session_id == session_id) info = infos.find(tab.tab_key);
  const bool remote = t && info != infos.end() && !info->second.route.empty() && info->second.host;
  if (!remote || !terminal_opener_) return false;
  // The new terminal starts at the size of the one it comes from; it then follows its own.
  core::session::TerminalSettings settings;
  settings.size = t->link->terminal()->size();
  const RecordId host = *info->second.host;
  const std::string route = info->second.route;
  std::weak_ptr<bool> alive = alive_;
  terminal_opener_(t->session, settings, std::move(folder),
                   [this, alive, host, route, split](Result<core::session::OpenedTerminal> r) {
                     if (!alive.lock()) return;  // the core's shutdown closes what it opened
                     if (!r) {
                       if (split) tab_summary_.terminals().cancel_split_join();
                       failed(r.error());
                       return;
                     }
                     // Keyed by its terminal: the session is shared with the tab it came from.
                     auto id = r->attachment.to_string();
                     open_.emplace(id, std::move(*r));
                     succeeded();
                     tab_summary_.terminals().terminal_opened(host, id, route);
                   });
  return true;
}

void CoreSessions::open_session(const RecordId& host) { dial(host, std::nullopt); }

void CoreSessions::open_session_with_agent_key(const RecordId& host, Bytes key) { dial(host, std::move(key)); }

void CoreSessions::reopen_tmux(const RecordId& host, const std::string& key) { dial(host, std::nullopt, key); }

void CoreSessions::check_agent_keys(const RecordId& host, std::function<void(AgentKeyChoice)> done) {
  if (!agent_checker_ || !bridge_) return done({});
  using R = Result<core::connect::AgentKeyCheck>;
  auto work = [checker = agent_checker_, host](std::shared_ptr<bridge::CoreState>, Cancel) -> asio::awaitable<R> {
    auto checking = checker(host);
    co_return co_await std::move(checking);
  };
  auto task = bridge_->call(std::move(work));
  task.release_cancel();
  task.async_result(asio::bind_executor(bridge::ui_executor(), [alive = std::weak_ptr<bool>(alive_),
                                                                done = std::move(done)](R r) {
    if (!alive.lock()) return;
    AgentKeyChoice choice;
    // A check that fails asks nothing: the dial goes on as it would have.
    if (r) {
      choice.choose = r->choose;
      for (auto& k : r->keys) choice.keys.push_back({std::move(k.blob), std::move(k.fingerprint), std::move(k.comment)});
    }
    done(std::move(choice));
  }));
}

void CoreSessions::dial(const RecordId& host, std::optional<Bytes> agent_key, std::optional<std::string> reopen) {
  if (!host_opener_ || !bridge_) {
    // No dialer reaches a host from here: the attempt fails visibly.
    tab_summary_.terminals().session_failed(ConnectionFailure{CodedError::core(ErrorCode::unsupported),
                                                              saved_hosts_.endpoint_of(host), host, std::nullopt});
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  auto opener = host_opener_;
  auto* service = &service_;
  const auto dial = ++last_dial_;
  dials_[host].insert(dial);
  core::session::TerminalSettings terminal;
  terminal.size = size_;
  // The bridge runs the dial on a strand of its own, which the session's
  // connection then keeps: its dispatch and its channel stay one at a time.
  struct Dialled {
    core::session::OpenedTerminal opened;
    std::optional<bridge::SessionOffer> offer;
  };
  using R = Result<Dialled>;
  const bool german = tab_summary_.language() == i18n::Language::German;
  const bool ask = tab_summary_.terminals().asks_session_choice(host);
  // The shell takes the place of the host's restored tab: it starts where that one was.
  auto folder = reopen ? std::nullopt : tab_summary_.terminals().restored_folder(host);
  auto work = [opener = std::move(opener), service, host, terminal, agent_key = std::move(agent_key), german, ask,
               reopen, folder = std::move(folder)](std::shared_ptr<bridge::CoreState> core, Cancel) -> asio::awaitable<R> {
    auto opening = prepare_and_open(opener, service, host, terminal, agent_key, german, folder);
    CO_TRY(opened, co_await std::move(opening));
    Dialled d{std::move(opened), std::nullopt};
    // The host's start mode and the sessions on it decide what the first tab shows.
    if (ask || reopen) {
      auto offering = bridge::offer_sessions(std::move(core), host, d.opened.session, reopen);
      d.offer = co_await std::move(offering);
    }
    co_return d;
  };
  auto task = bridge_->call(std::move(work));
  task.release_cancel();  // runs to its end: an answer nobody waits for closes its session
  task.async_result(asio::bind_executor(bridge::ui_executor(), [this, alive, host, service, dial, reopen](R r) {
    if (!alive.lock()) {
      // The window went away while the host was dialled.
      if (r) service->close_session(r->opened.session);
      return;
    }
    // An attempt given up ends here: its session closes and its
    // failure is not a newer one's. Dials of one host side by side
    // (a restored split) each keep their answer.
    auto it = dials_.find(host);
    if (it == dials_.end() || !it->second.erase(dial)) {
      if (r) service->close_session(r->opened.session);
      return;
    }
    if (it->second.empty()) dials_.erase(it);
    // The user said no to a question of the sign-in: nothing failed.
    if (!r && r.error().code == ErrorCode::user_cancelled) {
      tab_summary_.terminals().session_cancelled(host);
      return;
    }
    if (!r) {
      tab_summary_.terminals().session_failed(
          ConnectionFailure{r.error(), saved_hosts_.endpoint_of(host), host, std::nullopt});
      return;
    }
    if (reopen) {
      // The restored tab's session attached again, or the shell when the host no longer has it.
      if (r->offer && r->offer->remembered == reopen)
        return open_choice(host, std::move(r->opened), *r->offer, chooser::Answer{chooser::Answer::Kind::attach, *reopen});
      log::logger("korvane_desktop::sessions")->info("a restored tmux tab's session is gone: the host's shell opens");
      add_remote_tab(std::move(r->opened), host, "");
      // Told once the shell's tab is there: a notice belongs to the tab shown when it came.
      notices_.set_notice(i18n::tr(tab_summary_.language(), "session.choose.gone"));
      tab_summary_.notify();
      return;
    }
    if (r->offer) return offer_choice(host, std::move(r->opened), std::move(*r->offer));
    add_remote_tab(std::move(r->opened), host, "");
  }));
}

void CoreSessions::close_session(const std::string& session_id) {
  auto it = open_.find(session_id);
  if (it == open_.end()) return;
  const auto session = it->second.session;
  const auto attachment = it->second.attachment;
  open_.erase(it);
  recorded_.erase(session_id);
  // A tmux tab's panes belong to its tmux session, which its owner ends.
  if (mux_tabs_.erase(session_id) > 0) return;
  // A split's terminal shares its session with other tabs: only that terminal goes.
  const bool shared = std::any_of(open_.begin(), open_.end(), [&](const auto& e) { return e.second.session == session; });
  if (shared) service_.detach(attachment);
  else service_.close_session(session);
}

void CoreSessions::disconnect(const std::string& session_id) {
  // The session ends for every tab on it; the terminals stay to be read.
  if (auto* t = find(session_id)) service_.close_session(t->session);
}

std::vector<std::string> CoreSessions::on_same_connection(const std::string& session_id) const {
  std::vector<std::string> out;
  if (const auto* t = find(session_id)) {
    for (const auto& [id, e] : open_)
      if (e.session == t->session) out.push_back(id);
  } else {
    out.push_back(session_id);
  }
  return out;
}

bool CoreSessions::reopen_in_tab(const std::string& session_id, std::optional<std::string> folder,
                                 std::function<void(std::optional<std::string>)> done) {
  using core::session::ReconnectState;
  const auto* t = find(session_id);
  if (!t || !tab_reopener_ || local_ids_.contains(session_id) || mux_tabs_.contains(session_id)) return false;
  const auto health = service_.status(t->session);
  if (!health || (health->state != ReconnectState::Connected && health->state != ReconnectState::Probing &&
                  health->state != ReconnectState::Idle))
    return false;
  core::session::TerminalSettings settings;
  settings.size = t->link->terminal()->size();
  auto opened = [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](Result<core::session::OpenedTerminal> r) {
    if (!alive.lock()) return;
    if (!r) {
      failed(r.error());
      return done(std::nullopt);
    }
    // Keyed by its terminal, as a split's: the session is the one the tab had.
    auto id = r->attachment.to_string();
    open_.emplace(id, std::move(*r));
    succeeded();
    done(id);
  };
  // A shell that had a folder starts in it again.
  if (folder && terminal_opener_) terminal_opener_(t->session, settings, std::move(folder), std::move(opened));
  else tab_reopener_(t->session, core::session::ReopenTarget{}, settings, std::move(opened));
  return true;
}

CoreSessions::ShownHealth CoreSessions::shown(const std::string& session_id) const {
  const auto r = recovery(session_id);
  return {tab_status(session_id), live(session_id), r.kind, r.attempt, r.next_attempt_ms};
}

void CoreSessions::note_shown() {
  shown_health_.clear();
  for (const auto& [id, t] : open_) shown_health_.emplace(id, shown(id));
}

bool CoreSessions::health_shows_other(const RecordId& session) {
  // A keep-alive's round trip (connected, probing, connected) shows nothing:
  // left unfiltered it redrew the whole window twice every interval.
  bool found = false;
  for (const auto& [id, t] : open_) {
    if (t.session != session) continue;
    found = true;
    auto it = shown_health_.find(id);
    if (it == shown_health_.end() || it->second != shown(id)) return true;
  }
  // A session with no tab yet (a dial settling): the window decides.
  return !found;
}

std::uint8_t CoreSessions::tab_status(const std::string& session_id) const {
  using core::session::ReconnectState;
  auto* t = find(session_id);
  if (!t || terminal_ended(session_id, *t)) return kNotConnected;
  auto health = service_.status(t->session);
  if (!health) return kNotConnected;
  const bool client_down = mux_client_down_ && mux_tabs_.contains(session_id) && mux_client_down_(session_id);
  switch (health->state) {
    case ReconnectState::Connected:
    case ReconnectState::Probing:  // a keep-alive question; the connection still counts
    case ReconnectState::Idle:
    case ReconnectState::Held: return client_down ? kReconnecting : kConnected;
    case ReconnectState::Attempting:
    case ReconnectState::Backoff:
    case ReconnectState::NetworkWait: return kReconnecting;
    case ReconnectState::Connecting: return kConnecting;  // a retry after giving up
    case ReconnectState::UserWait: return kWaiting;
    case ReconnectState::Failed:
    case ReconnectState::Stopped: return kNotConnected;
  }
  return kNotConnected;
}

RecoveryView CoreSessions::recovery(const std::string& session_id) const {
  using core::session::ReconnectState;
  auto* t = find(session_id);
  auto health = t ? service_.status(t->session) : std::nullopt;
  if (!health) return {};
  RecoveryView v;
  v.attempt = health->attempt;
  switch (health->state) {
    case ReconnectState::Attempting: v.kind = RecoveryView::reconnecting; break;
    case ReconnectState::Connecting:
      v.kind = RecoveryView::reconnecting;
      v.attempt = std::max<std::uint32_t>(1, v.attempt);
      break;
    case ReconnectState::Backoff:
      v.kind = RecoveryView::backoff;
      v.next_attempt_ms = health->next_attempt_at_ms;
      break;
    case ReconnectState::NetworkWait: v.kind = RecoveryView::waiting_network; break;
    case ReconnectState::UserWait: v.kind = RecoveryView::awaiting_user; break;
    case ReconnectState::Connected:
    case ReconnectState::Probing:
    case ReconnectState::Idle:
      // The connection is back, the tmux tab's client not yet.
      if (mux_client_down_ && mux_tabs_.contains(session_id) && mux_client_down_(session_id)) {
        v.kind = RecoveryView::reconnecting;
        v.attempt = std::max<std::uint32_t>(1, v.attempt);
        break;
      }
      return {};
    default: return {};
  }
  return v;
}

void CoreSessions::retry_recovery(const std::string& session_id) {
  auto* t = find(session_id);
  if (!t) return;
  if (auto r = service_.retry(t->session); !r) failed(r.error());
}

void CoreSessions::stop_recovery(const std::string& session_id) {
  // The session gives up; the tab keeps what its terminal showed.
  auto* t = find(session_id);
  if (!t) return;
  if (auto r = service_.stop_recovery(t->session); !r) failed(r.error());
}

std::optional<CodedError> CoreSessions::connection_failure(const std::string& session_id) const {
  auto* t = find(session_id);
  return t ? service_.last_failure(t->session) : std::nullopt;
}

bool CoreSessions::live(const std::string& session_id) const {
  auto* t = find(session_id);
  return t && !terminal_ended(session_id, *t);
}

bool CoreSessions::busy(const std::string& session_id) const {
  auto* t = find(session_id);
  return t && service_.runs_a_program(t->attachment);
}

bool CoreSessions::herdr_reopenable(const RecordId& host, const std::string& key) const {
  if (!bridge::CoreBridge::installed()) return true;
  return bridge::herdr_reopenable(bridge::CoreBridge::global().core(), host, key);
}

}  // namespace korvane::desktop::workspace
