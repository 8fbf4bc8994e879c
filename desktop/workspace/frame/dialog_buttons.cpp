/*
 * Builds a dialog's row with the cancel entry first, styles each entry as it is added, then hands
 * the row to order_buttons. Style and order both ask cancel_goes_last, so a cancel entry moved to
 * the far end is also drawn as the main button. Nothing is kept between calls; the row follows
 * from the arguments alone.
 */
#include "desktop/workspace/frame/dialog_buttons.h"

#include <utility>

namespace korvane::desktop::workspace {

bool cancel_goes_last(DialogKind kind, PromptLook look) {
  if (kind == DialogKind::Prompt) return look.host_key_warning;
  return kind == DialogKind::Quit || kind == DialogKind::CloseTabs || kind == DialogKind::Disconnect;
}

ButtonStyle button_style(DialogKind kind, DialogRole role, PromptLook look) {
  using R = DialogRole;
  const bool answers = role == R::save || role == R::confirm || role == R::submit;
  // The draft dialog has two answers, so they are told apart before the general rules, which would
  // draw both as primary.
  if (kind == DialogKind::UnsavedDraft && role == R::confirm) return ButtonStyle::danger;
  if (kind == DialogKind::UnsavedDraft && role == R::save) return ButtonStyle::accent;
  // Comes before the agent check: a prompt with both look flags set gets danger for its answer,
  // not accent.
  if (cancel_goes_last(kind, look)) return answers ? ButtonStyle::danger : ButtonStyle::primary;
  if (kind == DialogKind::Prompt && look.agent_request && answers) return ButtonStyle::accent;
  return answers ? ButtonStyle::primary : ButtonStyle::plain;
}

std::vector<DialogButton> dialog_buttons(DialogKind kind, bool save_allowed, const std::string& confirm_key) {
  std::vector<DialogButton> out;
  auto add = [&](std::string key, DialogRole role) { out.push_back({std::move(key), role, button_style(kind, role)}); };
  switch (kind) {
    case DialogKind::UnsavedDraft:
      add("draft.continue", DialogRole::cancel);
      add("draft.discard", DialogRole::confirm);
      if (save_allowed) add("action.save", DialogRole::save);
      break;
    case DialogKind::Quit:
    case DialogKind::CloseTabs:
      add("dialog.close_sessions.keep", DialogRole::cancel);
      add("dialog.close_sessions.confirm", DialogRole::confirm);
      break;
    case DialogKind::UpdateAsk:
      add("dialog.update_ask.no", DialogRole::cancel);
      add("dialog.update_ask.yes", DialogRole::confirm);
      break;
    case DialogKind::SupportEnded:
      add("action.dismiss", DialogRole::cancel);
      // "Check for updates" only where a checker runs.
      if (!confirm_key.empty()) add(confirm_key, DialogRole::confirm);
      break;
    case DialogKind::Disconnect:
      add("action.cancel", DialogRole::cancel);
      add("terminal.reconnect.disconnect", DialogRole::confirm);
      break;
    default:
      add("action.cancel", DialogRole::cancel);
      if (!confirm_key.empty()) {
        add(confirm_key, DialogRole::confirm);
        // The entry at the back is the confirm one just added; cancel keeps its plain style.
        if (confirm_key.ends_with("delete") || confirm_key == "erase.confirm") out.back().style = ButtonStyle::danger;
        // Exposing a tunnel opens a port to others: the safe answer goes last, as the main one.
        if (confirm_key == "tunnels.expose.confirm") {
          // Restyled before the swap, while cancel is still in front. order_buttons moves nothing
          // for the kinds that reach this branch, so the swap is done here.
          out.front().style = ButtonStyle::primary;
          out.back().style = ButtonStyle::danger;
          std::swap(out.front(), out.back());
        }
      }
      break;
  }
  // Relies on each case adding cancel first: for Quit, keep and confirm become confirm and keep.
  order_buttons(kind, {}, out);
  return out;
}

std::string_view button_style_name(ButtonStyle s) {
  switch (s) {
    case ButtonStyle::primary: return "primary";
    case ButtonStyle::danger: return "danger";
    case ButtonStyle::accent: return "accent";
    default: return "plain";
  }
}

}  // namespace korvane::desktop::workspace
