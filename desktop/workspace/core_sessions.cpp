/*
 * Connects the workspace's tabs to the session service. The map open_ leads from the id a tab is
 * known by to its opened terminal, and input, resizing, status and closing all look it up there. A
 * terminal is entered in the map before the layout hears of it, so the layout can use the id at
 * once. Ordinary terminals are keyed by session, remote splits by attachment, because a split
 * shares its session with the tab it came from. The workspace and the service are held by
 * reference and must outlive this object.
 */
#include "desktop/workspace/core_sessions.h"

#include <algorithm>

#include "common/secret.h"
#include "desktop/workspace/workspace.h"
#include "desktop/workspace/workspace_layout.h"

namespace korvane::desktop::workspace {
namespace {

Result<void> unknown_session() { return std::unexpected(CodedError::core(ErrorCode::not_found)); }

}  // namespace

CoreSessions::CoreSessions(core::session::SessionService& service, Workspace& ws, pty::ShellRequest shell,
                           term::GridSize size)
    : service_(service), ws_(ws), shell_(std::move(shell)), size_(size) {
  ws_.layout().set_session_actions(this);
  // The hook serves both plain new shells and splits waiting for their pane. It returns nothing,
  // so a failure is kept in last_error_.
  ws_.hooks().new_local_shell = [this](Workspace&) {
    if (ws_.layout().split_join_pending()) return open_split_terminal();
    if (auto r = open_local_shell(); !r) last_error_ = r.error();
  };
}

// The hook captures this and the layout holds a pointer to it, so both are withdrawn before the
// sessions are closed.
CoreSessions::~CoreSessions() {
  ws_.hooks().new_local_shell = nullptr;
  ws_.layout().set_session_actions(nullptr);
  for (auto& [id, t] : open_) service_.close_session(t.session);
}

Result<std::string> CoreSessions::open_local_shell() {
  core::session::LocalRequest r;
  r.shell = shell_;
  r.terminal.size = size_;
  r.title = "local";
  // A failure returns here, before the map or the layout has changed; recording it in last_error_
  // is left to the caller.
  auto opened = TRY(service_.open_local_session(r));
  auto id = opened.session.to_string();
  open_.emplace(id, std::move(opened));
  last_error_.reset();
  ws_.layout().open_local_shell(id);
  return id;
}

// Null for an unknown id. Callers turn that into a null pointer, not_found, false or no action.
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

Result<void> CoreSessions::write_input(const std::string& session_id, std::string text, bool submit) {
  auto* t = find(session_id);
  if (!t) {
    // The keystrokes go nowhere; they must not linger.
    secure_zero(text.data(), text.size());
    return unknown_session();
  }
  // Input goes to the attachment, not the session: split terminals share a session, and the text
  // is meant for one of them.
  return service_.write_input(t->attachment, std::move(text), submit);
}

Result<void> CoreSessions::resize(const std::string& session_id, term::GridSize size) {
  auto* t = find(session_id);
  if (!t) return unknown_session();
  return service_.resize(t->attachment, size);
}

void CoreSessions::add_remote_tab(core::session::OpenedTerminal opened, const RecordId& host,
                                  const std::string& route) {
  auto id = opened.session.to_string();
  open_.emplace(id, std::move(opened));
  ws_.layout().session_opened(host, id, route);
}

// Opens the terminal for a pending split. A tab with a known terminal, a host and a route gets
// another terminal on the same session through opener_; in the other cases, or without an opener,
// the new pane gets a local shell.
void CoreSessions::open_split_terminal() {
  const auto a = ws_.active_tab();
  const auto* tab = a && *a < ws_.tabs().size() ? &ws_.tabs()[*a] : nullptr;
  const auto* t = tab ? find(tab->session_id) : nullptr;
  const auto& infos = ws_.layout().tab_info();
  auto info = tab ? infos.find(tab->tab_key) : infos.end();
  const bool remote = t && info != infos.end() && !info->second.route.empty() && info->second.host;
  if (!remote || !opener_) {
    if (auto r = open_local_shell(); !r) last_error_ = r.error();
    return;
  }
  // The new pane starts at the size of the one it splits; it then follows its own.
  core::session::TerminalSettings settings;
  settings.size = t->link->terminal()->size();
  // Host and route are copied because the callback may run after the tab and its info are gone.
  const RecordId host = *info->second.host;
  const std::string route = info->second.route;
  // Expires with this object, so a late answer does not touch a destroyed one.
  std::weak_ptr<bool> alive = alive_;
  opener_(t->session, settings, [this, alive, host, route](Result<core::session::OpenedTerminal> r) {
    if (!alive.lock()) return;  // the core's shutdown closes what it opened
    if (!r) {
      last_error_ = r.error();
      return;
    }
    // Keyed by its terminal: the session is shared with the tab it split.
    auto id = r->attachment.to_string();
    open_.emplace(id, std::move(*r));
    last_error_.reset();
    ws_.layout().session_opened(host, id, route);
  });
}

void CoreSessions::open_session(const RecordId& host) {
  // No dialer reaches a host from here yet: the attempt fails visibly.
  ws_.layout().session_failed(ConnectionFailure{CodedError::core(ErrorCode::unsupported), "", host, std::nullopt});
}

void CoreSessions::close_session(const std::string& session_id) {
  auto it = open_.find(session_id);
  if (it == open_.end()) return;
  // Copied out first: erasing the entry destroys the terminal record they come from.
  const auto session = it->second.session;
  const auto attachment = it->second.attachment;
  open_.erase(it);
  // A split's terminal shares its session with other tabs: only that terminal goes.
  const bool shared = std::any_of(open_.begin(), open_.end(), [&](const auto& e) { return e.second.session == session; });
  // The entry is already erased, so the search saw just the others. With a tab and its split on
  // one session, closing the first detaches its terminal; closing the second finds no other user
  // and ends the session.
  if (shared) service_.detach(attachment);
  else service_.close_session(session);
}

std::uint8_t CoreSessions::tab_status(const std::string& session_id) const {
  // A local shell is running (5) until its program ends (0).
  return live(session_id) ? 5 : 0;
}

RecoveryView CoreSessions::recovery(const std::string&) const { return {}; }

// Retries the whole session, so terminals sharing it are covered too; an unknown id is ignored.
void CoreSessions::retry_recovery(const std::string& session_id) {
  auto* t = find(session_id);
  if (!t) return;
  if (auto r = service_.retry(t->session); !r) last_error_ = r.error();
}

void CoreSessions::stop_recovery(const std::string& session_id) { close_session(session_id); }

// An unknown or already closed id counts as not live, so tab_status reports 0 for it as well.
bool CoreSessions::live(const std::string& session_id) const {
  auto* t = find(session_id);
  return t && !service_.ended(t->attachment);
}

}  // namespace korvane::desktop::workspace
