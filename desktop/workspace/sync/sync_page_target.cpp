// The sync page's target form: a folder or a WebDAV server as the target,
// the connect it sends, and what its answer asks (a certificate to trust,
// the recovery words first, a vault to join).
#include <QFile>

#include "common/text.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/sync/sync_page.h"

namespace korvane::desktop::workspace::sync {

namespace {
std::string us(const QString& s) { return s.toStdString(); }
}  // namespace

void SyncPage::open_form(std::optional<std::string> fingerprint) {
  if (!state_) return;
  Form f;
  using K = cs::SyncTargetView::Kind;
  const auto& t = state_->target;
  if (t.kind == K::folder) {
    f.input.kind = TargetKind::folder;
    f.input.folder_path = t.path;
  } else if (t.kind == K::web_dav) {
    f.input.kind = TargetKind::web_dav;
    f.input.address = t.url;
    f.input.user = t.user;
  } else {
    f.input.kind = fingerprint ? TargetKind::web_dav : TargetKind::folder;
  }
  f.input.presented_fingerprint = fingerprint;
  f.cancellable = t.kind != K::none || fingerprint.has_value();
  state_->form = std::move(f);
  state_->question.reset();
  state_->error.reset();
  state_->message.reset();
  if (password_) password_->clear();
  repaint();
}

void SyncPage::show_form() { open_form(std::nullopt); }

void SyncPage::cancel_form() {
  if (!state_) return;
  state_->form.reset();
  state_->pending.reset();
  state_->pending_password.reset();
  offer_join_again();
  repaint();
}

void SyncPage::set_kind(int kind) {
  if (!state_ || !state_->form || (kind != 0 && kind != 1)) return;
  state_->form->input.kind = TargetKind(kind);
  repaint();
}

void SyncPage::set_folder_path(const QString& path) {
  if (!state_ || !state_->form) return;
  auto& in = state_->form->input;
  if (us(path) == in.folder_path) return;
  in.folder_path = us(path);
  repaint();
}

void SyncPage::folder_chosen(const QUrl& url) {
  if (!state_ || !state_->form || !url.isLocalFile()) return;
  // The file system's bytes, as the chooser named them; the field shows them
  // as text and the connect sends the bytes while the field still says so.
  const QByteArray bytes = QFile::encodeName(url.toLocalFile());
  auto& in = state_->form->input;
  in.folder_bytes.assign(bytes.constData(), std::size_t(bytes.size()));
  in.folder_path = text::to_valid_utf8(in.folder_bytes);
  repaint();
}

void SyncPage::folder_choice_failed() {
  if (!state_) return;
  set_error(i18n::tr(lang(), "export.folder_failed"));
  repaint();
}

void SyncPage::set_address(const QString& address) {
  if (!state_ || !state_->form || us(address) == state_->form->input.address) return;
  state_->form->input.address = us(address);
  repaint();
}

void SyncPage::set_user(const QString& user) {
  if (!state_ || !state_->form || us(user) == state_->form->input.user) return;
  state_->form->input.user = us(user);
  repaint();
}

void SyncPage::set_allow_http(bool allow) {
  if (!state_ || !state_->form) return;
  state_->form->input.allow_http = allow;
  repaint();
}

void SyncPage::attach_password(CredentialField* field) { password_ = field; }

void SyncPage::connect_target() {
  if (!state_ || !state_->form || busy_) return;
  FormInput in = state_->form->input;
  if (in.kind == TargetKind::folder) in.presented_fingerprint.reset();
  auto checked = check_form(in);
  if (auto* key = std::get_if<std::string>(&checked)) {
    set_error(i18n::tr(lang(), *key));
    return repaint();
  }
  auto request = std::get<ConnectRequest>(std::move(checked));
  state_->pending_password.reset();
  if (const auto* dav = std::get_if<WebDavRequest>(&request)) {
    state_->pending_password = password_ ? password_->take_secret() : SecretString();
    // The same server and account with the field left empty: the password
    // saved for it stays (a new certificate trusted, say).
    const auto& t = state_->target;
    if (state_->pending_password->empty() && t.kind == cs::SyncTargetView::Kind::web_dav &&
        text::trim(t.url) == text::trim(dav->url) && t.user == dav->user)
      state_->pending_password.reset();
  }
  state_->pending = std::move(request);
  run_connect();
}

void SyncPage::run_connect() {
  if (!state_ || !state_->pending || !begin()) return;
  std::optional<SecretString> password;
  if (state_->pending_password) password = state_->pending_password->clone();
  act<Result<Connected>>(
      [&](auto done) { return backend_->connect(*state_->pending, std::move(password), std::move(done)); },
      [this](Result<Connected> r) { connected(std::move(r)); });
  repaint();
}

void SyncPage::connected(Result<Connected> r) {
  if (!state_) return;
  const bool retrusted = std::exchange(state_->retrust, false);
  if (!r && retrusted && r.error().key == "sync.unauthorized") {
    // The saved password no longer opens it: the form asks for one, the new
    // fingerprint shown there.
    auto fingerprint = state_->pending ? std::get<WebDavRequest>(*state_->pending).pinned_fingerprint : std::nullopt;
    open_form(std::move(fingerprint));
    set_error(error_text(lang(), r.error()));
    return repaint();
  }
  if (!r) {
    const auto& e = r.error();
    const bool dav = state_->pending && std::holds_alternative<WebDavRequest>(*state_->pending);
    if (e.key == "vault.recovery_unconfirmed" || e.key == "sync.recovery_unconfirmed") {
      // The words come first; the question leads to them.
      state_->question = Question{Question::Kind::recovery_first, {}, {}, {}};
      state_->error.reset();
    } else if (!(dav && ask_certificate(e))) {
      set_error(error_text(lang(), e));
    }
    return repaint();
  }
  state_->form.reset();
  state_->pending.reset();
  state_->pending_password.reset();
  state_->question.reset();
  if (r->kind == Connected::Kind::other_vault) {
    // The target holds another vault: this device joins it or leaves it.
    open_join(r->password_join);
  } else {
    set_message(i18n::tr(lang(), "sync.connected"));
  }
  repaint();
  reload();
}

bool SyncPage::ask_certificate(const CodedError& e) {
  auto at = [&](const char* k) { return e.details.contains(k) ? e.details.at(k) : std::string(); };
  if (e.key == "sync.untrusted_certificate")
    state_->question = Question{Question::Kind::certificate, at("fingerprint"), {}, {}};
  else if (e.key == "sync.certificate_changed")
    state_->question = Question{Question::Kind::certificate_changed, {}, at("pinned"), at("presented")};
  else
    return false;
  state_->error.reset();
  return true;
}

}  // namespace korvane::desktop::workspace::sync
