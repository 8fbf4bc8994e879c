#pragma once
// The single modal slot's value and the places where dialogs wait for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QObject;

namespace korvane::desktop::workspace {

class Workspace;

// A refused move, rerun after "save" or "discard" of the draft dialog.
using Continuation = std::function<void(Workspace&)>;

enum class DialogKind : std::uint8_t {
  UnsavedDraft,
  Quit,
  UnlockVault,
  RecoveryKey,
  VerifyRecovery,
  CreateVault,
  TabActions,
  Ordinary,  // a data-carrying dialog of a page; its payload lives with the page
  UpdateAsk,
  Update,
  SupportEnded,
  Prompt,
  CloseTabs,  // closing tabs whose sessions still run
  Disconnect,  // dropping a tab's connection, the tab stays
};

// The update dialogs waiting for the slot, at most one of each.
enum class UpdateEntry : std::uint8_t { Ask, Update, SupportEnded };

// What a dialog button answers; the numbers are what the views send back.
enum class DialogRole : std::uint8_t { cancel = 0, secondary = 1, save = 2, confirm = 3, submit = 4 };

// The fixed (payload-free) kinds; the others carry data of their own.
constexpr bool is_ordinary(DialogKind k) {
  return k != DialogKind::UnsavedDraft && k != DialogKind::UpdateAsk && k != DialogKind::SupportEnded &&
         k != DialogKind::TabActions;
}

struct ModalDialog {
  DialogKind kind = DialogKind::Ordinary;
  // A translation key for the title; the per-kind views add the rest.
  std::string title_key;
  // Text under the title, translated and safe to show as it is.
  std::string body;
  // A title with its values filled in; empty: the translation of title_key.
  std::string title;
  // The session that raised it ("" for the workspace itself).
  std::string session_id;
  std::uint8_t busy = 0;
  bool stay_open = false;
  // Prompts: false once the core stopped waiting for the answer.
  std::function<bool()> live;
  // Prompts: the saved host a connection's question is for ("" none), and
  // whether its fields hold what the user typed so far.
  std::string host_id;
  std::function<bool()> holds_input;
  // The model a view draws the dialog from (a prompt's PromptDialog), if any.
  std::shared_ptr<QObject> model;
  // Runs when the dialog leaves the slot unanswered (replaced or dropped).
  std::function<void()> on_cancel;
  // A page's question with a confirm button: its label key and what it does.
  std::string confirm_key;
  Continuation on_confirm;
  // A second answer beside the confirm one; shown dimmed while it has no action.
  std::string secondary_key;
  Continuation on_secondary;
  // The draft dialog's held move and the element focused before it.
  Continuation continuation;
  std::optional<std::string> focus_before;
  // A quit confirmation keeps the dialog it displaced.
  std::shared_ptr<ModalDialog> displaced;

  bool expired() const { return kind == DialogKind::Prompt && live && !live(); }
  // Leaves without an answer: the cancel path runs once.
  void cancel() {
    if (auto f = std::exchange(on_cancel, nullptr)) f();
  }
};

}  // namespace korvane::desktop::workspace
