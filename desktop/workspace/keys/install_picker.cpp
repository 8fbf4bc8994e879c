#include "desktop/workspace/keys/install_picker.h"

#include <algorithm>

#include "common/display_safe.h"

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

std::string sign_in_check_text(i18n::Language lang, core::keyring::SignInCheck check) {
  using core::keyring::SignInCheck;
  switch (check) {
    case SignInCheck::accepted: return i18n::tr(lang, "keys.install.accepted");
    case SignInCheck::refused: return i18n::tr(lang, "keys.install.rejected");
    default: return i18n::tr(lang, "keys.install.unverified");
  }
}

std::string sign_in_outcome_text(i18n::Language lang, const Result<void>& r) {
  return sign_in_check_text(lang, core::keyring::sign_in_check(r));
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

std::optional<RecordId> InstallPicker::session_of(const RecordId& host) const {
  for (const auto& t : tab_summary_.tabs()) {
    auto h = RecordId::parse(t.entry.host_id);
    auto session = RecordId::parse(t.session_id);
    if (h && session && *h == host) return *session;
  }
  return std::nullopt;
}

std::map<RecordId, RecordId> InstallPicker::live_sessions() const {
  std::map<RecordId, RecordId> out;
  for (const auto& t : offered())
    if (t.session) out.emplace(t.host, *t.session);
  return out;
}

std::vector<InstallPicker::Target> InstallPicker::offered() const {
  std::vector<Target> out;
  const auto saved = saved_hosts ? saved_hosts() : std::vector<HostEntry>{};
  for (const auto& e : saved) {
    const auto* h = std::get_if<vault::records::Host>(&e);
    if (!h) continue;  // a host this version cannot read is not offered
    out.push_back({h->id, display_safe(h->name), session_of(h->id)});
  }
  return out;
}

QVariantList InstallPicker::hosts_q() const {
  QVariantList out;
  if (!key_) return out;
  for (const auto& t : offered())
    out.push_back(QVariantMap{{"id", q(t.host.to_string())},
                              {"label", q(t.label)},
                              {"chosen", std::find(chosen_.begin(), chosen_.end(), t.host) != chosen_.end()}});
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
  const auto all = offered();
  if (std::none_of(all.begin(), all.end(), [&](const Target& t) { return t.host == *id; })) return;
  if (std::erase(chosen_, *id) == 0) chosen_.push_back(*id);
  notify();
}

std::vector<InstallPicker::Target> InstallPicker::targets() const {
  std::vector<Target> out;
  for (auto& t : offered())
    if (std::find(chosen_.begin(), chosen_.end(), t.host) != chosen_.end()) out.push_back(std::move(t));
  return out;
}

void InstallPicker::run() {
  if (!key_) return;
  if (running_) {
    notice_ = i18n::tr(tab_summary_.language(), "keys.install.busy");
    return notify();
  }
  start(targets());
}

void InstallPicker::start(std::vector<Target> targets) {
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
  if (key_ && origin && !planned_.empty())
    for (const auto& line : origin(*key_)) out.push_back(q(line));
  // Each host by its name and where the key goes: the user and the address the install signs in to.
  for (const auto& t : planned_) {
    const std::string at = endpoint ? endpoint(t.host) : std::string();
    out.push_back(q(at.empty() ? t.label : t.label + " · " + display_safe(at)));
  }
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
  auto target = queue_.front();
  queue_.pop_front();
  // A tab opened since the plan was made is used as well.
  if (auto live = session_of(target.host)) return install_over(target, *live);
  if (!connect) return report_failed(target, std::nullopt);
  // Connected first, as a click on the host would, the page kept in front.
  dialling_ = target;
  connect(target.host);
}

void InstallPicker::session_opened(const RecordId& host, const std::string& session_id) {
  if (!dialling_ || dialling_->host != host) return;
  auto session = RecordId::parse(session_id);
  auto target = std::move(*dialling_);
  dialling_.reset();
  if (!session) return report_failed(target, std::nullopt);
  install_over(target, *session);
}

void InstallPicker::session_failed(const RecordId& host) {
  if (!dialling_ || dialling_->host != host) return;
  auto target = std::move(*dialling_);
  dialling_.reset();
  report_failed(target, failure ? failure(host) : std::nullopt);
}

void InstallPicker::report_failed(const Target& target, const std::optional<CodedError>& error) {
  // Given up in its questions, the host is told as not installed, without a fault.
  std::optional<CodedError> fault;
  if (error && error->code != ErrorCode::user_cancelled && error->code != ErrorCode::cancelled) fault = *error;
  report_.emplace_back([label = target.label, fault](i18n::Language l) {
    return label + " · " + (fault ? error_text(l, *fault) : i18n::tr(l, "keys.install.failed"));
  });
  next();
}

void InstallPicker::install_over(const Target& target, const RecordId& session) {
  std::weak_ptr<bool> alive = alive_;
  backend_.install(*key_, label_, InstallTarget{target.host, session},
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
                     // Finished, then what the sign-in with the key said.
                     report_.emplace_back([label = target.label, signed_in = r->signed_in](i18n::Language l) {
                       return label + " · " + i18n::tr(l, "keys.install.finished") + " " + sign_in_outcome_text(l, signed_in);
                     });
                     next();
                   });
}

}  // namespace korvane::desktop::workspace::keys
