#include "desktop/workspace/keys/install_picker.h"

#include <algorithm>

#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/keys/key_rows.h"

namespace korvane::desktop::workspace::keys {
namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

std::string install_outcome_text(i18n::Language lang, const Result<core::keyring::InstallOutcome>& r) {
  using core::keyring::InstallOutcome;
  if (r) return i18n::tr(lang, *r == InstallOutcome::installed ? "keys.install.installed" : "keys.install.already_present");
  const auto c = r.error().code;
  // The session the plan named is not the host's any more: nothing was touched.
  if (c == ErrorCode::not_found || c == ErrorCode::already_exists || c == ErrorCode::invalid_input)
    return i18n::tr(lang, "keys.install.identity_changed");
  if (r.error().key == "keys.authorized_keys_damaged" || r.error().key == "keys.authorized_keys_backup_exists")
    return i18n::tr(lang, "keys.install.inspect_backup");
  return error_text(lang, r.error());
}

std::string sign_in_outcome_text(i18n::Language lang, const Result<void>& r) {
  if (r) return i18n::tr(lang, "keys.install.accepted");
  if (r.error().code == ErrorCode::auth_failed) return i18n::tr(lang, "keys.install.rejected");
  return i18n::tr(lang, "keys.install.unverified");
}

InstallPicker::InstallPicker(TabsSummary& window, KeyBackend& backend, QObject* parent)
    : QObject(parent), tab_summary_(window), backend_(backend) {}

InstallPicker::~InstallPicker() = default;

void InstallPicker::notify() {
  emit changed();
  tab_summary_.notify();
}

void InstallPicker::toggle_for(const RecordId& key, std::string label) {
  if (key_ == key && !running_) return close();
  open_for(key, std::move(label));
}

void InstallPicker::open_for(const RecordId& key, std::string label) {
  if (running_) return;
  key_ = key;
  label_ = std::move(label);
  planned_.clear();
  session_of_.clear();
  chosen_.clear();
  report_.clear();
  notice_.clear();
  notify();
}

void InstallPicker::close() {
  if (running_ || !key_) return;
  key_.reset();
  planned_.clear();
  chosen_.clear();
  report_.clear();
  notify();
}

std::map<RecordId, RecordId> InstallPicker::live_sessions() const {
  std::map<RecordId, RecordId> out;
  for (const auto& l : live()) out.emplace(l.host, l.session);
  return out;
}

std::vector<InstallPicker::Live> InstallPicker::live() const {
  std::vector<RecordId> ids;
  std::map<RecordId, std::vector<std::pair<RecordId, std::size_t>>> sessions;
  std::size_t place = 0;
  for (const auto& t : tab_summary_.tabs()) {
    ++place;
    auto host = RecordId::parse(t.entry.host_id);
    auto session = RecordId::parse(t.session_id);
    if (!host || !session) continue;
    if (std::find(ids.begin(), ids.end(), *host) == ids.end()) ids.push_back(*host);
    sessions[*host].emplace_back(*session, place);
  }
  std::vector<Live> out;
  const auto saved = saved_hosts ? saved_hosts() : std::vector<HostEntry>{};
  // named_hosts keeps the host list's order and leaves out hosts it lacks.
  for (auto& h : named_hosts(saved, ids)) {
    auto& list = sessions[h.id];
    RecordId use = list.front().first;
    if (auto c = session_of_.find(h.id); c != session_of_.end())
      if (std::any_of(list.begin(), list.end(), [&](const auto& s) { return s.first == c->second; })) use = c->second;
    out.push_back({h.id, use, std::move(h.label), list});
  }
  return out;
}

QVariantList InstallPicker::hosts_q() const {
  QVariantList out;
  if (!key_) return out;
  for (const auto& l : live()) {
    QVariantMap m{{"id", q(l.host.to_string())},
                  {"label", q(i18n::tr_filled(tab_summary_.language(), "keys.install.target", "{host}", l.label))},
                  {"chosen", std::find(chosen_.begin(), chosen_.end(), l.host) != chosen_.end()}};
    QVariantList sessions;
    if (l.sessions.size() > 1)
      for (const auto& [id, place] : l.sessions)
        sessions.push_back(QVariantMap{{"id", q(id.to_string())},
                                       {"label", q(i18n::tr_filled(tab_summary_.language(), "keys.install.session",
                                                                   "{number}", std::to_string(place)))},
                                       {"chosen", id == l.session}});
    m["sessions"] = sessions;
    out.push_back(m);
  }
  return out;
}

QVariantList InstallPicker::report_q() const {
  QVariantList out;
  for (const auto& r : report_) out.push_back(q(r.in(tab_summary_.language())));
  return out;
}

void InstallPicker::toggle(const QString& host) {
  auto id = RecordId::parse(host.toStdString());
  if (!id || !key_ || running_ || reviewing()) return;
  const auto offered = live();
  if (std::none_of(offered.begin(), offered.end(), [&](const Live& l) { return l.host == *id; })) return;
  if (std::erase(chosen_, *id) == 0) chosen_.push_back(*id);
  notify();
}

std::vector<InstallPicker::Live> InstallPicker::targets() const {
  std::vector<Live> out;
  for (auto& l : live())
    if (std::find(chosen_.begin(), chosen_.end(), l.host) != chosen_.end()) out.push_back(std::move(l));
  return out;
}

void InstallPicker::choose_session(const QString& host, const QString& session) {
  auto h = RecordId::parse(host.toStdString());
  auto id = RecordId::parse(session.toStdString());
  if (!h || !id || !key_ || running_ || reviewing()) return;
  for (const auto& l : live()) {
    if (l.host != *h) continue;
    if (std::none_of(l.sessions.begin(), l.sessions.end(), [&](const auto& s) { return s.first == *id; })) return;
    session_of_[*h] = *id;
    return notify();
  }
}

void InstallPicker::run() {
  if (!key_) return;
  if (running_) {
    notice_ = i18n::tr(tab_summary_.language(), "keys.install.busy");
    return notify();
  }
  start(targets());
}

void InstallPicker::start(std::vector<Live> targets) {
  notice_.clear();
  planned_.clear();
  if (targets.empty()) return notify();
  queue_.assign(std::make_move_iterator(targets.begin()), std::make_move_iterator(targets.end()));
  chosen_.clear();
  report_.clear();
  running_ = true;
  any_installed_ = false;
  next();
}

void InstallPicker::review() {
  if (!key_ || running_) return;
  planned_ = targets();
  notify();
}

void InstallPicker::confirm() {
  if (!key_ || running_ || planned_.empty()) return;
  start(std::move(planned_));
}

void InstallPicker::back() {
  if (planned_.empty()) return;
  planned_.clear();
  notify();
}

QVariantList InstallPicker::review_q() const {
  QVariantList out;
  for (const auto& l : planned_)
    out.push_back(q(i18n::tr_filled(tab_summary_.language(), "keys.install.target", "{host}", l.label)));
  return out;
}

void InstallPicker::next() {
  if (queue_.empty()) {
    running_ = false;
    notify();
    if (any_installed_ && on_installed) on_installed();
    return;
  }
  notify();
  const auto target = queue_.front();
  queue_.pop_front();
  std::weak_ptr<bool> alive = alive_;
  backend_.install(*key_, label_, InstallTarget{target.host, target.session},
                   [this, alive, target](Result<core::keyring::Deployed> r) {
                     if (!alive.lock()) return;
                     // Said in the language of the moment, a switch later too.
                     if (!r) {
                       Result<core::keyring::InstallOutcome> failed = std::unexpected(std::move(r.error()));
                       report_.emplace_back([label = target.label, failed](i18n::Language l) {
                         return label + " · " + install_outcome_text(l, failed);
                       });
                       return next();
                     }
                     any_installed_ = true;
                     report_.emplace_back([label = target.label, installed = r->installed, signed_in = r->signed_in](
                                              i18n::Language l) {
                       return label + " · " + install_outcome_text(l, installed) + " " + sign_in_outcome_text(l, signed_in);
                     });
                     next();
                   });
}

}  // namespace korvane::desktop::workspace::keys
