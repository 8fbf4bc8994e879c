#include "desktop/workspace/prompts/prompt_presenter.h"

#include <QThread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "desktop/bridge/ui_executor.h"
#include "desktop/workspace/prompts/prompt_dialog.h"

namespace korvane::desktop::workspace {
namespace {

// How often a shown question is checked for a core that stopped waiting (its
// time limit passed or the connection went): the reply cannot tell us itself.
constexpr int kExpiryCheckMs = 200;

void release_dialog(PromptDialog* d) {
  // The view may still read the model while it unloads: inside the event loop,
  // delete it from there.
  if (QThread::currentThread()->loopLevel() > 0) d->deleteLater();
  else delete d;
}

asio::awaitable<void> serve(std::shared_ptr<WorkspacePrompts> presenter, bridge::PromptReceiver receiver) {
  auto task = bridge::run_user_prompts(std::move(receiver), *presenter);
  co_await std::move(task);
}

}  // namespace

const SessionTab* asking_tab(const std::vector<SessionTab>& tabs, const bridge::PromptRequest& request) {
  if (const auto& session = request.session_id()) {
    for (const auto& t : tabs)
      if (t.session_id == *session) return &t;
    return nullptr;
  }
  const auto& host = request.header().detail;
  if (!host || host->empty()) return nullptr;
  const SessionTab* found = nullptr;
  for (const auto& t : tabs) {
    if (t.entry.host_id != *host || t.session_id.empty()) continue;
    if (found) return nullptr;  // two tabs on that host: which one asks is not known
    found = &t;
  }
  return found;
}

WorkspacePrompts::WorkspacePrompts(Window window)
    : window_(&window.get<ModalSlot>().events()),
      modal_(window.get<ModalSlot>()),
      tab_summary_(window.get<TabsSummary>()),
      notices_(window.get<Notices>()) {
  expiry_.setInterval(kExpiryCheckMs);
  connect(&expiry_, &QTimer::timeout, this, &WorkspacePrompts::check_expiry);
}

WorkspacePrompts::~WorkspacePrompts() { detach(); }

bool WorkspacePrompts::offer(bridge::PromptRequest request) {
  if (!window_) return false;
  std::shared_ptr<PromptDialog> dialog(PromptDialog::open(std::move(request), modal_.language()).release(),
                                       release_dialog);
  if (const auto* tab = asking_tab(tab_summary_.tabs(), dialog->request())) dialog->set_session_name(tab->title);
  dialog->set_recovery_check(recovery_);
  auto open = std::make_shared<bool>(true);
  ModalDialog m;
  m.kind = DialogKind::Prompt;
  m.session_id = dialog->request().session_id().value_or("");
  m.model = dialog;
  const std::shared_ptr<QObject> m_model = m.model;
  m.live = [open = std::weak_ptr(open), weak = std::weak_ptr(dialog)] {
    auto o = open.lock();
    auto d = weak.lock();
    return o && *o && d && !d->answered() && d->request().core_waiting();
  };
  m.host_id = dialog->request().header().detail.value_or("");
  m.holds_input = [weak = std::weak_ptr(dialog)] {
    auto d = weak.lock();
    return d && d->holds_input();
  };
  // Leaving the slot unanswered (Escape, replaced, dropped) is the user's refusal.
  m.on_cancel = [weak = std::weak_ptr(dialog)] {
    if (auto d = weak.lock()) d->cancel();
  };
  // A refused question ends its dial for the window at once: the core's
  // answer to the refusal may come later than the user's next Connect.
  if (const auto& host = dialog->request().header().detail) {
    if (auto id = RecordId::parse(*host); id && !dialog->request().session_id()) {
      QObject::connect(dialog.get(), &PromptDialog::finished, this,
                       [this, weak = std::weak_ptr(dialog), id = *id] {
                         auto d = weak.lock();
                         if (d && d->refused() && window_) tab_summary_.attempt_refused(id);
                       });
    }
  }
  current_ = dialog;
  open_ = open;
  // A busy slot or a running wait keeps the question in line until it is free.
  if (!modal_.offer_prompt(std::move(m), true)) {
    current_.reset();
    open_.reset();
    return false;
  }
  // The slot took the focus before the view had drawn the dialog; now its first field can take it.
  if (modal_.dialog() && modal_.dialog()->model == m_model) tab_summary_.focus_active_terminal();
  expiry_.start();
  return true;
}

void WorkspacePrompts::dismiss_dialog() {
  expiry_.stop();
  auto dialog = std::exchange(current_, nullptr);
  if (auto open = std::exchange(open_, nullptr)) *open = false;
  if (!dialog || !window_) return;
  // Withdrawn by the core before any answer: its time ran out.
  if (!dialog->answered() && !dialog->request().core_waiting()) show_expired();
  const auto& slot = modal_.dialog();
  if (slot && slot->model.get() == dialog.get()) modal_.dismiss_dialog();
  else modal_.drop_expired_prompts();  // still waiting in a queue: now it counts as expired
}

void WorkspacePrompts::check_expiry() {
  if (!current_ || current_->answered() || current_->request().core_waiting()) return;
  // Closing it finishes the question; the prompt task then takes the dialog away.
  show_expired();
  expiry_.stop();
  current_->cancel();
}

void WorkspacePrompts::show_expired() {
  if (!window_) return;
  notices_.set_error_text(i18n::tr(modal_.language(), "workspace.prompt_expired"));
  modal_.notify();
}

void WorkspacePrompts::detach() {
  expiry_.stop();
  if (current_) current_->cancel();
  dismiss_dialog();
  window_ = nullptr;
}

PromptDialogs::PromptDialogs(WorkspacePrompts::Window window, bridge::PromptReceiver receiver)
    : presenter_(std::make_shared<WorkspacePrompts>(window)), close_channel_(receiver.closer()) {
  asio::co_spawn(bridge::ui_executor(), serve(presenter_, std::move(receiver)), asio::detached);
}

PromptDialogs::~PromptDialogs() {
  presenter_->detach();
  close_channel_();
}

}  // namespace korvane::desktop::workspace
