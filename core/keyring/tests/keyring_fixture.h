#pragma once
// The key actions over a host book on a real vault whose recovery key is
// confirmed, with ssh-keygen at hand as the oracle and a scripted prompt
// standing in for the window's passphrase dialog.
#include <gtest/gtest.h>

#include <atomic>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "common/crypto/base64.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/keyring/key_actions.h"
#include "testsupport/testsupport.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::core::keyring::testing {

namespace kts = korvane::testsupport;
using hostbook::testing::run;

// Answers every passphrase question with `answer` (none: never answers).
class ScriptedPrompt : public prompt::Prompt {
public:
  explicit ScriptedPrompt(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  // Answers in turn; the last one again once they run out.
  explicit ScriptedPrompt(std::vector<std::string> answers) : answer_(answers.back()), script_(std::move(answers)) {}
  asio::awaitable<Result<prompt::PromptAnswer>> ask_routed(std::optional<prompt::Route>, prompt::PromptRequest r) override {
    co_return co_await ask(std::move(r));
  }
  asio::awaitable<Result<prompt::PromptAnswer>> ask(prompt::PromptRequest r) override {
    ++asked;
    if (auto* q = std::get_if<prompt::PassphraseQuestion>(&r)) last_text = q->text, numbers.push_back(q->number);
    if (std::size_t(asked) <= script_.size()) answer_ = script_[std::size_t(asked) - 1];
    if (!answer_) {
      // The user walks away: wait far longer than any test's limit.
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await t.async_wait(asio::use_awaitable);
      co_return fail(CodedError::core(ErrorCode::user_cancelled));
    }
    co_return prompt::PromptAnswer(prompt::SecretAnswer{SecretString(*answer_), false});
  }
  std::atomic<int> asked{0};
  std::string last_text;
  std::vector<std::uint32_t> numbers;  // the attempt number of each passphrase question

private:
  std::optional<std::string> answer_;
  std::vector<std::string> script_;
};

struct KeyringFixture : hostbook::testing::BookFixture {
  std::unique_ptr<KeyActions> keys;
  kts::TempDir files{"korvane-keyring"};
  std::optional<std::filesystem::path> keygen = kts::find_program("ssh-keygen");

  void SetUp() override {
    BookFixture::SetUp();
    if (HasFatalFailure()) return;
    // Secrets are refused while a new recovery key waits for its check.
    ASSERT_TRUE(on_vault([](vault::storage::Storage& st) -> vault::VaultResult<void> {
      vault::test_access::inside(st).device_keys.recovery.reset();
      return {};
    }));
    keys = std::make_unique<KeyActions>(*book);
  }
  void TearDown() override {
    keys.reset();
    book.reset();
  }
  void need_keygen() {
    if (!keygen) GTEST_SKIP() << "ssh-keygen missing";
  }

  // ssh-keygen's key file at `name`, with `args` for the type.
  std::filesystem::path keygen_file(const std::string& name, std::vector<std::string> args,
                                    const std::string& passphrase = "", const std::string& comment = "k@test") {
    auto path = files / name;
    std::vector<std::string> argv{keygen->string(), "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-N", passphrase, "-C", comment, "-f", path.string()});
    auto r = kts::run(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    return path;
  }
  // "alg base64" of ssh-keygen's own output, comment dropped.
  static std::string key_part(const std::string& line) {
    auto first = line.find(' ');
    auto second = line.find_first_of(" \n", first + 1);
    return line.substr(0, second);
  }
  // The private key the vault keeps, written out as ssh-keygen reads it.
  std::filesystem::path export_private(const RecordId& id, const std::string& name) {
    auto blob = on_vault([id](vault::storage::Storage& st) { return vault::software_keys::open_private_key(st, id); });
    EXPECT_TRUE(blob) << (blob ? "" : blob.error().key);
    if (!blob) return {};
    auto key = keys::decode_private_key(blob->span());
    EXPECT_TRUE(key);
    auto pem = keys::encode_openssh_private(*key);
    EXPECT_TRUE(pem);
    auto path = files / name;
    kts::write_file(path, std::string(pem->view()));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  }
  KeyImport import_of(const std::filesystem::path& file, std::string name = "imported") {
    return KeyImport{std::move(name), vault::records::ConfirmPolicy::device_unlock(),
                     SecretString(kts::read_file(file))};
  }
};

}  // namespace korvane::core::keyring::testing
