// Signing in through the window's questions: a password saved from the
// question (after the recovery words it needs) signs in after a restart with
// no question; a wrong password is asked again with its count; a cancelled
// question ends the attempt quietly and Connect dials again every time.
#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class SignIn : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

std::vector<std::string> paragraphs(const Look& l) {
  std::vector<std::string> out;
  for (const auto* it : l.all("dialog-paragraph"))
    if (it->visible) out.push_back(it->text);
  return out;
}

// The host row's own Connect button (headings carry a hidden one).
const Item* connect_button(const Look& l) { return first_row_button(l, "connect-"); }

TEST_F(SignIn, APasswordSavedFromTheQuestionSignsInAfterARestartWithNoQuestion) {
  RemoteUser far;
  auto home = std::make_shared<Home>();
  {
    Program p(World::get(), "signin-save", {.home = home});
    HostSteps steps{p, far};
    ASSERT_TRUE(steps.add_host("far-save", World::get().relay().port())) << p.report();
    ASSERT_TRUE(steps.trust_key()) << p.report();
    auto q = p.wait(password_question, "the password question");
    ASSERT_TRUE(q) << p.report();
    EXPECT_EQ(q->text("dialog-title"), "Password for " + far.name() + "@far-save");
    // A fresh vault keeps no secret before its recovery words are confirmed:
    // the box waits for them, and says so.
    ASSERT_TRUE(q->find("password-save"));
    EXPECT_FALSE(q->find("password-save")->enabled);
    EXPECT_EQ(q->text("password-save-hint"), "To save passwords, confirm your recovery words first.");
    ASSERT_TRUE(q->shown("password-save-recovery"));
    EXPECT_TRUE(q->find("password-save-recovery")->enabled);
    p.screenshot("save-needs-recovery");
    p.click(*q, "password-save-recovery");
    auto shown = p.wait([](const Look& l) { return l.all("recovery-word").size() == 24 && l.shown("recovery-word"); },
                        "the recovery words");
    ASSERT_TRUE(shown) << p.report();
    const auto words = shown_words(*shown);
    for (const auto& w : words) ASSERT_FALSE(w.empty()) << p.report();
    p.screenshot("recovery-words");
    p.key("Return");  // the words' Continue
    auto check = p.wait([](const Look& l) { return l.all("recovery-label").size() == 3 && l.focused("recovery-credential"); },
                        "the recovery check, its first field focused");
    ASSERT_TRUE(check) << p.report();
    // A wrong word first: said why, and asked again.
    {
      std::string typed;
      for (int i = 0; i < 3; ++i) typed += (i == 2 ? "zzzz" : "abandon") + std::string("\n");
      p.type(typed);
      auto refused = p.wait([](const Look& l) {
        const auto* submit = l.find("recovery-submit");
        return l.shown("recovery-error") && l.focused("recovery-credential") && submit && submit->enabled;
      },
                            "the words refused");
      ASSERT_TRUE(refused) << p.report();
      EXPECT_EQ(refused->text("recovery-error"), "The words did not match. Check your backup and try again.");
      check = refused;
    }
    std::string typed;
    for (const auto* label : check->all("recovery-label")) {
      const int n = std::stoi(label->text.substr(label->text.rfind(' ') + 1));
      ASSERT_TRUE(n >= 1 && n <= 24) << label->text;
      typed += words[std::size_t(n - 1)] + "\n";
    }
    p.type(typed);
    auto offered = p.wait(
        [](const Look& l) {
          const auto* box = l.find("password-save");
          return password_question(l) && !l.shown("recovery-words") && box && box->enabled;
        },
        "the password question back with saving offered");
    ASSERT_TRUE(offered) << p.report();
    EXPECT_FALSE(offered->shown("password-save-hint"));
    p.screenshot("save-offered");
    p.type(far.password() + "\n");
    ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
    EXPECT_EQ(p.qml_warnings(), "");
    ASSERT_EQ(p.quit(), 0) << p.report();
  }
  // Restarted: the tab comes back and signs in with the saved password.
  Program again(World::get(), "signin-again", {.home = home});
  bool asked = false;
  auto back = again.wait(
      [&](const Look& l) {
        asked = asked || l.shown("prompt-dialog");
        return asked || (l.focused("terminal") && l.text("terminal").find("kv$") != std::string::npos);
      },
      "the restored tab signed in", 60s);
  ASSERT_TRUE(back) << again.report();
  EXPECT_FALSE(asked) << "a question after the restart: " << back->text("dialog-title");
  const auto mark = far.file("saved");
  again.type("echo saved > " + mark.string() + "\n");
  EXPECT_EQ(read_when_ends_with(mark, "\n"), "saved\n") << again.report();
  EXPECT_EQ(far.received().find(far.password()), std::string::npos);
}

// A host whose password is saved gets another port (another way to the same
// server): Save asks whether to save without the password, since it was
// saved for the old address. "Keep editing" leaves the draft as it is;
// saving without it stores the new port, and the next connect asks for the
// password instead of sending the saved one to the new place.
TEST_F(SignIn, ASavedPasswordDoesNotFollowAChangedPortAndTheEditorSaysSoAndSaves) {
  RemoteUser far;
  Program p(World::get(), "signin-moved");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-moved", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(confirm_words_for_saving(p)) << p.report();
  p.type(far.password() + "\n");
  auto live = p.wait_prompt(60s);
  ASSERT_TRUE(live) << p.report();
  // The shell ends and its tab closes: the next connect dials anew.
  ASSERT_EQ(live->starting("tab-strip-").size(), 1u);
  const std::string key = live->starting("tab-strip-").front()->name.substr(10);
  const std::string running = live->text("tab-" + key + "-status");
  p.type("exit\n");
  auto ended = p.wait([&](const Look& v) { return v.text("tab-" + key + "-status") != running; }, "the shell ended");
  ASSERT_TRUE(ended) << p.report();
  p.click(*ended, "tab-close-" + key);
  ASSERT_TRUE(p.wait([&](const Look& v) { return !v.find("tab-strip-" + key); }, "the tab closed")) << p.report();

  auto l = p.look();
  ASSERT_TRUE(l) << p.report();
  p.click(*l, "hosts");
  auto list = p.wait([](const Look& v) { return v.shown("host-list-page") && first_row_button(v, "edit-"); }, "the host list");
  ASSERT_TRUE(list) << p.report();
  p.click(*first_row_button(*list, "edit-"));
  auto editor = p.wait([](const Look& v) { return v.shown("host-port") && v.shown("save"); }, "the host's editor");
  ASSERT_TRUE(editor) << p.report();
  const std::string direct = std::to_string(World::get().sshd().port());
  p.click(*editor, "host-port");
  p.key("ctrl+a");
  p.type(direct);
  auto typed = p.wait([&](const Look& v) { return v.text("host-port") == direct; }, "the new port typed");
  ASSERT_TRUE(typed) << p.report();
  // A window too low for the whole editor: the question opens below its buttons.
  World::get().input().resize(typed->window, 1100, 560);
  typed = p.wait([](const Look& v) { return v.wh == 560 && v.shown("save"); }, "the lower window");
  ASSERT_TRUE(typed) << p.report();
  typed = p.scroll_to("save");
  ASSERT_TRUE(typed) << p.report();
  p.click(*typed, "save");
  auto asked = p.wait([](const Look& v) { return v.shown("forget-password-dialog") && v.shown("forget-password-confirm"); },
                      "the saved password's question");
  ASSERT_TRUE(asked) << p.report();
  EXPECT_EQ(asked->text("forget-password-title"), "The saved password belongs to the old address");
  // Its buttons are scrolled into the window, where a user sees them (and
  // clicks them only once they stand there: they are placed a moment later).
  const auto question_in_view = [](const Look& v) {
    const Item* c = v.find("forget-password-confirm");
    const Item* k = v.find("forget-password-cancel");
    return v.shown("forget-password-dialog") && c && k && c->y >= 0 && c->y + c->h <= v.wh && k->y >= 0 &&
           k->y + k->h <= v.wh;
  };
  auto in_view = p.wait(question_in_view, "the question's buttons in view", 10s);
  ASSERT_TRUE(in_view) << p.report();
  asked = in_view;
  p.screenshot("password-moved");
  p.click(*asked, "forget-password-cancel");
  auto kept = p.wait([](const Look& v) { return !v.shown("forget-password-dialog") && v.shown("save"); }, "back to the draft");
  ASSERT_TRUE(kept) << p.report();
  EXPECT_EQ(kept->text("host-port"), direct);

  p.click(*kept, "save");
  asked = p.wait(question_in_view, "the question again, in view");
  ASSERT_TRUE(asked) << p.report();
  p.click(*asked, "forget-password-confirm");
  // The list comes back first and the notice of the save a moment later,
  // above the rows: Connect is where it stays once the notice is there (the
  // pointer, on the page, holds it).
  auto saved = p.wait([](const Look& v) {
    return !v.shown("host-port") && v.shown("host-list-page") && v.text("saved-hosts-title") == "far-moved saved" &&
           first_row_button(v, "connect-");
  }, "saved, back at the host list with its notice");
  ASSERT_TRUE(saved) << p.report();

  // The next connect goes to the new port: its key is asked about, then the password.
  const auto log_from = World::get().sshd().log().size();
  p.click(*first_row_button(*saved, "connect-"));
  auto next = p.wait([](const Look& v) {
    return v.shown("prompt-dialog") && (v.shown("dialog-button-2") || v.focused("credential"));
  }, "a question of the new connection", 60s);
  ASSERT_TRUE(next) << p.report();
  if (next->shown("dialog-button-2") && !next->focused("credential")) ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(p.wait(password_question, "the password asked for", 60s)) << p.report();
  EXPECT_EQ(World::get().sshd().log().substr(log_from).find("Failed password"), std::string::npos);
  p.type(far.password() + "\n");
  ASSERT_TRUE(p.wait([](const Look& v) { return v.text("terminal-connection-status") == "Connected"; }, "connected", 60s))
      << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

TEST_F(SignIn, AWrongPasswordIsAskedAgainAndACancelledQuestionLetsConnectDialAgain) {
  RemoteUser far;
  Program p(World::get(), "signin-wrong");
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.add_host("far-wrong", World::get().relay().port())) << p.report();
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(p.wait(password_question, "the password question")) << p.report();
  p.type("not-the-password\n");
  auto again = p.wait([](const Look& l) { return password_question(l) && paragraphs(l).size() == 2; },
                      "the question asked again", 60s);
  ASSERT_TRUE(again) << p.report();
  EXPECT_EQ(paragraphs(*again).back(), "Wrong password. Attempt 2 of 3.");
  p.screenshot("wrong-password");
  // Cancel, then Connect, again and again: each time a new dial reaches the
  // server's question; never "working" with nothing dialled, never an error.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    p.key("Escape");
    auto list = p.wait([](const Look& l) { return !l.shown("prompt-dialog") && l.shown("host-list-page") && connect_button(l); },
                       "back at the host list");
    ASSERT_TRUE(list) << p.report();
    EXPECT_FALSE(list->shown("connection-error-detail")) << list->text("connection-error-detail");
    EXPECT_FALSE(list->shown("workspace-busy"));
    // On the page, the pointer holds the saved-hosts notice, so the row stays
    // where the look found it.
    p.hover(*connect_button(*list));
    list = p.wait([](const Look& l) { return connect_button(l) != nullptr; }, "the row under the pointer");
    ASSERT_TRUE(list) << p.report();
    p.click(*connect_button(*list));
    auto asked = p.wait(password_question, "the question of a new dial", 30s);
    if (!asked) p.screenshot("no-question-" + std::to_string(round));
    ASSERT_TRUE(asked) << p.report();
    EXPECT_EQ(paragraphs(*asked).size(), 1u);  // a new sign-in: its first attempt
  }
  p.type(far.password() + "\n");
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto mark = far.file("in");
  p.type("echo in > " + mark.string() + "\n");
  EXPECT_EQ(read_when_ends_with(mark, "\n"), "in\n") << p.report();
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
