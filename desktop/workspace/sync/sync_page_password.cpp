// The sync page's new-password panel: the vault password was changed on
// another device, and this device takes the new one with the one it knew.
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/sync/sync_page.h"

namespace korvane::desktop::workspace::sync {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

bool SyncPage::new_password_asked() const {
  if (!state_ || !state_->status || state_->status->state.kind != cs::SyncStateView::Kind::needs_action) return false;
  return state_->status->state.action.kind == cs::SyncActionView::Kind::new_password;
}

void SyncPage::attach_current_password(CredentialField* field) { current_password_ = field; }
void SyncPage::attach_next_password(CredentialField* field) { next_password_ = field; }

void SyncPage::apply_new_password() {
  if (!new_password_asked() || !current_password_ || !next_password_) return;
  if (!begin()) return;
  // Both secrets leave the fields now: a failure asks for them again.
  auto current = current_password_->take_secret();
  auto next = next_password_->take_secret();
  act<Result<void>>([&](auto done) { return backend_->adopt_password(std::move(current), std::move(next), std::move(done)); },
                    [this](Result<void> r) {
    if (!r) {
      if (!state_) return;
      const bool wrong = r.error().code == ErrorCode::auth_failed || r.error().code == ErrorCode::vault_locked;
      set_error(wrong ? i18n::tr(lang(), "dialog.unlock.wrong") : error_text(lang(), r.error()));
      repaint();
      return reload();
    }
    if (state_) {
      set_message(i18n::tr(lang(), "sync.new_password.done"));
      if (current_password_) current_password_->clear();
      if (next_password_) next_password_->clear();
    }
    // The new password opens this device's copy now: the sync that waited
    // for it runs, also when the page was left meanwhile.
    after_password_ = backend_->sync_now([this](Result<cs::SyncStatusView> done) {
      after_password_.reset();
      if (!state_) return;
      if (done) state_->status = std::move(*done);
      if (on_hosts_changed) on_hosts_changed();
      repaint();
      reload();
    });
    repaint();
  });
  repaint();
}

QVariantMap SyncPage::new_password_q() const {
  QVariantMap m;
  if (!new_password_asked()) return m;
  const auto l = lang();
  m["shown"] = true;
  m["title"] = qs(i18n::tr(l, "sync.new_password.title"));
  m["body"] = qs(i18n::tr(l, "sync.new_password.body"));
  m["currentLabel"] = qs(i18n::tr(l, "security.password.current"));
  m["nextLabel"] = qs(i18n::tr(l, "security.password.new"));
  m["apply"] = qs(i18n::tr(l, "sync.new_password.apply"));
  return m;
}

}  // namespace korvane::desktop::workspace::sync
