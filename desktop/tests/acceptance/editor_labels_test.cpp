// The host editor's sign-in button holds the keys the host signs in with, in
// their order: a long list wraps inside its column, whole, in English and in
// German, never cut short by an ellipsis.
#include "desktop/tests/acceptance/far_side.h"
#include "desktop/tests/acceptance/key_steps.h"

namespace korvane::acceptance {
namespace {

// The sign-in button as drawn: whole (not elided), inside its column and the window.
std::string sign_in_fault(const Look& l) {
  const Item* b = l.find("choose-sign-in");
  const Item* column = l.find("host-authentication");
  if (!b || !b->visible || !column) return "no sign-in button";
  if (b->cut) return "the label is cut: " + b->text;
  for (const auto* t : l.all("choose-sign-in"))
    if (t->cut) return "the label is cut: " + b->text;
  if (b->x < column->x - 0.5 || b->x + b->w > column->x + column->w / 2 + 0.5) return "the button leaves its column";
  if (b->h <= 30) return "the long label is on one line";
  return {};
}

// In the open editor: "SSH key", then each of `names` chosen in turn; true once the button names them all.
bool choose_keys(Program& p, const std::vector<std::string>& names) {
  if (!click_in_editor(p, "choose-sign-in")) return false;
  auto auth = p.wait([](const Look& l) { return l.shown("use-key"); }, "the sign-in choices");
  if (!auth) return false;
  p.click(*auth, "use-key");
  for (const auto& name : names) {
    const auto offered = [&](const Look& l) -> const Item* {
      for (const auto* it : l.starting("host-key-"))
        if (it->visible && it->text.rfind(name + " \u00b7 ", 0) == 0) return it;
      return nullptr;
    };
    auto keys = p.wait([&](const Look& l) { return offered(l) != nullptr; }, "the key " + name + " offered");
    if (!keys) return false;
    p.click(*offered(*keys));
    if (!p.wait([&](const Look& l) { return l.text("choose-sign-in").find(name) != std::string::npos; }, "the key chosen"))
      return false;
  }
  return click_in_editor(p, "choose-sign-in");
}

TEST(EditorLabels, TheSignInKeysWrapWholeInBothLanguages) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "editor-labels");
  auto start = p.wait([](const Look& l) { return l.shown("nav-keys"); }, "the workspace", 60s);
  ASSERT_TRUE(start) << p.report();
  p.click(*start, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  const std::vector<std::string> names{"deploy-key-for-the-build-servers", "backup-key-of-the-laptop-at-home",
                                       "emergency-access-key-number-three"};
  for (const auto& name : names) {
    page = make_key(p, *page, name);
    ASSERT_TRUE(page) << name << "\n" << p.report();
  }
  // A new host's editor: the three keys chosen, in this order.
  p.click(*p.look(), "hosts");
  auto list = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list");
  ASSERT_TRUE(list) << p.report();
  p.click(*list, "add-host");
  auto editor = p.wait([](const Look& l) { return l.shown("choose-sign-in"); }, "the host editor");
  ASSERT_TRUE(editor) << p.report();
  ASSERT_TRUE(choose_keys(p, names)) << p.report();
  const std::string order = names[0] + ", " + names[1] + ", " + names[2];
  std::string why;
  auto english = p.wait([&](const Look& l) {
    return !l.shown("host-keys") && l.text("choose-sign-in") == order && (why = sign_in_fault(l)).empty();
  }, "the sign-in button whole");
  p.screenshot("editor-sign-in-keys-en");
  ASSERT_TRUE(english) << why << "\n" << p.report();

  // The same in German, after leaving the draft and coming back.
  p.key("Escape");
  if (auto asked = p.wait([](const Look& l) { return l.shown("draft.discard") || !l.shown("edit-host"); }, "the editor left");
      asked && asked->shown("draft.discard"))
    p.click(*asked, "draft.discard");
  ASSERT_TRUE(to_german(p)) << p.report();
  auto again = p.wait([](const Look& l) { return l.shown("add-host"); }, "the host list in German");
  ASSERT_TRUE(again) << p.report();
  p.click(*again, "add-host");
  ASSERT_TRUE(p.wait([](const Look& l) { return l.shown("choose-sign-in"); }, "the editor in German")) << p.report();
  ASSERT_TRUE(choose_keys(p, names)) << p.report();
  auto german = p.wait([&](const Look& l) {
    return !l.shown("host-keys") && l.text("choose-sign-in") == order && (why = sign_in_fault(l)).empty();
  }, "the sign-in button whole in German");
  p.screenshot("editor-sign-in-keys-de");
  ASSERT_TRUE(german) << why << "\n" << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
