// The server's pane without a session: the connected sessions to choose from,
// and the saved hosts to connect from the page.
#include <set>

#include "common/display_safe.h"
#include "desktop/workspace/files/files_page.h"
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::files {
namespace {
// A few rows under the question: the search finds the others.
constexpr std::size_t kHostsShown = 8;

bool remote_tab(const SessionTab& t) { return !t.session_id.empty() && t.entry.kind == TabEntry::terminal; }
}  // namespace

QString FilesPage::remote_status() const {
  if (!shown_) return qs(remote_status_);
  if (binding_) {
    // Ready, nothing listed yet and nothing refused: its folder is being read.
    if (!remote_status_ && session_live_ && remote_task_ && !remote_.listing())
      return QString::fromStdString(text("files.remote_reloading"));
    return qs(remote_status_);
  }
  if (connect_error_) return qs(connect_error_);
  if (connecting_) {
    auto t = text("files.connecting");
    i18n::replace_all(t, "{host}", display_safe(connecting_name_));
    return QString::fromStdString(t);
  }
  return QString::fromStdString(text(sessions_q().isEmpty() ? "files.choose_host" : "files.choose_connected"));
}

QVariantList FilesPage::hosts_q() const {
  QVariantList out;
  if (!shown_ || binding_ || connecting_ || !connector_.hosts) return out;
  // A host with a connected session in some tab is offered as that session instead.
  std::set<std::string> connected;
  for (const auto& t : tab_summary_.tabs())
    if (remote_tab(t) && !t.entry.host_id.empty() && this->connected(t.session_id)) connected.insert(t.entry.host_id);
  for (const auto& h : connector_.hosts(host_query_)) {
    const auto id = h.id.to_string();
    if (connected.contains(id)) continue;
    out.push_back(QVariantMap{{"id", QString::fromStdString(id)}, {"title", QString::fromStdString(display_safe(h.name))}});
    if (std::size_t(out.size()) == kHostsShown) break;
  }
  return out;
}

void FilesPage::search_hosts(const QString& t) {
  if (!shown_) return;
  host_query_ = t.trimmed().toLower().toStdString();
  emit changed();
}

void FilesPage::connect_host(const QString& id_text) {
  if (!shown_ || binding_ || connecting_ || !connector_.connect || !connector_.hosts) return;
  auto id = RecordId::parse(id_text.toStdString());
  if (!id) return;
  const auto all = connector_.hosts({});
  auto it = std::find_if(all.begin(), all.end(), [&](const HostChoice& h) { return h.id == *id; });
  if (it == all.end()) return;
  connect_error_.reset();
  connecting_ = *id;
  connecting_name_ = it->name;
  connector_.connect(*id);
  follow_connect();
  emit changed();
}

void FilesPage::follow_connect() {
  if (!connecting_ || binding_) return;
  const auto id = connecting_->to_string();
  for (const auto& t : tab_summary_.tabs()) {
    if (!remote_tab(t) || t.entry.host_id != id || !connected(t.session_id)) continue;
    connecting_.reset();
    choose_session(QString::fromStdString(t.session_id));
    return;
  }
  if (auto e = connector_.failure ? connector_.failure(*connecting_) : std::nullopt) {
    connect_error_ = error_text(lang_, *e);
    connecting_.reset();
    emit changed();
    return;
  }
  // Given up in one of its questions: the pane offers the hosts again.
  if (connector_.dialling && !connector_.dialling(*connecting_)) {
    connecting_.reset();
    emit changed();
  }
}

void FilesPage::open_terminal_here() {
  if (!can_open_terminal()) return;
  terminal_opener_(binding_->session_id, *remote_folder_);
}

}  // namespace korvane::desktop::workspace::files
