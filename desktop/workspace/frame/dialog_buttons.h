#pragma once
// The button row of a modal dialog: which buttons, in which order, drawn how.
// Prompts build their own entries and take only the order and the styles here.
#include <string>
#include <vector>

#include "desktop/workspace/frame/dialog.h"

namespace korvane::desktop::workspace {

enum class ButtonStyle : std::uint8_t { plain, primary, danger, accent };

struct DialogButton {
  std::string key;  // translation key, also the button's element name
  DialogRole role = DialogRole::cancel;
  ButtonStyle style = ButtonStyle::plain;
};

// What a prompt's question says about its frame.
struct PromptLook {
  bool host_key_warning = false;  // a changed or replaced server key
  bool agent_request = false;     // a signature asked for through the agent or a device
};

// Whether the cancel entry is drawn after the others: the questions whose
// confirming ends or exposes something put the safe answer at the far end.
bool cancel_goes_last(DialogKind kind, PromptLook look = {});
ButtonStyle button_style(DialogKind kind, DialogRole role, PromptLook look = {});
// Moves the first entry (the cancel one) to the end where the kind wants it.
template <class List>
void order_buttons(DialogKind kind, PromptLook look, List& list) {
  if (list.size() > 1 && cancel_goes_last(kind, look)) {
    auto first = std::move(list.front());
    list.erase(list.begin());
    list.push_back(std::move(first));
  }
}
// The non-prompt dialog's buttons in the order drawn, styled. `save_allowed`:
// the draft dialog may offer to save (no key form is open).
// `confirm_key`: a page's confirm entry (a delete is drawn as the danger one).
std::vector<DialogButton> dialog_buttons(DialogKind kind, bool save_allowed, const std::string& confirm_key = {});
std::string_view button_style_name(ButtonStyle s);

}  // namespace korvane::desktop::workspace
