// The security page over the real core: a canary typed as the new and the
// current vault password, set and then removed through the page's fields, the
// bridge and the host book on a real vault, is nowhere in the process's
// writable memory afterwards, in the field's UTF-32 form or as UTF-8.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <map>
#include <mutex>

#include "core/boot/host_book_open.h"
#include "core/hostbook/tests/book_fixture.h"
#include "desktop/bridge/ui_executor.h"
#include "desktop/tests/core_application.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/hosts/host_book_backend.h"
#include "desktop/workspace/prompts/credential_field.h"
#include "desktop/workspace/security/page_calls.h"
#include "desktop/workspace/security/security_page.h"
#include "platform-desktop/keyring/platform_keyring.h"
#include "testsupport/memory_scan.h"
#include "testsupport/testsupport.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::security {
namespace {
using ::korvane::desktop::testing::pump_until;

// The keyring entry of the fixture's vault (its platform key is 32 bytes of 1).
class OneKeyring final : public keyring::PlatformKeyring {
public:
  // Accepts the key and drops it; the test depends on the fixed key from get, not on anything
  // stored.
  asio::awaitable<Expected<void, keyring::KeyringError>> store(std::string, SecretBytes, bool) override {
    co_return Expected<void, keyring::KeyringError>{};
  }
  // A name other than the vault's entry is answered with an empty optional, which means "no such
  // entry" and is not an error.
  asio::awaitable<Expected<std::optional<SecretBytes>, keyring::KeyringError>> get(std::string name) override {
    if (name != keyring::vault_key_entry(vault::test_access::kVaultId.to_string()))
      co_return std::optional<SecretBytes>{};
    std::vector<std::uint8_t> k(32, 1);
    co_return std::optional<SecretBytes>(SecretBytes(k.data(), k.size()));
  }
  asio::awaitable<Expected<void, keyring::KeyringError>> remove(std::string) override {
    co_return Expected<void, keyring::KeyringError>{};
  }
};

// Puts the page on top of the real backend and the host book that BookFixture made, with a fake
// clock and the keyring above. A password change typed into the fields therefore runs through the
// core and changes the vault itself.
class SecurityPageCore : public core::hostbook::testing::BookFixture {
protected:
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      // QGuiApplication keeps references to argc and argv for as long as it lives, so they are
      // static and not locals of this function.
      static int argc = 1;
      static char name[] = "security_page_core_test";
      static char* argv[] = {name, nullptr};
      new QGuiApplication(argc, argv);
    }
    bridge::init_ui_executor();
  }
  void SetUp() override {
    // An application made earlier in the same process is kept by SetUpTestSuite and may be a plain
    // QCoreApplication, which cannot carry Quick items such as the fields.
    KORVANE_REQUIRE_PEER(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), "a QGuiApplication (run on its own)");
    BookFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so the failure has to
    // be looked for here before the book is used.
    if (HasFatalFailure()) return;
    auto rt = async::core_runtime();
    ASSERT_TRUE(rt);
    core_ = std::make_shared<bridge::CoreState>();
    core_->runtime = *rt;
    core_->core_context = std::make_shared<core::boot::CoreContext>();
    core_->core_context->boot = std::make_unique<core::boot::BootContext>();
    core_->core_context->boot->keyring = std::make_shared<OneKeyring>();
    // The book moves out of the base fixture; from here on it is reached through shared_.
    shared_ = std::move(book);
    // The backend gets its book from a callback. This one hands out the book already open, so no
    // vault is opened a second time.
    backend_ = std::make_unique<HostBookBackend>(
        bridge::CoreBridge(*rt, core_),
        [b = shared_](std::shared_ptr<bridge::CoreState>) -> asio::awaitable<Result<HostBookBackend::Book>> {
          co_return b;
        });
    ws_ = std::make_unique<Workspace>(i18n::Language::English, std::make_unique<testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
    ws_->set_vault_open(true);
    // The null arguments leave out the recovery check and the vault lock, which this test does not
    // touch.
    page_ = std::make_unique<SecurityPage>(*ws_, core_security_calls(*backend_), nullptr, nullptr, QString());
    for (int i = 0; i < 3; ++i) {
      fields_[std::size_t(i)] = std::make_unique<CredentialField>();
      page_->attach_field(i, fields_[std::size_t(i)].get());
    }
  }
  void TearDown() override {
    // The page goes first because its calls were built on the backend; the fields and the
    // workspace are still alive at this point.
    page_.reset();
    backend_.reset();
  }
  // Being idle is not enough: after a change the page loads its overview again, and the mode is
  // worth reading once that has been answered.
  bool settled() { return !page_->busy() && page_->loaded(); }

  std::shared_ptr<bridge::CoreState> core_;
  std::shared_ptr<core::hostbook::HostBook> shared_;
  std::unique_ptr<HostBookBackend> backend_;
  std::unique_ptr<Workspace> ws_;
  std::unique_ptr<SecurityPage> page_;
  std::array<std::unique_ptr<CredentialField>, 3> fields_;
};

TEST_F(SecurityPageCore, NoCanaryLeftAfterSettingAndRemovingThePassword) {
  ws_->open_settings(3);
  ASSERT_TRUE(pump_until([&] { return settled(); }, std::chrono::seconds(30)));
  // The vault must start without a password, or the steps below would not be setting a first one.
  ASSERT_EQ(page_->unlock_mode(), int(UnlockMode::Platform));

  char canary[] = "Wx9#page-canary-password-3b7f";
  const std::string_view typed(canary);
  // The wide copy has one four-byte unit per character, 29 characters making 116 bytes, the form
  // in which a field holds its text.
  std::u32string canary32(typed.begin(), typed.end());
  page_->choose_keep(true);
  // Field 1 takes the new password and field 2 its repetition; field 0, the current one, is used
  // for the removal.
  fields_[1]->insert_text(typed);
  fields_[2]->insert_text(typed);
  page_->save_password();
  // The mode is part of the condition, so the wait ends when the vault is seen to have changed and
  // not merely when the page is idle. A timeout prints the page's notice, which names the error.
  ASSERT_TRUE(pump_until([&] { return settled() && page_->unlock_mode() == int(UnlockMode::Combined); },
                         std::chrono::seconds(30)))
      << page_->notice().toStdString();
  EXPECT_TRUE(page_->has_password_message());

  page_->choose_keep(false);
  ASSERT_TRUE(page_->show_remove());
  // The canary is typed afresh, now as the current password, so the removal path handles it too.
  fields_[0]->insert_text(typed);
  page_->remove_password();
  ASSERT_TRUE(pump_until([&] { return settled() && page_->unlock_mode() == int(UnlockMode::Platform); },
                         std::chrono::seconds(30)))
      << page_->notice().toStdString();

  // The scan compares bytes, so the UTF-32 text is passed as a byte view whose length is counted
  // in bytes, not characters.
  const std::string_view wide(reinterpret_cast<const char*>(canary32.data()), canary32.size() * sizeof(char32_t));
  EXPECT_EQ(testsupport::count_in_writable_memory(wide), 0);
  EXPECT_EQ(testsupport::count_in_writable_memory(std::string_view(canary)), 0);
  // Wiped after its last use, so the test's own wide copy does not stay behind in freed memory.
  secure_zero(canary32.data(), canary32.size() * sizeof(char32_t));
}

}  // namespace
}  // namespace korvane::desktop::workspace::security
