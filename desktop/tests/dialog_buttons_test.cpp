// The modal slot's button rows: order, roles and looks per kind of dialog.
#include <gtest/gtest.h>

#include "desktop/workspace/frame/dialog_buttons.h"

namespace korvane::desktop::workspace {
namespace {

std::string row(const std::vector<DialogButton>& list) {
  std::string out;
  for (const auto& b : list)
    out += (out.empty() ? "" : " ") + b.key + ":" + std::to_string(int(b.role)) + ":" +
           std::string(button_style_name(b.style));
  return out;
}

TEST(DialogButtons, OrderRolesAndLooksPerKind) {
  struct Case {
    DialogKind kind;
    bool save_allowed;
    std::string expected;
  };
  const Case cases[] = {
      {DialogKind::UnsavedDraft, true, "draft.continue:0:plain draft.discard:3:danger action.save:2:accent"},
      // A key form is open: nothing to save from here.
      {DialogKind::UnsavedDraft, false, "draft.continue:0:plain draft.discard:3:danger"},
      // Ending sessions: the safe answer last and drawn as the main one.
      {DialogKind::Quit, true, "dialog.close_sessions.confirm:3:danger dialog.close_sessions.keep:0:primary"},
      {DialogKind::CloseTabs, true, "dialog.close_sessions.confirm:3:danger dialog.close_sessions.keep:0:primary"},
      {DialogKind::Disconnect, true, "terminal.reconnect.disconnect:3:danger action.cancel:0:primary"},
      {DialogKind::Ordinary, true, "action.cancel:0:plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(row(dialog_buttons(c.kind, c.save_allowed)), c.expected) << int(c.kind);
  // A page's own confirmation: cancel first, its answer after; deleting in the danger look.
  EXPECT_EQ(row(dialog_buttons(DialogKind::Ordinary, true, "action.delete")),
            "action.cancel:0:plain action.delete:3:danger");
  EXPECT_EQ(row(dialog_buttons(DialogKind::Ordinary, true, "snippets.send")),
            "action.cancel:0:plain snippets.send:3:primary");
  EXPECT_EQ(row(dialog_buttons(DialogKind::Ordinary, true, "tunnels.expose.confirm")),
            "tunnels.expose.confirm:3:danger action.cancel:0:primary");
}

TEST(DialogButtons, PromptLooks) {
  using R = DialogRole;
  const PromptLook plain{}, warning{.host_key_warning = true}, agent{.agent_request = true};
  EXPECT_FALSE(cancel_goes_last(DialogKind::Prompt, plain));
  EXPECT_TRUE(cancel_goes_last(DialogKind::Prompt, warning));
  EXPECT_FALSE(cancel_goes_last(DialogKind::Prompt, agent));
  EXPECT_EQ(button_style(DialogKind::Prompt, R::submit, plain), ButtonStyle::primary);
  EXPECT_EQ(button_style(DialogKind::Prompt, R::secondary, plain), ButtonStyle::plain);
  EXPECT_EQ(button_style(DialogKind::Prompt, R::save, warning), ButtonStyle::danger);
  EXPECT_EQ(button_style(DialogKind::Prompt, R::cancel, warning), ButtonStyle::primary);
  EXPECT_EQ(button_style(DialogKind::Prompt, R::confirm, agent), ButtonStyle::accent);
  EXPECT_EQ(button_style(DialogKind::Prompt, R::cancel, agent), ButtonStyle::plain);
  // Only the first entry moves; the rest keep their order.
  std::vector<int> list{0, 1, 2};
  order_buttons(DialogKind::Prompt, warning, list);
  EXPECT_EQ(list, (std::vector<int>{1, 2, 0}));
  order_buttons(DialogKind::Prompt, plain, list);
  EXPECT_EQ(list, (std::vector<int>{1, 2, 0}));
}

}  // namespace
}  // namespace korvane::desktop::workspace
