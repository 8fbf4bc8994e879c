#include "desktop/workspace/settings/updates_section.h"

#include <QPointer>

#include <ctime>

#include "common/build_info.h"
#include "desktop/workspace/frame/window_events.h"

namespace korvane::desktop::workspace::settings {

namespace {

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string replaced(std::string text, std::string_view mark, const std::string& value) {
  if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
  return text;
}

struct Key {
  InstallKind kind;
  const char* title;
  const char* body;
};
constexpr Key kNotices[] = {
    {InstallKind::Flatpak, "settings.general.updates_flatpak_title", "settings.general.updates_flatpak_body"},
    {InstallKind::SystemPackage, "settings.general.updates_linux_title", "settings.general.updates_linux_body"},
    {InstallKind::Unmanaged, "settings.general.updates_unmanaged_title", "settings.general.updates_unmanaged_body"},
};
const Key* notice_of(InstallKind k) {
  for (const auto& n : kNotices)
    if (n.kind == k) return &n;
  return nullptr;
}

}  // namespace

PlatformFacts platform_facts() { return core::updates::install::platform_facts(); }

InstallKind install_kind_of(const PlatformFacts& f) { return install_kind_of(core::updates::install::detect_layout(f)); }

InstallKind install_kind_of(const core::updates::install::InstallKind& kind) {
  namespace in = core::updates::install;
  if (std::holds_alternative<in::Windows>(kind)) return InstallKind::Windows;
  if (std::holds_alternative<in::AppImage>(kind)) return InstallKind::AppImage;
  if (std::holds_alternative<in::Script>(kind)) return InstallKind::Versioned;
  if (std::holds_alternative<in::Flatpak>(kind)) return InstallKind::Flatpak;
  if (std::holds_alternative<in::SystemPackage>(kind)) return InstallKind::SystemPackage;
  if (std::holds_alternative<in::Other>(kind)) return InstallKind::Unmanaged;
  return InstallKind::Other;
}

std::string last_check_text(i18n::Language lang, std::int64_t now_ms, std::optional<std::int64_t> last) {
  if (!last) return i18n::tr(lang, "settings.general.not_checked");
  auto utc = [](std::int64_t ms) {
    const std::time_t s = std::time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm t{};
    ::gmtime_r(&s, &t);
    return t;
  };
  const std::tm then = utc(*last), now = utc(now_ms);
  const std::string time = two(then.tm_hour) + ":" + two(then.tm_min) + " UTC";
  if (then.tm_year == now.tm_year && then.tm_yday == now.tm_yday)
    return replaced(i18n::tr(lang, "settings.general.last_checked"), "{time}", time);
  const std::string date = std::to_string(then.tm_year + 1900) + "-" + two(then.tm_mon + 1) + "-" + two(then.tm_mday);
  return replaced(replaced(i18n::tr(lang, "settings.general.last_checked_on"), "{date}", date), "{time}", time);
}

std::string_view failure_key(std::uint8_t kind) {
  static constexpr std::string_view kRows[] = {
      "settings.general.update_failed_network", "settings.general.update_failed_network",
      "settings.general.update_failed_network", "settings.general.update_failed",
      "settings.general.update_failed_network", "settings.general.update_failed_file",
      "settings.general.update_failed_file",    "settings.general.update_failed_file"};
  // Kinds below 10 (and any past the table) read as the file's failure.
  if (kind < 10 || kind > 17) return kRows[6];
  return kRows[kind - 10];
}

std::string_view failure_key(const update::CheckError& e) {
  using K = update::CheckError::Kind;
  switch (e.kind) {
    case K::network:
    case K::http_status:
    case K::too_many_redirects:
    case K::remote: return "settings.general.update_failed_network";
    case K::internal:
    case K::cancelled:
    case K::invalid_setting: return "settings.general.update_failed";
    case K::too_large:
    case K::feed:
    case K::rollback:
    case K::size_mismatch:
    case K::digest_mismatch:
    case K::local_io: break;
  }
  return "settings.general.update_failed_file";
}

UpdatesSection::UpdatesSection(WindowParts<ModalSlot> window, InstallKind kind, QObject* parent)
    : UpdatesSection(window, kind, UpdateCalls{}, nullptr, parent) {}

UpdatesSection::UpdatesSection(WindowParts<ModalSlot> window, InstallKind kind, UpdateCalls calls,
                               SettingsErrorLine* errors, QObject* parent)
    : QObject(parent), window_(window.get<ModalSlot>()), modal_(window.get<ModalSlot>()), errors_(errors), kind_(kind),
      calls_(std::move(calls)) {
  connect(&window_.events(), &WindowEvents::changed, this, &UpdatesSection::changed);
  refresh();
}

void UpdatesSection::refresh() {
  status_ = calls_.status ? calls_.status() : std::nullopt;
  if (dialog_ && status_ && status_->available) dialog_->offer_changed(*status_->available);
  if (controls() && status_->support.valid && status_->support.ended && !support_notice_queued_) queue_support_ended();
  emit changed();
}

void UpdatesSection::queue_support_ended() {
  support_notice_queued_ = true;
  const auto& s = status_->support;
  const std::string month = two(s.month) + "/" + std::to_string(s.year);
  ModalDialog d;
  d.kind = DialogKind::SupportEnded;
  d.title_key = "dialog.support_ended.title";
  d.title = i18n::tr_filled(window_.language(), "dialog.support_ended.title", "{version}", korvane::kVersion);
  d.body = i18n::tr_filled(window_.language(), "dialog.support_ended.body", "{month}", month);
  if (calls_.check_now) {
    d.confirm_key = "menu.help.updates";
    d.on_confirm = [me = QPointer<UpdatesSection>(this)](Workspace&) {
      if (!me) return;
      if (me->show_settings) me->show_settings();
      me->check_now();
    };
  }
  modal_.queue_update_dialog(UpdateEntry::SupportEnded, std::move(d));
  modal_.show_dialog();
}

UpdateDialog& UpdatesSection::dialog_made() {
  if (!dialog_) {
    dialog_ = std::make_shared<UpdateDialog>(modal_, kind_, calls_.download, calls_.restart);
    dialog_->open_url = [me = QPointer<UpdatesSection>(this)](const std::string& url) {
      if (me && me->open_url) me->open_url(url);
    };
    connect(dialog_.get(), &UpdateDialog::changed, this, &UpdatesSection::changed);
  }
  return *dialog_;
}

void UpdatesSection::show_update() {
  if (!controls() || !status_->available) return;
  dialog_made().open(dialog_, *status_->available);
}

QString UpdatesSection::download_failed_line() const {
  if (!controls() || !dialog_) return {};
  return dialog_->notice();
}

void UpdatesSection::run(const std::function<void(UpdateCalls::Done)>& call, bool user_check) {
  if (!call) return;
  ++running_;
  if (user_check) up_to_date_ = false;
  emit changed();
  call([this, alive = std::weak_ptr<bool>(alive_), user_check] {
    if (alive.expired()) return;
    --running_;
    refresh();
    if (user_check && status_ && !status_->available && !status_->last_outcome) {
      up_to_date_ = true;
      emit changed();
    }
  });
}

void UpdatesSection::run_due(const std::function<void(UpdateCalls::DueDone)>& call, bool user_check, bool answer) {
  if (!call) return;
  run(
      [this, call, answer](UpdateCalls::Done done) {
        call([this, alive = std::weak_ptr<bool>(alive_), done = std::move(done),
              answer](update::CheckResult<update::DueCheck> due) {
          done();
          if (alive.expired()) return;
          if (due) apply_due(*due);
          // The start's failure stays in the checker's status alone.
          else if (answer && errors_) errors_->set(i18n::tr(window_.language(), failure_key(due.error())));
        });
      },
      user_check);
}

void UpdatesSection::apply_due(const update::DueCheck& due) {
  if (due.kind == update::DueCheck::Kind::not_asked) {
    // Waits behind the vault's question and whatever else is in front.
    ModalDialog d;
    d.kind = DialogKind::UpdateAsk;
    d.title_key = "dialog.update_ask.title";
    d.body = i18n::tr(window_.language(), "dialog.update_ask.body");
    d.confirm_key = "dialog.update_ask.yes";
    d.on_confirm = [me = QPointer<UpdatesSection>(this)](Workspace&) {
      if (me) me->answer(true);
    };
    // "No", Escape, and a dialog that takes its place all answer no.
    d.on_cancel = [me = QPointer<UpdatesSection>(this)] {
      if (me) me->answer(false);
    };
    modal_.queue_update_dialog(UpdateEntry::Ask, std::move(d));
    modal_.show_dialog();
  } else if (due.kind == update::DueCheck::Kind::completed && due.update && controls()) {
    dialog_made().queue(dialog_, *due.update);
  }
}

void UpdatesSection::start() {
  if (controls()) run_due(calls_.start, false, false);
}

void UpdatesSection::answer(bool automatic) {
  if (!controls() || !calls_.answer) return;
  // As every save of the settings: an earlier failure does not outlive a new try.
  if (errors_ && errors_->text()) errors_->set(std::nullopt);
  run_due([this, automatic](UpdateCalls::DueDone done) { calls_.answer(automatic, std::move(done)); }, automatic, true);
}

void UpdatesSection::set_automatic(bool on) {
  // Answered on the page: a question still waiting is not asked.
  if (controls()) modal_.drop_update_dialog(UpdateEntry::Ask);
  answer(on);
}

void UpdatesSection::check_now() {
  if (!controls() || checking() || !calls_.check_now) return;
  run(
      [this](UpdateCalls::Done done) {
        calls_.check_now([this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)] {
          done();
          // The offer the check found opens the dialog, once the slot is free.
          if (!alive.expired() && controls() && status_->available && !status_->last_outcome)
            dialog_made().queue(dialog_, *status_->available);
        });
      },
      true);
}

void UpdatesSection::reset() {
  if (!unreadable() || running_) return;
  run(calls_.reset, false);
}

bool UpdatesSection::unreadable() const {
  return !notice_of(kind_) && calls_.unreadable && calls_.unreadable();
}
bool UpdatesSection::controls() const { return !notice_of(kind_) && !unreadable() && status_.has_value(); }

// Without a checker's status the controls' kinds show nothing, title included.
bool UpdatesSection::shown() const { return notice_of(kind_) != nullptr || unreadable() || controls(); }

bool UpdatesSection::automatic() const { return status_ && status_->automatic == update::AutomaticMode::on; }
bool UpdatesSection::checking() const { return running_ > 0 || (status_ && status_->checking); }

QString UpdatesSection::hint() const {
  return text_of(kind_ == InstallKind::AppImage ? "settings.general.update_check_hint_appimage"
                                                : "settings.general.update_check_hint");
}
QString UpdatesSection::version_line() const {
  return QString::fromStdString(
      i18n::tr_filled(window_.language(), "settings.general.version", "{version}", korvane::kVersion));
}
QString UpdatesSection::last_check_line() const {
  if (checking()) return text_of("settings.general.checking");
  const std::int64_t now = calls_.now_ms ? calls_.now_ms() : 0;
  return QString::fromStdString(
      last_check_text(window_.language(), now, status_ ? status_->last_success_ms : std::nullopt));
}
QString UpdatesSection::available_line() const {
  if (!controls() || !status_->available) return {};
  if (dialog_ && dialog_->state() == UpdateDialog::State::Installed && dialog_->installed_version())
    return QString::fromStdString(
        i18n::tr_filled(window_.language(), "dialog.update.installed", "{version}", *dialog_->installed_version()));
  return QString::fromStdString(
      i18n::tr_filled(window_.language(), "dialog.update.title", "{version}", status_->available->version.text));
}
QString UpdatesSection::show_label() const {
  const bool installed = dialog_ && dialog_->state() == UpdateDialog::State::Installed;
  return text_of(installed ? "dialog.update.restart" : "settings.general.update_show");
}
bool UpdatesSection::security() const { return controls() && status_->available && status_->available->security; }
QString UpdatesSection::up_to_date_line() const {
  if (!controls() || status_->available || status_->last_outcome || !up_to_date_ || checking()) return {};
  return QString::fromStdString(
      i18n::tr_filled(window_.language(), "settings.general.up_to_date", "{version}", korvane::kVersion));
}
QString UpdatesSection::failure_line() const {
  if (!controls() || !status_->last_outcome || checking()) return {};
  return text_of(failure_key(*status_->last_outcome));
}
QString UpdatesSection::tr(const QString& key) const { return text_of(key.toStdString()); }
QString UpdatesSection::text_of(std::string_view key) const {
  return QString::fromStdString(i18n::tr(window_.language(), key));
}

QString UpdatesSection::title() const { return text_of("settings.general.updates_title"); }
QString UpdatesSection::notice_id() const {
  auto* n = notice_of(kind_);
  return n ? QString::fromLatin1(n->title) : QString();
}
QString UpdatesSection::notice_title() const {
  auto* n = notice_of(kind_);
  return n ? QString::fromStdString(i18n::tr(window_.language(), n->title)) : QString();
}
QString UpdatesSection::notice_body() const {
  auto* n = notice_of(kind_);
  return n ? QString::fromStdString(i18n::tr(window_.language(), n->body)) : QString();
}

}  // namespace korvane::desktop::workspace::settings
