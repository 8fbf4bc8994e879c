/*
 * Walks the user through the recovery words: the intro, the words, then three of them asked back
 * by position. Each request to check_ sets busy_, and its answer moves the flow on through
 * set_step, which also clears what belongs to the step left behind. Answers hold only a weak
 * pointer to alive_, so one that arrives after the object is gone is dropped.
 */
#include "desktop/workspace/keys/recovery_steps.h"

#include <string_view>

#include "desktop/workspace/frame/error_text.h"

namespace korvane::desktop::workspace::keys {

RecoverySteps::~RecoverySteps() { wipe_words(); }

void RecoverySteps::wipe_words() {
  for (auto& w : words_) wipe(w);
  words_.clear();
}

void RecoverySteps::set_step(int step) {
  // The words never outlive their step.
  if (step != 2) wipe_words();
  if (step != 3) asked_.clear();
  step_ = step;
  emit changed();
}

void RecoverySteps::open() {
  error_.clear();
  set_step(1);
}

void RecoverySteps::close() {
  // An answer still due would set a step again and reopen what was just closed, so closing waits
  // until it has come.
  if (busy_) return;
  error_.clear();
  for (auto& f : fields_)
    if (f) f->clear();
  set_step(0);
}

void RecoverySteps::show_words() {
  if (step_ != 1 || !check_ || busy_) return;
  busy_ = true;
  error_.clear();
  emit changed();
  check_->words([this, alive = std::weak_ptr<bool>(alive_)](Result<SecretString> r) {
    if (!alive.lock()) return;
    busy_ = false;
    if (!r) {
      error_ = QString::fromStdString(error_text(language_(), r.error()));
      return set_step(1);
    }
    wipe_words();
    std::string_view rest = r->view();
    while (!rest.empty()) {
      const auto sp = rest.find(' ');
      // Position 0 means a leading or doubled space and adds no word. With "ab  cd" sp is 2, then
      // 0, then npos, which min cuts to the 2 characters left: the list is "ab", "cd".
      if (sp) words_ << QString::fromUtf8(rest.data(), int(std::min(sp, rest.size())));
      rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    }
    set_step(2);
  });
}

void RecoverySteps::check_words() {
  if (step_ != 2 || !check_ || busy_) return;
  // The words go before the challenge is requested, so they are already off the screen while the
  // answer is awaited.
  wipe_words();
  ask_challenge();
}

void RecoverySteps::ask_challenge() {
  busy_ = true;
  emit changed();
  check_->challenge([this, alive = std::weak_ptr<bool>(alive_)](Result<std::array<std::uint8_t, 3>> r) {
    if (!alive.lock()) return;
    busy_ = false;
    if (!r) {
      error_ = QString::fromStdString(error_text(language_(), r.error()));
      return set_step(1);
    }
    // Filled before set_step, which keeps asked_ only for step 3 and signals the view to read the
    // labels.
    asked_.assign(r->begin(), r->end());
    set_step(3);
  });
}

QStringList RecoverySteps::labels() const {
  QStringList out;
  // Positions count from 0 and the labels from 1: an asked 4 is shown as word 5.
  for (auto pos : asked_)
    out << QString::fromStdString(i18n::tr_filled(language_(), "keys.recovery.word", "{number}", std::to_string(pos + 1)));
  return out;
}

void RecoverySteps::attach_field(int index, CredentialField* field) {
  if (index >= 0 && index < 3) fields_[std::size_t(index)] = field;
}

void RecoverySteps::confirm() {
  if (step_ != 3 || !check_ || busy_) return;
  std::array<SecretString, 3> words;
  for (std::size_t i = 0; i < 3; ++i)
    if (fields_[i]) words[i] = fields_[i]->take_secret();
  busy_ = true;
  error_.clear();
  emit changed();
  check_->confirm(std::move(words), [this, alive = std::weak_ptr<bool>(alive_)](Result<void> r) {
    if (!alive.lock()) return;
    busy_ = false;
    if (!r) {
      // The challenge is used up: a fresh one, with the reason above it.
      error_ = QString::fromStdString(r.error().code == ErrorCode::vault_locked ? i18n::tr(language_(), "keys.recovery.retry")
                                                                              : error_text(language_(), r.error()));
      for (auto& f : fields_)
        if (f) f->clear();
      return ask_challenge();
    }
    // The steps are closed before the handler runs, so it may open them again.
    set_step(0);
    if (on_confirmed) on_confirmed();
  });
}

}  // namespace korvane::desktop::workspace::keys
