// The slot's button row as the views draw it, and the update dialogs' queue.
#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "desktop/workspace/frame/dialog_buttons.h"
#include "desktop/workspace/frame/workspace.h"

namespace korvane::desktop::workspace {

QVariantList Workspace::dialog_buttons_q() const {
  QVariantList out;
  if (!dialog_ || dialog_->kind == DialogKind::Prompt) return out;
  // The draft dialog offers to save only while no key form is open.
  auto buttons = dialog_buttons(dialog_->kind, !new_key_form_, dialog_->on_confirm ? dialog_->confirm_key : std::string());
  if (!dialog_->secondary_key.empty()) {
    // The secondary button goes directly before the confirm button. If the row has no confirm
    // button, the search yields end() and the secondary button is added last.
    auto at = std::find_if(buttons.begin(), buttons.end(), [](const DialogButton& b) { return b.role == DialogRole::confirm; });
    buttons.insert(at, DialogButton{dialog_->secondary_key, DialogRole::secondary, ButtonStyle::plain});
  }
  for (const auto& b : buttons) {
    QVariantMap e;
    // Only a secondary button can be disabled, which happens when it has a key but no on_secondary
    // handler.
    e[QStringLiteral("enabled")] = b.role != DialogRole::secondary || bool(dialog_->on_secondary);
    e[QStringLiteral("key")] = QString::fromStdString(b.key);
    e[QStringLiteral("label")] = QString::fromStdString(i18n::tr(language_, b.key));
    e[QStringLiteral("role")] = int(b.role);
    e[QStringLiteral("style")] = QString::fromUtf8(button_style_name(b.style).data());
    out.push_back(e);
  }
  return out;
}

// Builds a fresh dialog with just its kind and title. set_locked uses the other overload instead,
// so a dialog taken off the screen keeps its contents and callbacks.
void Workspace::queue_update_dialog(UpdateEntry e) {
  ModalDialog d;
  d.kind = e == UpdateEntry::Ask ? DialogKind::UpdateAsk
           : e == UpdateEntry::Update ? DialogKind::Update : DialogKind::SupportEnded;
  d.title_key = e == UpdateEntry::Ask ? "dialog.update_ask.title"
                : e == UpdateEntry::Update ? "dialog.update.title" : "dialog.support_ended.title";
  queue_update_dialog(e, std::move(d));
}

// Each entry is queued at most once, with its dialog held in the payload slot of the same index.
// Queuing it again replaces the payload. The order is Ask, Update, SupportEnded, whatever order
// they arrive in.
void Workspace::queue_update_dialog(UpdateEntry e, ModalDialog d) {
  std::erase(update_dialogs_, e);
  update_payloads_[std::size_t(e)] = std::move(d);
  if (e == UpdateEntry::Ask) update_dialogs_.push_front(e);
  else if (e == UpdateEntry::Update) {
    // With Ask and SupportEnded queued, at is 1 and Update lands between them; with SupportEnded
    // alone, at is 0 and Update goes first.
    auto at = !update_dialogs_.empty() && update_dialogs_.front() == UpdateEntry::Ask ? 1 : 0;
    update_dialogs_.insert(update_dialogs_.begin() + at, e);
  } else update_dialogs_.push_back(e);
  notify();
}

void Workspace::drop_update_dialog(UpdateEntry e) {
  std::erase(update_dialogs_, e);
  update_payloads_[std::size_t(e)].reset();
  notify();
}

void Workspace::show_next_update_dialog() {
  if (dialog_ && dialog_->kind == DialogKind::Update) {
    // A newer offer replaces the shown one in place.
    std::erase(update_dialogs_, UpdateEntry::Update);
    update_payloads_[std::size_t(UpdateEntry::Update)].reset();
    return;
  }
  // While something else holds the window the entry stays queued, so a later call can still show
  // it.
  if (dialog_ || wait_count_ || menu_open() || palette_open_ || import_page_ || export_page_ || update_dialogs_.empty())
    return;
  auto e = update_dialogs_.front();
  update_dialogs_.pop_front();
  // Emptying the payload slot together with the pop keeps queue and payloads in step.
  auto d = std::exchange(update_payloads_[std::size_t(e)], std::nullopt);
  if (!d) return;
  dialog_ = std::move(*d);
  focus(kDialogFocus);
  notify();
}

}  // namespace korvane::desktop::workspace
