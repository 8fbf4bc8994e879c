// The keys page's parts that reach this computer's hardware: new keys made in
// the TPM, and the client's own agent socket for the other programs.
#include "desktop/workspace/frame/error_text.h"
#include "desktop/workspace/keys/keys_page.h"

namespace korvane::desktop::workspace::keys {

void KeysPage::set_form_where(int where) {
  if (where < 0 || where > 2 || (where == 1 && !tpm_ready_) || (where == 2 && !sk_ready_)) return;
  // Another location forgets the security key's algorithm; the same one keeps it.
  if (where != 2) sk_type_ = 0;
  where_ = where;
  notify();
}

void KeysPage::set_form_sk_type(int index) {
  // Only the security-key location has these choices.
  if (where_ != 2 || index < 0 || index > 1) return;
  sk_type_ = index;
  notify();
}

void KeysPage::set_form_sk_pin(bool on) {
  sk_pin_ = on;
  notify();
}

void KeysPage::set_form_resident(bool on) {
  resident_ = on;
  notify();
}

void KeysPage::create_security_key(bool replace_existing) {
  SecurityKeyRequest request;
  request.replace_existing = replace_existing;
  request.name = name_;
  request.ed25519 = sk_type_ == 1;
  request.resident = resident_;
  request.verify_required = sk_pin_;
  notice_.clear();
  act<Result<RecordId>>([&](auto done) { backend_->create_security_key(std::move(request), std::move(done)); },
                        [this](Result<RecordId> r) {
    // The PIN or touch question goes when the core no longer waits for it.
    modal_.show_dialog();
    if (!r && r.error().code == ErrorCode::already_exists && panel_ == Panel::new_key) return ask_replace_resident();
    hardware_key_made(std::move(r));
  });
}

void KeysPage::ask_replace_resident() {
  // The device keeps a key for this account already: made again only when the user says so.
  const auto lang = nav_.language();
  ModalDialog d;
  d.kind = DialogKind::Ordinary;
  d.title = i18n::tr(lang, "keys.new.sk.replace_title");
  d.body = i18n::tr(lang, "keys.new.sk.replace_body");
  d.confirm_key = "keys.new.sk.replace";
  std::weak_ptr<bool> alive = alive_;
  d.on_confirm = [this, alive](Workspace&) {
    if (!alive.lock() || panel_ != Panel::new_key || busy()) return;
    create_security_key(true);
  };
  notice_.clear();
  modal_.raise_dialog(std::move(d));
  notify();
}

void KeysPage::load_resident_keys() {
  if (!sk_ready_ || busy()) return;
  notice_.clear();
  const auto lang = nav_.language();
  act<Result<ResidentKeys>>(
      [&](auto done) { backend_->load_resident_keys(i18n::tr(lang, "keys.security_key.default_name"), std::move(done)); },
      [this](Result<ResidentKeys> r) {
    modal_.show_dialog();
    const auto lang = nav_.language();
    if (!r) {
      const auto code = r.error().code;
      notice_ = code == ErrorCode::user_cancelled || code == ErrorCode::cancelled ? std::string()
                                                                                    : error_text(lang, r.error());
      return notify();
    }
    std::string text = i18n::tr(lang, "keys.security_key.loaded");
    i18n::replace_all(text, "{added}", std::to_string(r->added));
    i18n::replace_all(text, "{existing}", std::to_string(r->existing));
    notice_ = std::move(text);
    if (r->added) keys_changed();
    notify();
  });
}

void KeysPage::set_form_pin(bool on) {
  pin_ = on;
  notify();
}

void KeysPage::create_tpm() {
  auto policy = form_policy_value();
  if (!policy) return;
  TpmKeyRequest request;
  request.name = name_;
  request.policy = *policy;
  request.pin = pin_;
  notice_.clear();
  act<Result<RecordId>>([&](auto done) { backend_->create_tpm(std::move(request), std::move(done)); },
                        [this](Result<RecordId> r) {
    // The PIN question goes when the creation no longer waits for it.
    modal_.show_dialog();
    hardware_key_made(std::move(r));
  });
}

void KeysPage::hardware_key_made(Result<RecordId> r) {
  if (!r) return failed(r.error(), "new-key-name");
  panel_ = Panel::none;
  pin_ = sk_pin_ = resident_ = false;
  where_ = sk_type_ = 0;
  selected_ = *r;
  missing_.clear();
  notice_ = i18n::tr(nav_.language(), "keys.complete");
  keys_changed();
  notify();
  emit focus_field(QStringLiteral("keys-page"));
}

QString KeysPage::tpm_state() const {
  if (tpm_ready_) return {};
  // Without a place for TPM keys nothing was asked: it cannot be used now.
  static constexpr const char* keys[] = {"keys.new.tpm.ready", "keys.new.tpm.absent", "keys.new.tpm.permission",
                                         "keys.new.tpm.owner", "keys.new.tpm.unavailable"};
  const std::uint8_t s = tpm_status_.value_or(4);
  return QString::fromStdString(i18n::tr(nav_.language(), keys[s < 5 ? s : 4]));
}

void KeysPage::read_agent_socket() {
  // A place for TPM keys is known without a TPM behind it: the last probe says whether one answers.
  const bool place = backend_->tpm_ready();
  tpm_ready_ = place && tpm_status_.value_or(0) == 0;
  sk_ready_ = backend_->security_keys_ready();
  sk_missing_ = !sk_ready_ && backend_->security_keys_missing();
  if ((where_ == 1 && !tpm_ready_) || (where_ == 2 && !sk_ready_)) where_ = 0;
  std::weak_ptr<bool> alive = alive_;
  if (place)
    backend_->probe_tpm([this, alive](std::uint8_t status) {
      if (!alive.lock()) return;
      tpm_status_ = status;
      tpm_ready_ = backend_->tpm_ready() && status == 0;
      if (where_ == 1 && !tpm_ready_) where_ = 0;
      notify();
    });
  backend_->agent_socket([this, alive](Result<AgentSocket> r) {
    if (!alive.lock() || agent_wanted_) return;  // a switch under way says more
    if (r) agent_ = std::move(*r);
    notify();
  });
}

void KeysPage::toggle_agent_socket() {
  agent_wanted_ = !(agent_wanted_ ? *agent_wanted_ : agent_on());
  notify();
  next_socket_switch();
}

void KeysPage::next_socket_switch() {
  if (agent_in_flight_ || !agent_wanted_) return;
  const bool on = *agent_wanted_;
  agent_in_flight_ = true;
  std::weak_ptr<bool> alive = alive_;
  backend_->switch_agent_socket(on, [this, alive, on](Result<AgentSocket> r) {
    if (!alive.lock()) return;
    agent_in_flight_ = false;
    if (!r) {
      // The stored switch is unchanged: the page shows why.
      agent_wanted_.reset();
      notice_ = error_text(nav_.language(), r.error());
      return notify();
    }
    agent_ = std::move(*r);
    if (agent_wanted_ == on) agent_wanted_.reset();
    notify();
    next_socket_switch();  // asked otherwise meanwhile
  });
}

QString KeysPage::agent_error() const {
  const auto lang = nav_.language();
  switch (agent_.state) {
    case AgentSocket::State::failed:
      return QString::fromStdString(i18n::tr_filled(lang, "keys.agent.failed", "{reason}", agent_.error));
    case AgentSocket::State::no_path:
      return QString::fromStdString(i18n::tr_filled(lang, "keys.agent.failed", "{reason}", "HOME"));
    default: return {};
  }
}

void KeysPage::copy_agent_line() {
  if (agent_.line.empty()) return;
  if (copy) copy(QString::fromStdString(agent_.line));
  notice_ = i18n::tr(nav_.language(), "keys.agent.copied");
  notify();
}

}  // namespace korvane::desktop::workspace::keys
