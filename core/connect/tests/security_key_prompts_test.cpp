// A security key's PIN question through the prompt broker: the typed PIN,
// a closed dialog and one left unanswered.
#include <cstddef>  // before asio

#include <gtest/gtest.h>

#include <mutex>

#include "core/connect/security_key_prompts.h"
#include "core/connect/tests/refusing_ui.h"
#include "core/hostbook/tests/run_on_core.h"

namespace korvane::core::connect {
namespace {

using namespace std::chrono_literals;

// Scripted through `pin` and `hold`, both set before the question is asked; `asked` records the
// text of each PIN dialog for the test to compare.
class PinUi : public testing::RefusingUi {
public:
  std::optional<std::string> pin;
  bool hold = false;
  std::vector<std::string> asked;
  void enter_pin(prompt::PinPrompt p, prompt::Reply<prompt::PinReply> reply) override {
    std::lock_guard l(m_);
    asked.push_back(p.text);
    // `hold` is tested before `pin`. Moving the reply into `held_` keeps it alive and unanswered
    // after this call returns, so the question ends by its time limit.
    if (hold) held_.push_back(std::move(reply));
    else if (pin) reply.send(prompt::PinReply{SecretString(*pin)});
    else refuse(reply);
  }

private:
  std::mutex m_;
  std::vector<prompt::Reply<prompt::PinReply>> held_;
};

TEST(SecurityKeyPrompts, PinTypedClosedOrLeftOpen) {
  struct Case {
    std::string name;
    std::optional<std::string> pin;
    bool hold;
    std::optional<ssh::SshErrorKind> error;
  };
  // The "left open" case has a PIN too, which shows that a held dialog yields the expiry and not
  // the PIN.
  const Case cases[] = {
      {"typed", "1234", false, std::nullopt},
      {"closed", std::nullopt, false, ssh::SshErrorKind::SignCancelled},
      {"left open", "1234", true, ssh::SshErrorKind::PromptExpired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dialog object per case, so `asked` holds one entry and no reply held by an earlier
    // case.
    auto ui = std::make_shared<PinUi>();
    ui->pin = c.pin;
    ui->hold = c.hold;
    auto keys = std::make_shared<PromptSecurityKeys>(std::make_shared<prompt::Prompter>("box", std::nullopt, ui),
                                                     std::nullopt, 200ms);
    auto out = hostbook::testing::run(keys->ask_secret(ssh::SecurityKeySecretQuestion{"alice@box", "Soft key", 1, true}));
    EXPECT_EQ(ui->asked, std::vector<std::string>{"alice@box"});
    if (!c.error) {
      // The assertion leaves the test before an empty result could be dereferenced below.
      ASSERT_TRUE(out);
      EXPECT_EQ(out->view(), *c.pin);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().kind, *c.error);
    }
  }
}

}  // namespace
}  // namespace korvane::core::connect
