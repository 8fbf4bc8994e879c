// The pages over the host book that start with the workspace: tunnels, the
// known hosts, and the snippets with the palette, the recorder and the image
// sender that stand on the same book.
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickWindow>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "desktop/bridge/agent_calls.h"
#include "desktop/bridge/core_bridge.h"
#include "desktop/ui/gated_book.h"
#include "desktop/ui/startup.h"
#include "desktop/workspace/frame/terminal_control.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/host_pages/host_pages.h"
#include "desktop/workspace/keys/keys_page.h"
#include "desktop/workspace/lock/lock_screen.h"
#include "desktop/workspace/media/image_calls.h"
#include "desktop/workspace/media/recorder.h"
#include "desktop/workspace/palette/command_palette.h"
#include "desktop/workspace/security/security_page.h"
#include "desktop/workspace/snippets/snippets_page.h"
#include "desktop/workspace/terminals/core_sessions.h"
#include "desktop/workspace/terminals/herdr_panes.h"
#include "desktop/workspace/terminals/mux_tabs.h"
#include "desktop/workspace/trust/known_hosts_page.h"
#include "desktop/workspace/tunnels/tunnels_page.h"
#include "desktop/workspace/sessions/sessions_page.h"

namespace korvane::desktop::ui {

// Needs the workspace to exist already, as the page takes it by reference. The callbacks look at
// the members again at each call, so they do nothing or return nothing while one is unset.
void Startup::start_tunnels_page() {
  std::shared_ptr<workspace::HostBookBackend> book = gated_host_book(lock_screen_.get());
  workspace::tunnels::HostSessions hosts;
  // A host counts as connected while one of its tabs has a live session.
  hosts.live_hosts = [this] {
    // A set, so that a host with several live tabs is listed once: two live tabs on one host and a
    // dead one on another give one entry.
    std::set<RecordId> out;
    if (!workspace_ || !sessions_) return out;
    const auto& tabs = workspace_->terminal_control();
    for (const auto& t : workspace_->tabs()) {
      const auto host = tabs.tab_host(t.tab_key);
      // A tab without a host is passed over, and so is a tab whose session is no longer live.
      if (host && sessions_->live(t.session_id)) out.insert(*host);
    }
    return out;
  };
  hosts.connect = [this](const RecordId& host) {
    if (workspace_) workspace_->terminal_control().select_host(QString::fromStdString(host.to_string()));
  };
  tunnels_ = std::make_unique<workspace::tunnels::TunnelsPageModel>(
      *workspace_, workspace::tunnels::core_tunnel_backend(std::move(book)), std::move(hosts));
  // The lock screen is held weakly: once it is destroyed the callback does nothing instead of
  // reaching a dead object.
  tunnels_->on_unlock = [lock = QPointer<workspace::LockScreen>(lock_screen_.get())] {
    if (lock) lock->unlock();
  };
  QObject::connect(tunnels_.get(), &workspace::tunnels::TunnelsPageModel::changed, this, [this] { settle_probe(); });
}

// Runs after start_snippets: it wraps the session hooks set there, while start_snippets assigns
// them outright and would drop this wrapping if it came second.
void Startup::start_sessions_page() {
  auto open_host = [this](const RecordId& host) {
    if (workspace_) workspace_->terminal_control().select_host(QString::fromStdString(host.to_string()));
  };
  sessions_page_ = std::make_unique<workspace::sessions::SessionsPage>(
      *workspace_, workspace::sessions::core_sessions_backend(), std::move(open_host));
  // A tmux session opens in a tmux tab of its own.
  sessions_page_->set_open_tmux([this](const RecordId& host, const std::string& key, const std::string& name) {
    if (mux_tabs_) mux_tabs_->open(host, key, name);
  });
  // A herdr pane opens in a tab of its own, through herdr's terminal stream.
  sessions_page_->set_open_herdr([this](const RecordId& host, const std::string& key, const std::string& pane) {
    if (herdr_panes_) herdr_panes_->open(host, key, pane);
  });
  // A plain shell is shown in its own tab, while it has one.
  sessions_page_->set_open_shell([this](const std::string& session_id) {
    if (!workspace_) return false;
    const auto& tabs = workspace_->tabs();
    // The tab is found by session id but activated by its index, so the index is used at once and
    // not kept. False tells the page that no tab shows this session.
    for (std::size_t i = 0; i < tabs.size(); ++i)
      if (tabs[i].session_id == session_id) {
        workspace_->activate_tab(int(i));
        return true;
      }
    return false;
  });
  // The tab ring walks on from the tabs through the page's rows.
  workspace_->terminal_control().set_session_list(sessions_page_.get());
  QObject::connect(sessions_page_.get(), &workspace::sessions::SessionsPage::changed, this, [this] { settle_probe(); });
  sessions_page_->raise_window = [this] {
    if (!window_) return;
    window_->raise();
    window_->requestActivate();
  };
  // A session picked on connect: no shell tab (no snippets, no shell to follow),
  // but the manager looks at the host over its connection all the same.
  workspace_->hooks().host_connection_opened = [p = QPointer<workspace::sessions::SessionsPage>(sessions_page_.get())](
                                                   workspace::Workspace&, const RecordId& host, const std::string& session) {
    if (p) p->host_connected(host, session);
  };
  // After the snippets' hook: both hear every host session that comes up, and
  // a tmux tab waiting for its host's connection goes on.
  // A further shell on a connection is followed the same way; only the snippets' part differs.
  using ShellHook = std::function<void(workspace::Workspace&, const RecordId&, const std::string&)>;
  // Builds a hook around an earlier one. The earlier hook is captured by value, so it stays
  // callable after the member it came from is overwritten with the result.
  auto follow = [this](ShellHook before) -> ShellHook {
    return [this, before, p = QPointer<workspace::sessions::SessionsPage>(sessions_page_.get())](
               workspace::Workspace& w, const RecordId& host, const std::string& session) {
      // The earlier hook may be unset, and calling an empty std::function throws. It runs first,
      // so the snippets' part is done before the sessions page and the waiting tabs hear of the
      // session.
      if (before) before(w, host, session);
      if (p) p->host_connected(host, session);
      if (mux_tabs_) mux_tabs_->host_session_opened(host, session);
      if (herdr_panes_) herdr_panes_->host_session_opened(host, session);
      // The host's shell itself: what its programs report goes to the manager too.
      auto id = RecordId::parse(session);
      auto link = sessions_ ? sessions_->link(session) : nullptr;
      // Following needs a session id that parses, a link to the session and an installed core.
      // Without one of them the hook ends here, with the page and the tabs already told.
      if (!id || !link || !bridge::CoreBridge::installed()) return;
      std::string label;
      for (const auto& t : w.tabs())
        if (t.session_id == session) label = t.title;
      // The label is the title of the tab that carries the session, and stays empty when no tab
      // does.
      bridge::follow_plain_shell(bridge::CoreBridge::global().core(), host, std::move(label), *id, link);
    };
  };
  // Each hook wraps its own predecessor: a host's session runs the snippets' start-up step first,
  // a further shell their further_shell step, and then both take the same path.
  workspace_->hooks().host_session_opened = follow(workspace_->hooks().host_session_opened);
  workspace_->hooks().host_terminal_opened = follow(workspace_->hooks().host_terminal_opened);
}

void Startup::start_known_hosts() {
  std::shared_ptr<workspace::HostBookBackend> book = gated_host_book(lock_screen_.get());
  known_hosts_ = std::make_unique<workspace::trust::KnownHostsPage>(
      *workspace_, workspace::trust::core_known_hosts_backend(std::move(book)));
  QObject::connect(known_hosts_.get(), &workspace::trust::KnownHostsPage::changed, this, [this] { settle_probe(); });
  known_hosts_->key_replaced = [ws = workspace_.get()](const std::string& host) { ws->terminal_control().host_key_replaced(host); };
  // The link is made only if the security page exists by now; this function does not come back to
  // it later.
  if (security_page_) security_page_->set_known_hosts(known_hosts_.get());
}

void Startup::start_snippets(workspace::LockScreen* lock) {
  auto backend = gated_host_book(lock);
  // Kept as a member because the snippets' backend refers to it and the image calls further down
  // take a bare pointer to it: it has to outlive both.
  snippet_book_ = std::move(backend);
  snippets_ = std::make_unique<workspace::snippets::SnippetsPage>(
      *workspace_, std::make_unique<workspace::snippets::HostBookSnippets>(*snippet_book_));
  snippets_->on_hosts_changed = [this] {
    if (host_pages_) host_pages_->refresh();
  };
  snippets_->runner().set_send([this](const std::string& session, core::session::SessionInput input,
                                     bool confirmed) -> Result<void> {
    // Without the session table the send fails as a lost connection, so the runner gets an error
    // result and not a silent drop.
    if (!sessions_) return std::unexpected(CodedError::core(ErrorCode::connection_lost));
    return sessions_->send_input(session, std::move(input), confirmed);
  });
  QObject::connect(snippets_.get(), &workspace::snippets::SnippetsPage::changed, this, [this] { settle_probe(); });
  // Assigned without keeping an earlier hook, so whatever else wants to hear this event has to
  // wrap it afterwards.
  workspace_->hooks().host_session_opened = [p = QPointer<workspace::snippets::SnippetsPage>(snippets_.get())](
                                                workspace::Workspace&, const RecordId& host, const std::string& session) {
    if (p) p->run_startup(host, session);
  };
  workspace_->hooks().host_terminal_opened = [p = QPointer<workspace::snippets::SnippetsPage>(snippets_.get())](
                                                 workspace::Workspace&, const RecordId& host, const std::string& session) {
    if (p) p->further_shell(host, session);
  };
  // The snippets hear of the failure before the tmux tabs. Code that adds its own step later has
  // to call this hook too, or neither is told.
  workspace_->hooks().host_session_failed = [this, p = QPointer<workspace::snippets::SnippetsPage>(snippets_.get())](
                                                workspace::Workspace&, const RecordId& host) {
    if (p) p->host_session_failed(host);
    if (mux_tabs_) mux_tabs_->host_session_failed(host);
  };
  // A run on several hosts goes into a host's tab, or the session opened for it.
  snippets_->hosts_run().set_sessions(
      [this](const RecordId& host) -> std::optional<std::string> {
        if (!workspace_) return std::nullopt;
        const auto& tabs = workspace_->terminal_control();
        // The first tab of the host that has a session wins: with a first tab still without a
        // session id and a second one holding "s2", the answer is "s2". A tab without a host never
        // matches, as an empty optional differs from every host.
        for (const auto& t : workspace_->tabs())
          if (tabs.tab_host(t.tab_key) == host && !t.session_id.empty()) return t.session_id;
        return std::nullopt;
      },
      [this](const RecordId& host) {
        // Returns no session: the host is only selected here, and the session is looked up through
        // the function above.
        if (workspace_) workspace_->terminal_control().select_host(QString::fromStdString(host.to_string()));
      });
  // The palette gets a bare pointer to the snippets page, so that page is made first and has to
  // stay alive while the palette uses it.
  palette_ = std::make_unique<workspace::palette::CommandPalette>(*workspace_, snippets_.get());
  palette_->open_groups = [this] {
    if (host_pages_) host_pages_->open_groups();
  };
  // The page is looked up when the command runs, not now, so it may be made after the palette;
  // until then the command does nothing.
  palette_->open_tunnels = [this] {
    if (tunnels_) tunnels_->show();
  };
  palette_->open_keys = [this] {
    if (keys_) keys_->show();
  };
  workspace_->hooks().open_palette = [p = QPointer<workspace::palette::CommandPalette>(palette_.get())](
                                         workspace::Workspace&) {
    if (p) p->open_palette();
  };
  workspace_->hooks().open_new_tab = [p = QPointer<workspace::palette::CommandPalette>(palette_.get())](
                                         workspace::Workspace&) {
    if (p) p->open_new_session();
  };
  QObject::connect(palette_.get(), &workspace::palette::CommandPalette::changed, this, [this] { settle_probe(); });
  workspace::media::RecordingCalls calls;
  // Starting and stopping go through the session table at call time. When it is gone, both report
  // a lost connection to the recorder.
  calls.start = [this](const std::string& session, const std::filesystem::path& file) -> Result<void> {
    if (!sessions_) return std::unexpected(CodedError::core(ErrorCode::connection_lost));
    return sessions_->start_recording(session, file);
  };
  calls.stop = [this](const std::string& session) -> Result<void> {
    if (!sessions_) return std::unexpected(CodedError::core(ErrorCode::connection_lost));
    return sessions_->stop_recording(session);
  };
  // The folder is worked out from environment variables, read through the lookup passed in here;
  // the lookup returns null for a variable that is not set.
  recorder_ = std::make_unique<workspace::media::Recorder>(
      *workspace_, std::move(calls), workspace::media::recording_folder([](const char* n) { return std::getenv(n); }));
  // Gives nothing when there is no session table, so the image calls have to cope with a session
  // that has no ids.
  auto ids = [this](const std::string& session) -> std::optional<std::pair<RecordId, RecordId>> {
    return sessions_ ? sessions_->front_ids(session) : std::nullopt;
  };
  // The home path is turned into the bytes the file system uses for names before it becomes a
  // std::filesystem path, so letters outside ASCII still name the same folder.
  image_sender_ = std::make_unique<workspace::media::ImageSender>(
      *workspace_, workspace::media::core_image_calls(std::move(ids), snippet_book_.get()),
      std::filesystem::path(QFile::encodeName(QDir::homePath()).toStdString()));
}

}  // namespace korvane::desktop::ui
