// The application's signing of a delegated key, asked through the prompt
// broker: the subject it names, what a person's answer gives back, and the
// refusals when nobody is there or nobody answers.
#include <cstddef>  // before asio

#include <gtest/gtest.h>

#include <mutex>

#include "core/connect/delegated_signer.h"
#include "core/connect/tests/refusing_ui.h"

namespace korvane::core::connect {
namespace {

using namespace std::chrono_literals;

// A host containing colons is bracketed so that the port's colon stays distinct, and one that
// already has brackets gets no second pair: "fe80::1" with port 22 gives "alice@[fe80::1]:22".
TEST(DelegatedSigner, SubjectNamesUserHostAndPort) {
  struct Case {
    std::string user, host;
    std::uint16_t port;
    std::string subject;
  };
  const Case cases[] = {
      {"alice", "h", 22, "alice@h:22"},
      {"u", "10.0.0.1", 2222, "u@10.0.0.1:2222"},
      {"alice", "fe80::1", 22, "alice@[fe80::1]:22"},
      {"bob", "[fe80::1]", 2222, "bob@[fe80::1]:2222"},
  };
  for (const auto& c : cases) EXPECT_EQ(delegated_subject(c.user, c.host, c.port), c.subject) << c.host;
}

// Answers the PIN-style entry with `text` and a confirmation with `decision`;
// with `hold`, keeps the question open and never answers.
class ApplicationUi : public testing::RefusingUi {
public:
  std::optional<std::string> text;
  std::uint8_t decision = 1;
  bool hold = false;
  std::vector<std::string> asked;

  // The question is noted before anything else, so one that is never answered still counts as
  // asked. `hold` is tested before `text`, so the "never answered" row stays silent although it
  // carries "x".
  void enter_pin(prompt::PinPrompt p, prompt::Reply<prompt::PinReply> reply) override {
    note(p.text);
    if (hold) return keep(std::move(reply));
    if (text) reply.send(prompt::PinReply{SecretString(*text)});
    else reply.send(std::unexpected(prompt::PromptFailure::no_answer));
  }
  void confirm(prompt::ConfirmPrompt p, prompt::Reply<std::uint8_t> reply) override {
    note(p.texts.empty() ? "" : p.texts.front());
    reply.send(decision);
  }
private:
  // Takes `m_` itself, as `keep` does; the mutex is not recursive, so a caller must not already
  // hold it.
  void note(std::string s) {
    std::lock_guard l(m_);
    asked.push_back(std::move(s));
  }
  void keep(prompt::Reply<prompt::PinReply> r) {
    std::lock_guard l(m_);
    // Storing the reply keeps it alive after `enter_pin` returns, leaving the question open as
    // long as this object lives.
    held_.push_back(std::move(r));
  }
  std::mutex m_;
  std::vector<prompt::Reply<prompt::PinReply>> held_;
};

TEST(DelegatedSigner, APersonsAnswerOrARefusal) {
  struct Case {
    std::string name;
    // `expects_text` selects the question: true leads to `enter_pin`, false to `confirm`, where
    // only `decision` matters.
    bool interactive, refuse, expects_text;
    std::optional<std::string> text;
    std::uint8_t decision;
    bool hold;
    // An empty string is not a refusal: it is what an approval without text gives back.
    std::optional<std::string> result;  // none: refused
    bool asked;
  };
  const Case cases[] = {
      {"text answer", true, false, true, "signature bytes", 1, false, "signature bytes", true},
      {"approval without text", true, false, false, std::nullopt, 1, false, "", true},
      {"declined approval", true, false, false, std::nullopt, 0, false, std::nullopt, true},
      {"entry closed", true, false, true, std::nullopt, 1, false, std::nullopt, true},
      {"nobody at the screen", false, false, true, "x", 1, false, std::nullopt, false},
      {"refused at once", true, true, true, "x", 1, false, std::nullopt, false},
      {"never answered", true, false, true, "x", 1, true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ui = std::make_shared<ApplicationUi>();
    ui->text = c.text;
    ui->decision = c.decision;
    ui->hold = c.hold;
    auto prompter = std::make_shared<prompt::Prompter>("box", std::nullopt, ui);
    // The 200ms bounds the wait in the row that holds its reply; the other rows are answered or
    // refused without needing it.
    PromptDelegatedSigner signer(prompter, std::nullopt, 200ms);
    // `refuse` goes before `interactive` here, the reverse of their order in `Case`; both are
    // bools, so a swap would still compile.
    ssh::DelegatedSignRequest req{"alice", "fe80::1", 2222, Bytes{1, 2, 3}, c.refuse, c.interactive};
    auto out = signer.sign(req, c.expects_text);
    // A refusal is a successful outer result holding no value, so this check must pass in the
    // refused rows too.
    ASSERT_TRUE(out);
    ASSERT_EQ(out->has_value(), c.result.has_value());
    if (c.result) {
      EXPECT_EQ((*out)->view(), *c.result);
    }
    EXPECT_EQ(ui->asked, c.asked ? std::vector<std::string>{"alice@[fe80::1]:2222"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace korvane::core::connect
