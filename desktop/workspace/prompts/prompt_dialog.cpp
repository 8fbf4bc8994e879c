/*
 * Turns one question of the core into the title, paragraphs, input fields and buttons the view
 * shows, and sends the user's answer back through the request. open() runs build(), which branches
 * on the question's type; the reply paths branch on the same types, so a new question type needs
 * both sides. Buttons carry roles: submit collects the fields and goes through submit_texts(), the
 * others go through answer_role(), and both end in done(), after which `answered_` blocks further
 * replies. Beside this runs a recovery phrase flow in steps 0, 1 and 2, which can turn a blocked
 * offer to save the password into an open one.
 */
#include "desktop/workspace/prompts/prompt_dialog.h"

#include <algorithm>
#include <chrono>

#include "common/display_safe.h"
#include "core/core_texts.h"
#include "core/localized.h"
#include "desktop/workspace/frame/dialog_buttons.h"
#include "desktop/workspace/prompts/credential_field.h"

namespace korvane::desktop::workspace {
namespace {

using bridge::Asked;
namespace p = prompt;

QString qs(const std::string& s) { return QString::fromStdString(s); }

QString fill(std::string text, std::initializer_list<std::pair<std::string_view, std::string>> values) {
  // Tokens are replaced in list order and the values go in as given, so callers pass outside text
  // through display_safe() first.
  for (const auto& [token, value] : values) i18n::replace_all(text, token, value);
  return qs(text);
}

// Server text lines: the instruction split at line feeds first, then each made safe.
void add_lines(QStringList& out, const std::string& text) {
  bool any = false;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) any = true;
  // Text of nothing but white space adds no line, so it cannot bring up the server label on its
  // own.
  if (!any) return;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // "Hi\r\n\nPIN" gives "Hi", an empty line and "PIN": the carriage return goes, blank lines
    // between others stay.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << safe_text(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

// An error in its own words, for a line under a field.
std::string error_words(i18n::Language l, const CodedError& e) {
  auto d = localized::describe(l == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish, e);
  // Some errors have no message, only a title; the title then stands in.
  return d.message.empty() ? d.title : d.message;
}

}  // namespace

QString safe_text(std::string_view text) { return qs(display_safe(text)); }

// Counts bytes, not characters: "abc" is too short, while two umlauts take four bytes and pass.
bool tpm_pin_length_ok(std::string_view pin) { return pin.size() >= 4 && pin.size() <= 32; }

std::optional<std::string> utc_date(std::int64_t epoch_ms) {
  using namespace std::chrono;
  // 9999-12-31T23:59:59.999Z and -9999-01-01T00:00:00Z: the calendar types overflow far beyond.
  if (epoch_ms > 253402300799999 || epoch_ms < -377705116800000) return std::nullopt;
  // floor() rounds towards the past, so -1 ms falls on 1969-12-31; plain division would give
  // 1970-01-01.
  const auto days = floor<std::chrono::days>(sys_time<milliseconds>(milliseconds(epoch_ms)));
  const year_month_day ymd(days);
  const int y = static_cast<int>(ymd.year());
  if (y < -9999 || y > 9999) return std::nullopt;
  char buf[32];
  // The sign is printed apart because %04d counts it in the width: year -5 must read "-0005", not
  // "-005".
  std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02u", y < 0 ? "-" : "", y < 0 ? -y : y,
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return std::string(buf);
}

std::unique_ptr<PromptDialog> PromptDialog::open(bridge::PromptRequest request, i18n::Language lang) {
  std::unique_ptr<PromptDialog> d(new PromptDialog(std::move(request), lang));
  // Runs before the dialog is handed out, so the view finds texts, fields and buttons complete.
  d->build();
  return d;
}

PromptDialog::PromptDialog(bridge::PromptRequest request, i18n::Language lang)
    : request_(std::move(request)), lang_(lang) {}

// Fills the dialog from the question. The order of `buttons_` is the index press() takes, and
// `field_labels_`, `echo_` and `fields_` run in parallel, one entry for each input.
void PromptDialog::build() {
  auto tr = [this](std::string_view key) { return i18n::tr(lang_, key); };
  const auto& h = request_.header();
  const std::string host = display_safe(h.title);
  // Stays empty when the route has no hop at the given index, as with an empty route.
  if (auto line = login_route_text(lang_, h.route, h.route_index)) route_line_ = qs(*line);
  // Must be the first entry: several branches below change its label through buttons_[0]. Its role
  // stays cancel whatever it is called, so it still refuses or closes.
  buttons_.push_back({qs(tr("action.cancel")), ButtonRole::cancel});
  std::visit(
      [&](auto& q) {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, Asked<p::GatewayHostPrompt, std::uint8_t>>) {
          kind_ = "first-connection";
          const auto& u = q.prompt.question;
          title_ = fill(tr("dialog.first_connection.title"), {{"{host}", display_safe(u.host)}});
          paragraphs_ << qs(tr("dialog.first_connection.body"));
          mono_paragraphs_.push_back(int(paragraphs_.size()));
          paragraphs_ << safe_text(u.algorithm + "  " + u.fingerprint);
          buttons_.push_back({qs(tr("dialog.first_connection.once")), ButtonRole::secondary});
          buttons_.push_back({qs(tr("dialog.first_connection.trust")), ButtonRole::save});
        } else if constexpr (std::is_same_v<T, Asked<p::GatewayChoicePrompt, std::uint8_t>>) {
          kind_ = "host-key-changed";
          const auto& c = q.prompt.question;
          title_ = fill(tr("dialog.host_key_changed.title"), {{"{host}", display_safe(c.host)}});
          paragraphs_ << qs(tr("dialog.host_key_changed.body"));
          for (std::size_t i = 0; i < c.trusted.size(); ++i) {
            std::optional<std::string> date;
            // `first_seen` may be shorter than `trusted`, lack a date or hold one utc_date()
            // cannot print; the key is then listed under a label without a date.
            if (i < c.first_seen.size() && c.first_seen[i]) date = utc_date(*c.first_seen[i]);
            QString label = date ? fill(tr("dialog.host_key_changed.previous"), {{"{date}", *date}})
                                 : qs(tr("dialog.host_key_changed.previous_key"));
            mono_paragraphs_.push_back(int(paragraphs_.size()));
            paragraphs_ << label + "\n" + safe_text(c.trusted[i]);
          }
          mono_paragraphs_.push_back(int(paragraphs_.size()));
          paragraphs_ << qs(tr("dialog.host_key_changed.now")) + "\n" + safe_text(c.presented);
          buttons_[0].text = qs(tr("dialog.host_key_changed.dont_connect"));
          buttons_.push_back({qs(tr("dialog.host_key_changed.accept")), ButtonRole::save});
        } else if constexpr (std::is_same_v<T, Asked<p::SecretEntryPrompt, p::SecretReply>>) {
          kind_ = "password";
          const std::string user = display_safe(q.prompt.header.extra_a.value_or(""));
          std::string title = tr("dialog.password.title");
          // No account named: the host alone, not "@host".
          if (user.empty()) i18n::replace_all(title, "{user}@", "");
          // With user "ann" and host "db" the tokens become "ann@db"; without a user the step
          // above has already cut "{user}@" and "db" is left.
          title_ = fill(std::move(title), {{"{user}", user}, {"{host}", host}});
          paragraphs_ << qs(tr("dialog.password.body"));
          // The first attempt shows no such line; from the second on it gives the attempt and the
          // maximum.
          if (q.prompt.attempt >= 2)
            paragraphs_ << fill(tr("dialog.password.wrong"), {{"{attempt}", std::to_string(q.prompt.attempt)},
                                                              {"{max}", std::to_string(q.prompt.max_attempts)}});
          field_labels_ << qs(tr("dialog.password.field"));
          echo_.push_back(false);
          // An open offer wins over the need for the recovery phrase. The value steers the rest:
          // set_save_password() works at 1 only, start_recovery() at 2 only, and 0 leaves the
          // label empty.
          save_offer_ = q.prompt.save_offered ? 1 : q.prompt.save_needs_recovery ? 2 : 0;
          if (save_offer_) save_label_ = qs(tr("dialog.password.save"));
          buttons_.push_back({qs(tr("dialog.password.submit")), ButtonRole::submit});
        } else if constexpr (std::is_same_v<T, Asked<p::PassphrasePrompt, p::SecretReply>>) {
          kind_ = "passphrase";
          const auto& pq = q.prompt.question;
          title_ = fill(tr("dialog.passphrase.title"), {{"{key_name}", display_safe(pq.text)}});
          if (pq.number > 1) paragraphs_ << qs(tr("dialog.passphrase.wrong"));
          // A request without a title has no host to name, so the text for local use is shown
          // instead.
          paragraphs_ << (h.title.empty() ? qs(tr("keys.complete_local"))
                                          : fill(tr("dialog.passphrase.body"), {{"{host}", host}}));
          field_labels_ << qs(tr("dialog.passphrase.field"));
          echo_.push_back(false);
          buttons_.push_back({qs(tr("dialog.passphrase.submit")), ButtonRole::submit});
        } else if constexpr (std::is_same_v<T, Asked<p::KeyboardPrompt, std::vector<SecretString>>>) {
          kind_ = "keyboard-interactive";
          title_ = fill(tr("dialog.kbd.title"), {{"{host}", host}});
          add_lines(server_lines_, q.prompt.name);
          for (const auto& t : q.prompt.server_texts) add_lines(server_lines_, t);
          // Set after the name and all server texts are in, so the label appears only if at least
          // one line was kept.
          if (!server_lines_.isEmpty()) server_label_ = qs(tr("dialog.kbd.from_server"));
          for (const auto& kp : q.prompt.prompts) {
            field_labels_ << safe_text(kp.text);
            // The server chooses for each prompt whether typing is shown, so the flag is stored at
            // the same index as the label.
            echo_.push_back(kp.echo);
          }
          hint_ = qs(tr("dialog.kbd.hint"));
          buttons_.push_back({qs(tr("dialog.kbd.submit")), ButtonRole::submit});
        } else if constexpr (std::is_same_v<T, Asked<p::ConfirmPrompt, std::uint8_t>>) {
          kind_ = "confirm";
          title_ = qs(tr("dialog.use_key.title"));
          const auto& texts = q.prompt.texts;
          if (q.prompt.agent) {
            // Replaces the kind "confirm" set above with "agent-local" or "agent-forwarded"; title
            // and buttons are shared with the other confirmations.
            build_agent_use(*q.prompt.agent);
          } else if (q.prompt.sub_kind == 3 && texts.size() == 4) {
            // A stored key signs in: "Sign in to user@host", then the key's name and fingerprint.
            const std::string target = texts[1].empty() ? display_safe(texts[0])
                                                        : display_safe(texts[1]) + "@" + display_safe(texts[0]);
            // Texts "db", "ann", a key name and a fingerprint give "ann@db" followed by two
            // paragraphs; an empty name or fingerprint is left out.
            paragraphs_ << fill(tr("dialog.use_key.login"), {{"{target}", target}});
            for (std::size_t i = 2; i < 4; ++i)
              if (!texts[i].empty()) paragraphs_ << safe_text(texts[i]);
          } else {
            for (const auto& t : texts) paragraphs_ << safe_text(t);
          }
          buttons_[0].text = qs(tr("action.deny"));
          buttons_.push_back({qs(tr("action.allow")), ButtonRole::confirm});
        } else if constexpr (std::is_same_v<T, Asked<p::PinPrompt, p::PinReply>>) {
          if (q.prompt.kind == p::PinKind::tpm && q.prompt.purpose == p::DevicePurpose::create) {
            // The PIN of a key being made in this computer's TPM: its rule, then Create.
            kind_ = "tpm-new-pin";
            title_ = qs(tr("dialog.tpm.new_pin"));
            paragraphs_ << qs(tr("dialog.tpm.pin_length"));
            buttons_.push_back({qs(tr("keys.create")), ButtonRole::submit});
          } else if (q.prompt.kind == p::PinKind::tpm) {
            // A key of this computer's TPM signs in to `text`: the sign-in's own
            // question, its PIN field below (the PIN's choice is the new key's form).
            kind_ = "tpm-pin";
            title_ = qs(tr("dialog.use_key.title"));
            paragraphs_ << fill(tr("dialog.use_key.login"), {{"{target}", display_safe(q.prompt.text)}});
            buttons_[0].text = qs(tr("action.deny"));
            // Submit and not confirm, although it reads as permission: the reply has to carry the
            // PIN, and answer_role() has no branch for a PIN question, so confirm would send
            // nothing.
            buttons_.push_back({qs(tr("action.allow")), ButtonRole::submit});
          } else {
            kind_ = "pin";
            title_ = fill(tr("dialog.pin.title"), {{"{security_key}", display_safe(q.prompt.text)}});
            switch (q.prompt.purpose) {
              case p::DevicePurpose::sign_in: paragraphs_ << fill(tr("dialog.pin.body"), {{"{host}", host}}); break;
              case p::DevicePurpose::create: paragraphs_ << qs(tr("dialog.pin.body_create")); break;
              case p::DevicePurpose::resident: paragraphs_ << qs(tr("dialog.pin.body_resident")); break;
            }
            // A negative number: the tries the device has left after a wrong PIN.
            if (q.prompt.number < 0) {
              // Widened before the minus, so the lowest 32-bit value can be negated too. -1 gives
              // 1 and the singular text, -3 gives 3 and the plural.
              const auto left = static_cast<std::int64_t>(-std::int64_t(q.prompt.number));
              paragraphs_ << fill(tr(left == 1 ? "dialog.pin.wrong_pin.one" : "dialog.pin.wrong_pin.other"),
                                  {{"{count}", std::to_string(left)}});
            }
            buttons_.push_back({qs(tr("action.continue")), ButtonRole::submit});
          }
          // Shared by the three PIN forms above: each has exactly one field, and its text is never
          // echoed.
          field_labels_ << qs(tr("dialog.pin.label"));
          echo_.push_back(false);
        } else if constexpr (std::is_same_v<T, Asked<p::DevicePrompt, std::uint8_t>>) {
          // Adds no button, so cancel is the only one; the touch itself happens on the device.
          kind_ = "device";
          if (q.prompt.plug_in) {
            // No security key is plugged in: the title says it all.
            title_ = qs(tr("dialog.touch.insert"));
          } else {
            title_ = qs(tr("dialog.touch.title"));
            if (q.prompt.purpose == p::DevicePurpose::sign_in)
              paragraphs_ << fill(tr("dialog.touch.body"), {{"{host}", host}});
            else if (q.prompt.purpose == p::DevicePurpose::create)
              paragraphs_ << qs(tr("dialog.touch.body_create"));
            paragraphs_ << qs(tr("dialog.touch.timeout"));
          }
        } else if constexpr (std::is_same_v<T, Asked<p::HostPrompt, bool>>) {
          kind_ = "replace-host-key";
          title_ = fill(tr("dialog.replace_host_key.title"), {{"{host}", display_safe(q.prompt.question.host)}});
          buttons_[0].text = qs(tr("dialog.host_key_changed.dont_connect"));
          buttons_.push_back({qs(tr("dialog.host_key_changed.accept")), ButtonRole::confirm});
        } else if (q.kind == p::NoticeKind::password_not_saved) {
          // The sign-in went on; the password the user asked to keep did not.
          kind_ = "password-not-saved";
          title_ = fill(tr("dialog.password.not_saved"), {{"{host}", host}});
          if (q.error) {
            auto d = localized::describe(lang_ == i18n::Language::German ? core_texts::kGerman : core_texts::kEnglish,
                                         *q.error);
            paragraphs_ << qs(d.message.empty() ? d.title : d.message);
          }
          paragraphs_ << qs(tr("dialog.password.not_saved_next"));
          // The button keeps the cancel role; answer_role() looks at `kind_` and acknowledges a
          // notice instead of refusing it.
          buttons_[0].text = qs(tr("action.dismiss"));
        } else {
          // A notice keeps showing until it is closed; it takes no answer.
          kind_ = "notice";
          title_ = safe_text(h.title);
          paragraphs_ << safe_text(q.text);
          buttons_[0].text = qs(tr("action.dismiss"));
        }
      },
      const_cast<bridge::UiQuestion&>(request_.question()));
  // One empty pointer for each label. The size is fixed from here on, and attach_field() drops an
  // index beyond it.
  fields_.resize(field_labels_.size());
}

// An agent signature: who asks (a program here, or a program on the host
// that forwarded the agent), the key, and what the signature is for.
void PromptDialog::build_agent_use(const prompt::AgentUse& use) {
  auto tr = [this](std::string_view key) { return i18n::tr(lang_, key); };
  // A host target is outside text and goes through safe_text(); the other two cases use fixed
  // texts.
  const QString target = use.target == p::SignTarget::host   ? safe_text(use.target_text)
                         : use.target == p::SignTarget::file ? qs(tr("dialog.use_key.target_file"))
                                                             : qs(tr("dialog.use_key.target_unknown"));
  const QString target_label = qs(tr("dialog.use_key.target")) + ": ";
  if (use.local) {
    // A local request puts program, target and detail into the paragraphs. A forwarded one hands
    // the target over separately and may offer to remember the answer.
    kind_ = "agent-local";
    paragraphs_ << fill(tr("dialog.use_key.local_body"), {{"{key}", display_safe(use.key)}});
    paragraphs_ << qs(tr("dialog.use_key.program")) + ": " +
                       (use.who.empty() ? qs(tr("dialog.use_key.program_unknown")) : safe_text(use.who));
    paragraphs_ << target_label + target;
    if (!use.detail.empty()) paragraphs_ << safe_text(use.detail);
  } else {
    kind_ = "agent-forwarded";
    paragraphs_ << fill(tr("dialog.use_key.body"), {{"{host}", display_safe(use.who)}, {"{key}", display_safe(use.key)}});
    target_label_ = target_label;
    target_ = target;
    target_mono_ = use.target == p::SignTarget::host;
    // Only a sign-in to a named target can be left unasked for a while.
    if (use.target == p::SignTarget::host) remember_label_ = qs(tr("dialog.use_key.dont_ask_again"));
  }
}

void PromptDialog::set_remember(bool on) {
  // An empty label means nothing was offered, so the choice cannot be switched on for such a
  // question.
  if (remember_label_.isEmpty() || on == remember_) return;
  remember_ = on;
  emit remember_changed();
}

// Sends no signal, so it has to be called before the view reads the name.
void PromptDialog::set_session_name(std::string_view tab_title) {
  // A tab's title comes from the host book or the server: shown made safe.
  session_name_ = tab_title.empty() ? QString() : safe_text(tab_title);
}

QVariantList PromptDialog::field_echo() const {
  QVariantList out;
  for (bool e : echo_) out << e;
  return out;
}

// One flag for each paragraph, in order: a first connection marks index 1 and gives false, true.
QVariantList PromptDialog::paragraph_mono() const {
  QVariantList out;
  for (qsizetype i = 0; i < paragraphs_.size(); ++i)
    out << (std::find(mono_paragraphs_.begin(), mono_paragraphs_.end(), int(i)) != mono_paragraphs_.end());
  return out;
}

// The look depends on the `kind_` strings set in build() and build_agent_use(); renaming a kind
// there means changing it here and in answer_role() too.
QVariantList PromptDialog::buttons() const {
  // In the order drawn; `index` is the entry's place as built, which press() takes.
  const PromptLook look{.host_key_warning = kind_ == "host-key-changed" || kind_ == "replace-host-key",
                        .agent_request = kind_ == "confirm" || kind_ == "tpm-pin" || kind_ == "agent-local" ||
                                         kind_ == "agent-forwarded"};
  QVariantList out;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    // The cast carries the number over, so ButtonRole and DialogRole must list their roles with
    // the same values.
    const auto role = static_cast<DialogRole>(buttons_[i].role);
    out << QVariantMap{{"text", buttons_[i].text}, {"role", static_cast<int>(buttons_[i].role)}, {"index", int(i)},
                       {"style", QString::fromUtf8(button_style_name(button_style(DialogKind::Prompt, role, look)).data())}};
  }
  // Works on the finished list. An entry that moves keeps its "index", so a press still reaches
  // the button it was built as.
  order_buttons(DialogKind::Prompt, look, out);
  return out;
}

void PromptDialog::set_save_password(bool on) {
  // At 2 the request is ignored: the box opens up only once recovery_submit() has been confirmed.
  if (save_offer_ != 1 || on == save_password_) return;
  save_password_ = on;
  emit save_password_changed();
}

bool PromptDialog::holds_input() const {
  // Counts accepted characters, not an unfinished composition; a field the view has destroyed or
  // never attached counts as empty.
  return std::any_of(fields_.begin(), fields_.end(), [](const auto& f) { return f && f->length() > 0; });
}

void PromptDialog::attach_field(int index, CredentialField* field) {
  if (index >= 0 && static_cast<std::size_t>(index) < fields_.size()) fields_[index] = field;
}

void PromptDialog::press(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= buttons_.size()) return;
  // Submit takes its own path because its answer needs the text of the fields; the remaining roles
  // are an answer in themselves.
  if (buttons_[index].role == ButtonRole::submit) return submit();
  answer_role(buttons_[index].role);
}

void PromptDialog::cancel() { answer_role(ButtonRole::cancel); }

void PromptDialog::submit() {
  // A keyboard-interactive round without prompts has no field but is still answered.
  const bool has_submit =
      std::any_of(buttons_.begin(), buttons_.end(), [](const Button& b) { return b.role == ButtonRole::submit; });
  // Enter does nothing in a dialog without a submit button, nor after the answer has gone out.
  if (answered_ || !has_submit) return;
  std::vector<SecretString> texts;
  // A refused PIN stays in its field, so it is only copied until it passes.
  for (auto& f : fields_) texts.push_back(f ? f->copy_secret() : SecretString());
  if (pin_length_refused(texts)) return;
  texts.clear();
  // Now the fields are emptied. A missing field still adds an empty string, so that each text
  // keeps the position of its prompt.
  for (auto& f : fields_) texts.push_back(f ? f->take_secret() : SecretString());
  submit_texts(std::move(texts));
}

// Holds for both TPM forms, the new PIN and the sign-in; other questions pass. It sets the error
// text itself, so callers just return.
bool PromptDialog::pin_length_refused(const std::vector<SecretString>& texts) {
  const auto* q = std::get_if<Asked<p::PinPrompt, p::PinReply>>(&request_.question());
  if (!q || q->prompt.kind != p::PinKind::tpm) return false;
  // An empty list is refused like a short PIN, so a TPM question is never answered without one.
  if (!texts.empty() && tpm_pin_length_ok(texts.front().view())) return false;
  error_ = qs(i18n::tr(lang_, "dialog.tpm.pin_length"));
  emit error_changed();
  return true;
}

void PromptDialog::done() {
  // Set before the signal, so a slot that looks at the dialog already finds it closed to further
  // answers. Callers make this call their last step.
  answered_ = true;
  emit finished();
}

// Buttons answer by role. The cancel button refuses ("core.user_cancelled");
// it never sends a secret, so an empty field costs no sign-in attempt.
void PromptDialog::answer_role(ButtonRole role) {
  if (answered_) return;
  if (role == ButtonRole::cancel) {
    if (kind_ == "notice" || kind_ == "password-not-saved") {
      // A notice asks nothing, so closing it is no refusal and `refused_` stays false.
      request_.acknowledge();
    } else {
      request_.dismiss();
      // Set before done(), so it can be read while finished() is handled.
      refused_ = true;
    }
    return done();
  }
  // Stays false when the question has no branch for this role or the request does not take the
  // answer; the dialog then stays open for another press.
  bool sent = false;
  std::visit(
      [&](auto& q) {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, Asked<p::GatewayHostPrompt, std::uint8_t>> ||
                      std::is_same_v<T, Asked<p::GatewayChoicePrompt, std::uint8_t>>) {
          // Secondary: this time only (1); save: trust and remember (0).
          sent = request_.answer<std::uint8_t>(role == ButtonRole::secondary ? 1 : role == ButtonRole::save ? 0 : 2);
        } else if constexpr (std::is_same_v<T, Asked<p::ConfirmPrompt, std::uint8_t>>) {
          // Allowed with "don't ask again" ticked: remembered (2); else this once (1).
          sent = request_.answer<std::uint8_t>(remember_ && !remember_label_.isEmpty() ? 2 : 1);
        } else if constexpr (std::is_same_v<T, Asked<p::DevicePrompt, std::uint8_t>>) {
          sent = request_.answer<std::uint8_t>(1);
        } else if constexpr (std::is_same_v<T, Asked<p::HostPrompt, bool>>) {
          // Cancel has returned above, so this button sends true.
          sent = request_.answer<bool>(role == ButtonRole::confirm);
        }
      },
      const_cast<bridge::UiQuestion&>(request_.question()));
  if (sent) done();
}

// Sends the texts as the reply the question's type expects. submit() comes through here, but it
// can also be called directly, hence the second check of `answered_` and the PIN length.
void PromptDialog::submit_texts(std::vector<SecretString> texts) {
  if (answered_ || pin_length_refused(texts)) return;
  // Also true for an empty list, so a question without any text is treated like one with blank
  // fields.
  const bool all_empty = std::all_of(texts.begin(), texts.end(), [](const SecretString& s) { return s.empty(); });
  bool sent = false;
  std::visit(
      [&](auto& q) {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, Asked<p::SecretEntryPrompt, p::SecretReply>> ||
                      std::is_same_v<T, Asked<p::PassphrasePrompt, p::SecretReply>>) {
          if (all_empty || texts.empty()) return;  // nothing typed: not an attempt
          // These questions have one field, so the last text is the secret. The wish to save
          // counts only while the offer is open.
          p::SecretReply r{std::move(texts.back()), save_password_ && save_offer_ == 1};
          sent = request_.answer<p::SecretReply>(std::move(r));
        } else if constexpr (std::is_same_v<T, Asked<p::PinPrompt, p::PinReply>>) {
          // Without text only where the question allows "no PIN".
          if (all_empty && !q.prompt.flag) return;
          // If nothing was typed, `pin` is left untouched; that is the "no PIN" reply, which the
          // check above lets through only when the question's flag is set.
          p::PinReply r;
          if (!all_empty) r.pin = std::move(texts.back());
          sent = request_.answer<p::PinReply>(std::move(r));
        } else if constexpr (std::is_same_v<T, Asked<p::KeyboardPrompt, std::vector<SecretString>>>) {
          // Replies match the prompts by position, so the counts must agree. A round without
          // prompts passes with 0 and 0 and sends an empty list.
          if (texts.size() != q.prompt.prompts.size()) return;
          sent = request_.answer<std::vector<SecretString>>(std::move(texts));
        }
      },
      const_cast<bridge::UiQuestion&>(request_.question()));
  // An early return in the visitor leaves `sent` false, so the dialog stays open and no attempt is
  // used.
  if (sent) done();
}

}  // namespace korvane::desktop::workspace

namespace korvane::desktop::workspace {

QString PromptDialog::tr(const QString& key) const { return qs(i18n::tr(lang_, key.toStdString())); }

QString PromptDialog::save_hint() const {
  // Becomes empty by itself once the phrase is confirmed, because `save_offer_` is 1 from then on.
  return save_offer_ == 2 ? qs(i18n::tr(lang_, "dialog.password.save_needs_recovery")) : QString();
}

// Step 0 is no recovery, 1 shows the words, 2 asks for three of them. What belongs to a step is
// cleared on leaving it, so changes away from steps 1 and 2 should come through here.
void PromptDialog::set_recovery_step(int step) {
  if (step != 1) {
    // The words leave the screen with their step.
    for (auto& w : recovery_words_) w.fill(QChar(' '));
    recovery_words_.clear();
  }
  // Going from 2 to 2 keeps labels and fields, which is why ask_challenge() empties the labels
  // itself.
  if (step != 2) {
    recovery_labels_.clear();
    for (auto& f : recovery_fields_)
      if (f) f->clear();
  }
  recovery_step_ = step;
  emit recovery_changed();
}

void PromptDialog::start_recovery() {
  if (answered_ || save_offer_ != 2 || !recovery_ || recovery_busy_) return;
  // Raised before the call, so a second press meanwhile ends at the check above.
  recovery_busy_ = true;
  recovery_error_.clear();
  emit recovery_changed();
  recovery_->words([this, alive = std::weak_ptr<bool>(alive_)](Result<SecretString> r) {
    // The reply may come after the dialog is gone. `alive_` ends with it, so the lock fails and
    // `this` is not touched.
    if (!alive.lock()) return;
    recovery_busy_ = false;
    if (!r) {
      recovery_error_ = QString::fromStdString(error_words(lang_, r.error()));
      // Back to step 0 with the error kept; set_recovery_step() sends the signal that shows it.
      return set_recovery_step(0);
    }
    QStringList words = recovery_word_list(r->view());
    recovery_words_ = std::move(words);
    recovery_step_ = 1;
    emit recovery_changed();
  });
}

void PromptDialog::recovery_continue() {
  // Works from step 1 only; a refused confirmation calls ask_challenge() directly.
  if (answered_ || recovery_step_ != 1 || !recovery_ || recovery_busy_) return;
  ask_challenge();
}

// Leaves `recovery_error_` alone while it waits, so the reason for a refusal stays readable until
// the new challenge is there.
void PromptDialog::ask_challenge() {
  recovery_busy_ = true;
  emit recovery_changed();
  recovery_->challenge([this, alive = std::weak_ptr<bool>(alive_)](Result<std::array<std::uint8_t, 3>> r) {
    if (!alive.lock()) return;
    recovery_busy_ = false;
    if (!r) {
      recovery_error_ = QString::fromStdString(error_words(lang_, r.error()));
      return set_recovery_step(0);
    }
    // Wipes the shown words before the questions appear, so the answers cannot be read off the
    // screen.
    set_recovery_step(2);
    recovery_labels_.clear();  // a new challenge after a refused one
    // Positions count from zero and people from one: 0, 4 and 11 are shown as words 1, 5 and 12.
    for (auto pos : *r)
      recovery_labels_ << fill(i18n::tr(lang_, "keys.recovery.word"), {{"{number}", std::to_string(pos + 1)}});
    // Needed although the step change has already sent it: the labels were filled in afterwards.
    emit recovery_changed();
  });
}

void PromptDialog::attach_recovery_field(int index, CredentialField* field) {
  // The challenge has three words, so indexes 0 to 2 are taken and others ignored.
  if (index >= 0 && index < 3) recovery_fields_[std::size_t(index)] = field;
}

void PromptDialog::recovery_submit() {
  if (answered_ || recovery_step_ != 2 || !recovery_ || recovery_busy_) return;
  // Reading empties the fields at once, whatever the outcome; a field that is not attached leaves
  // its word empty.
  std::array<SecretString, 3> words;
  for (std::size_t i = 0; i < 3; ++i)
    if (recovery_fields_[i]) words[i] = recovery_fields_[i]->take_secret();
  recovery_busy_ = true;
  recovery_error_.clear();
  emit recovery_changed();
  recovery_->confirm(std::move(words), [this, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    recovery_busy_ = false;
    // On failure `vault_locked` gets the retry text and other codes their own words; both then go
    // on to a new challenge.
    if (!r) {
      // The challenge is used up: a fresh one, with the reason above it.
      recovery_error_ = r.error().code == ErrorCode::vault_locked
                            ? QString::fromStdString(i18n::tr(lang_, "keys.recovery.retry"))
                            : QString::fromStdString(error_words(lang_, r.error()));
      // The old word numbers leave with their fields: typing them again
      // before the new challenge arrives would only be refused again.
      for (auto& f : recovery_fields_)
        if (f) f->clear();
      recovery_labels_.clear();
      // Raises `recovery_busy_` again, so nothing can be submitted until the new word numbers are
      // in.
      return ask_challenge();
    }
    // Confirmed: the vault keeps secrets now, so this password may be saved.
    save_offer_ = 1;
    save_label_ = QString::fromStdString(i18n::tr(lang_, "dialog.password.save"));
    // Ticked right away: with the offer now at 1, the next submit_texts() sends the password with
    // saving switched on.
    save_password_ = true;
    set_recovery_step(0);
    emit save_password_changed();
    emit offer_changed();
  });
}

void PromptDialog::recovery_back() {
  // A reply still on its way would otherwise set its own step after the user has gone back.
  if (recovery_busy_) return;
  recovery_error_.clear();
  set_recovery_step(0);
}

// Hops "a" and "b" with `current` 1 give current 2, count 2 and the path "a → b". An index past
// the end gives nothing, which covers an empty route.
std::optional<std::string> login_route_text(i18n::Language lang, const std::vector<std::string>& hops,
                                            std::size_t current) {
  if (current >= hops.size()) return std::nullopt;
  auto text = i18n::tr(lang, "dialog.login.route");
  i18n::replace_all(text, "{current}", std::to_string(current + 1));
  i18n::replace_all(text, "{count}", std::to_string(hops.size()));
  std::string path;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    if (i) path += " \u2192 ";
    path += display_safe(hops[i]);  // hop names come from the host book and servers
  }
  // Filled in last, so a hop whose name contains "{count}" is shown as written and not replaced.
  i18n::replace_all(text, "{path}", path);
  return text;
}

}  // namespace korvane::desktop::workspace
