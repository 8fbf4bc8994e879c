// The new-key form as a user fills it: the six algorithms, the three ways to
// confirm a use in their order with the one already chosen, and what happens
// next; a key made to confirm once shows that choice in its details.
#include <utility>

#include "desktop/tests/acceptance/key_steps.h"

namespace korvane::acceptance {
namespace {

TEST(NewKeyForm, ChoicesStepsAndTheConfirmOncePolicy) {
  KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
  Program p(World::get(), "new-key-form");
  auto ready = p.wait([](const Look& l) { return l.shown("nav-keys"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();
  p.click(*ready, "nav-keys");
  auto page = p.wait([](const Look& l) { return l.shown("keys-page") && l.shown("new-key"); }, "the keys page");
  ASSERT_TRUE(page) << p.report();
  auto form_checked = [&](const Look& form) -> std::optional<Look> {
    std::vector<std::string> algorithms;
    for (const auto* b : form.starting("key-type-"))
      if (b->within("software-algorithms")) algorithms.push_back(b->text);
    EXPECT_EQ(algorithms, (std::vector<std::string>{"Ed25519", "ECDSA P-256", "ECDSA P-384", "ECDSA P-521", "RSA 3072",
                                                    "RSA 4096"}));
    const auto* every = form.find("keys.detail.confirm_every_use");
    const auto* once = form.find("keys.detail.confirm_once");
    const auto* unlock = form.find("keys.detail.confirm_on_unlock");
    EXPECT_TRUE(every && once && unlock);
    if (!every || !once || !unlock) return std::nullopt;
    EXPECT_EQ(every->text, "Confirm every use");
    EXPECT_EQ(once->text, "Confirm once, then no confirmation for 15 minutes");
    EXPECT_EQ(unlock->text, "Only when unlocking the computer");
    // In reading order (the row wraps where the form is narrow).
    auto place = [](const Item* i) { return std::pair(i->y, i->x); };
    EXPECT_LT(place(every), place(once));
    EXPECT_LT(place(once), place(unlock));
    EXPECT_FALSE(form.find("new-key-seconds"));
    EXPECT_EQ(form.text("new-key-next-0"), "Korvane creates the software key and stores it in your encrypted vault.");
    EXPECT_EQ(form.text("new-key-next-1"), "You choose the hosts that should accept it.");
    EXPECT_EQ(form.text("new-key-next-2"),
              "Korvane signs in there with a key or password you already have and adds the public part to "
              "authorized_keys.");
    EXPECT_EQ(form.text("new-key-next-number-2"), "3");
    p.screenshot("new-key-form");
    p.click(form, "keys.detail.confirm_once");
    return p.wait([](const Look& l) { return l.shown("generate-key"); }, "confirm once chosen");
  };
  auto made = make_key(p, *page, "once key", form_checked);
  ASSERT_TRUE(made) << p.report();
  // Its details show the three ways, the chosen one marked; they only show it.
  std::vector<std::string> policies;
  for (const auto* o : made->starting("key-policy-"))
    if (o->within("key-detail-policy") && !o->name.ends_with("-mark")) policies.push_back(o->text);
  EXPECT_EQ(policies, (std::vector<std::string>{"Confirm every use", "Confirm once, then no confirmation for 15 minutes",
                                                "Only when unlocking the computer"}));
  EXPECT_TRUE(made->shown("key-policy-once-mark"));
  EXPECT_FALSE(made->shown("key-policy-every-use-mark"));
  EXPECT_FALSE(made->shown("key-policy-on-unlock-mark"));
  p.click(*made, "key-policy-every-use");
  auto after = p.look();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->shown("key-policy-once-mark"));
  EXPECT_FALSE(after->shown("key-policy-every-use-mark"));
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
