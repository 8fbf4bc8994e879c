// The join panel of the sync page: the target holds another vault, which this
// device joins by its link (the QR code a member reads, then the same six
// digits on both devices) or by the vault password or the recovery words.
#include "common/text.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/sync/sync_page.h"

namespace korvane::desktop::workspace::sync {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void SyncPage::set_join_method(int method) {
  if (!state_ || !state_->join || (method != 0 && method != 1) || *state_->join == method) return;
  if (method == 1 && !state_->join_by_password) return;
  state_->join = method;
  if (join_secret_) join_secret_->clear();
  repaint();
}

void SyncPage::attach_join_secret(CredentialField* field) { join_secret_ = field; }
void SyncPage::attach_local_password(CredentialField* field) { local_password_ = field; }

bool SyncPage::local_password_asked() const {
  // A vault opened by the keyring alone has its joined copy open the same way.
  return state_ && (!state_->protection || state_->protection->mode != Protection::Mode::platform);
}

bool SyncPage::take_local_password(bool required) {
  if (!local_password_asked()) {
    if (local_password_) local_password_->clear();
    state_->join_local.reset();
    return true;
  }
  // This device's own password is checked here, before anything is sent;
  // a short one is wiped with the rest of the field.
  std::optional<SecretString> local;
  if (local_password_ && local_password_->length() > 0) {
    SecretString typed = local_password_->take_secret();
    if (!password_long_enough(typed.view())) {
      set_error(i18n::tr(lang(), "workspace.vault_password_length"));
      return false;
    }
    local = std::move(typed);
  }
  if (required && !local) {
    set_error(i18n::tr(lang(), "workspace.vault_password_length"));
    return false;
  }
  state_->join_local = std::move(local);
  return true;
}

void SyncPage::join_submit() {
  if (!state_ || !state_->join || state_->link || busy_) return;
  const bool recovery = *state_->join == 0;
  if (!join_secret_ || join_secret_->length() == 0) {
    set_error(i18n::tr(lang(), recovery ? "devices.join.wrong_recovery" : "devices.join.wrong_password"));
    return repaint();
  }
  // The recovery words open the vault but are no password: this device's copy needs one of its own
  // unless the keyring opens it.
  if (!take_local_password(recovery)) return repaint();
  state_->join_secret = join_secret_->take_secret();
  run_join(false);
}

void SyncPage::run_join(bool merge) {
  if (!state_ || !state_->join) return;
  const bool by_link = state_->link && state_->link->code;
  if ((!by_link && !state_->join_secret) || !begin()) return;
  const bool recovery = *state_->join == 0;
  std::optional<SecretString> local;
  if (state_->join_local) local = state_->join_local->clone();
  auto done = [this, recovery, by_link](Result<cs::SyncStatusView> r) {
    if (!state_) return;
    if (!r && r.error().key == "sync.merge_required") {
      state_->question = Question{Question::Kind::merge, {}, {}, {}};
      return repaint();
    }
    state_->join_secret.reset();
    state_->join_local.reset();
    if (!r) {
      const auto& e = r.error();
      const bool refused = e.code == ErrorCode::auth_failed || e.key == "sync.wrong_password";
      set_error(!by_link && recovery && refused ? i18n::tr(lang(), "devices.join.wrong_recovery")
                                                : join_error_text(lang(), e));
      // A link that failed is done with: the secret is the way left.
      if (by_link) drop_link();
      return repaint();
    }
    drop_link();
    state_->join.reset();
    state_->join_started = false;
    state_->status = std::move(*r);
    set_message(i18n::tr(lang(), "devices.join.done"));
    repaint();
    reload();
    // The window's host list still shows the vault this device had.
    if (on_joined) on_joined();
  };
  state_->join_started = true;
  using R = Result<cs::SyncStatusView>;
  if (by_link)
    act<R>([&](auto answer) { return backend_->confirm_link(merge, std::move(local), std::move(answer)); },
           std::move(done));
  else
    act<R>([&](auto answer) {
      return backend_->join(state_->join_secret->clone(), recovery, merge, std::move(local), std::move(answer));
    }, std::move(done));
  repaint();
}

void SyncPage::open_join(bool password) {
  state_->join = 0;
  state_->join_by_password = password;
  state_->join_declined = false;
  state_->message.reset();
  state_->error.reset();
}

void SyncPage::offer_join_again() {
  if (!state_ || !state_->status) return;
  if (!joins_another_vault(*state_->status)) {
    state_->join_asked = false;
    return;
  }
  // Once per stop: a failed read says why, and "Sync now" asks again. Not
  // over a form or question being answered, nor while an action runs (its
  // answer and the load after it tell).
  if (state_->join || state_->join_declined || state_->join_asked) return;
  if (state_->form || state_->question || busy_) return;
  state_->join_asked = true;
  join_check_ = backend_->join_offer([this](Result<Connected> r) {
    join_check_.reset();
    if (!state_ || state_->join) return;
    if (!r) {
      if (!ask_certificate(r.error())) set_error(error_text(lang(), r.error()));
      return repaint();
    }
    if (r->kind != Connected::Kind::other_vault) return reload();
    open_join(r->password_join);
    repaint();
  });
}

void SyncPage::join_cancel() {
  if (!state_ || !state_->join) return;
  drop_link();
  // The target stays with its state; "Sync now" offers the join again.
  state_->join_declined = true;
  state_->join.reset();
  state_->join_secret.reset();
  state_->join_local.reset();
  state_->join_started = false;
  backend_->cancel_join();
  repaint();
  reload();
}

void SyncPage::drop_link() {
  // The wait goes with its handle: its token ends the polling at once.
  link_wait_.reset();
  if (state_) state_->link.reset();
}

void SyncPage::show_code() { offer(std::nullopt); }

void SyncPage::offer(std::optional<std::string> notice) {
  if (!state_ || !state_->join || !begin()) return;
  state_->question.reset();
  // A new offer replaces the last one: its code no longer joins.
  drop_link();
  state_->join_started = true;
  act<Result<LinkOffer>>([&](auto done) { return backend_->offer_link(std::move(done)); },
                         [this, notice = std::move(notice)](Result<LinkOffer> r) {
    if (!state_ || !state_->join) return;
    if (!r) {
      set_error(error_text(lang(), r.error()));
      return repaint();
    }
    state_->link = Link{std::move(r->text), std::move(r->qr), std::nullopt};
    state_->message.reset();
    state_->error = notice;
    wait_for_member();
    repaint();
  });
  repaint();
}

void SyncPage::wait_for_member() {
  link_wait_ = backend_->wait_link([this](Result<std::uint32_t> r) {
    link_wait_.reset();
    // A panel that went to the secret meanwhile stays there.
    if (!state_ || !state_->join || !state_->link) return;
    if (!r) {
      state_->link.reset();
      set_error(error_text(lang(), r.error()));
    } else {
      state_->link->code = *r;
    }
    repaint();
  });
}

void SyncPage::no_other_device() {
  if (!state_ || !state_->join || !state_->link) return;
  drop_link();
  repaint();
}

void SyncPage::codes_match() {
  if (!state_ || !state_->join || !state_->link || !state_->link->code || busy_) return;
  // The link brings no password: this device's copy needs one of its own unless the keyring opens it.
  if (!take_local_password(true)) return repaint();
  run_join(false);
}

void SyncPage::codes_differ() {
  if (!state_ || !state_->join || !state_->link || busy_) return;
  // Someone else may have answered: nothing is confirmed, a new code is shown.
  offer(i18n::tr(lang(), "devices.link.manipulated"));
}

QVariantMap SyncPage::join_q() const {
  QVariantMap m;
  m["shown"] = state_ && state_->join.has_value();
  if (!state_ || !state_->join) return m;
  m["method"] = *state_->join;
  m["offerMethod"] = state_->join_by_password;
  m["localPassword"] = local_password_asked();
  // Nothing below the title while a question (the merge) waits for its answer.
  m["asking"] = state_->question.has_value();
  const auto& link = state_->link;
  m["step"] = !link ? QStringLiteral("secret") : link->code ? QStringLiteral("verify") : QStringLiteral("waiting");
  if (!link) return m;
  m["link"] = qs(link->text);
  m["qrSide"] = link->qr.side;
  QVariantList runs;
  for (const auto& run : qr_runs(link->qr)) runs.push_back(QVariant(QVariantList{run.column, run.row, run.length}));
  m["qrRuns"] = runs;
  if (link->code) m["code"] = qs(verification_code(*link->code));
  return m;
}

}  // namespace korvane::desktop::workspace::sync
