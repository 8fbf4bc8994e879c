#pragma once
// Shows the core's questions in the workspace's modal slot: each question the
// user prompt task offers becomes a PromptDialog in a ModalDialog::Prompt, and
// its dialog leaves the slot when the question is finished. A question the core
// withdrew or stopped waiting for closes with "workspace.prompt_expired".
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include "desktop/bridge/prompt_channel.h"
#include "desktop/workspace/frame/modal_slot.h"
#include "desktop/workspace/frame/notices.h"
#include "desktop/workspace/frame/tabs_summary.h"
#include "desktop/workspace/frame/window_events.h"
#include "desktop/workspace/frame/window_parts.h"

namespace korvane::desktop::workspace {

class PromptDialog;
class RecoveryCheck;

// The tab a question is for: the tab of its session, else the one tab open on
// the saved host it names; none when that is unknown or ambiguous.
const SessionTab* asking_tab(const std::vector<SessionTab>& tabs, const bridge::PromptRequest& request);

class WorkspacePrompts final : public QObject, public bridge::PromptPresenter {
  Q_OBJECT
public:
  using Window = WindowParts<ModalSlot, TabsSummary, Notices>;
  explicit WorkspacePrompts(Window window);
  ~WorkspacePrompts() override;

  bool offer(bridge::PromptRequest request) override;
  void dismiss_dialog() override;

  // The dialog of the question being asked (in the slot or waiting for it).
  PromptDialog* current() const { return current_.get(); }
  // Leaves the workspace: the question shown is refused and no other is taken.
  void detach();
  // Where a password question's recovery words come from.
  void set_recovery_check(std::shared_ptr<RecoveryCheck> check) { recovery_ = std::move(check); }

private:
  void check_expiry();
  void show_expired();

  // Null once the workspace is gone or left; the parts are its own.
  QPointer<WindowEvents> window_;
  ModalSlot& modal_;
  TabsSummary& tab_summary_;
  Notices& notices_;
  std::shared_ptr<RecoveryCheck> recovery_;
  std::shared_ptr<PromptDialog> current_;
  // Cleared when the current question is finished; the slot's liveness test reads it.
  std::shared_ptr<bool> open_;
  QTimer expiry_;
};

// The user prompt task over the workspace, on the UI thread. Dropping the
// handle closes the channel (waiting askers learn the UI is gone) and detaches
// the presenter from the workspace, so it must go before the workspace does.
class PromptDialogs {
public:
  PromptDialogs(WorkspacePrompts::Window window, bridge::PromptReceiver receiver);
  ~PromptDialogs();
  PromptDialogs(const PromptDialogs&) = delete;
  PromptDialogs& operator=(const PromptDialogs&) = delete;

  WorkspacePrompts& presenter() { return *presenter_; }

private:
  std::shared_ptr<WorkspacePrompts> presenter_;
  std::function<void()> close_channel_;
};

}  // namespace korvane::desktop::workspace
