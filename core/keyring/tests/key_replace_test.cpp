// Replacing a key on two real sshd hosts, whose internal-sftp starts in a
// folder of the test that sshd also reads keys from: OpenSSH's client is the
// judge of which key still signs in.
#include <cstddef>  // before asio

#include <asio/this_coro.hpp>

#include <filesystem>
#include <fstream>

#include "core/keyring/key_replace.h"
#include "core/keyring/tests/keyring_fixture.h"
#include "core/keyring/tests/sftp_login.h"
#include "sftp/browser/browser.h"
#include "ssh/proto/channel_stream.h"
#include "ssh/proto/tests/client_util.h"
#include "testsupport/sshd.h"
#include "testsupport/ssh_keys.h"
#include "vault/inventory/deployments.h"

namespace korvane::core::keyring::testing {
namespace {

namespace fs = std::filesystem;
namespace pt = ssh::proto::testing;
using namespace std::chrono_literals;

// One sshd host; its authorized_keys reached over a fresh SFTP sign-in per step.
struct Host {
  RecordId id = RecordId::make();
  kts::TempDir home{"korvane-replace-home"};
  std::unique_ptr<kts::Sshd> sshd;
  kts::KeyPair admin;

  Host() {
    kts::SshdOptions o;
    o.password_user = false;
    o.sftp_subsystem = "internal-sftp -d " + home.path().string();
    o.authorized_keys_files = {home.path().string() + "/.ssh/authorized_keys"};
    sshd = std::make_unique<kts::Sshd>(o);
    admin = sshd->make_client_key("root");
  }
  fs::path file() const { return home.path() / ".ssh/authorized_keys"; }
  bool signs_in(const fs::path& key) const {
    auto r = kts::run_stdout(sshd->ssh_command("root", key, {"echo", "in"}));
    return r.status == 0 && r.output == "in\n";
  }
};

class BrowserServer final : public KeyServer {
public:
  explicit BrowserServer(const Host& h) : h_(h) {}
  RecordId host() const override { return h_.id; }
  asio::awaitable<Result<InstallOutcome>> install(keys::PublicKey key, std::string line) override {
    Result<InstallOutcome> out = fail_core(ErrorCode::protocol_error);
    auto body = [&](sftp::browser::Browser& b) -> asio::awaitable<void> {
      auto installing = install_line(b, std::move(key), std::move(line));
      out = co_await std::move(installing);
    };
    co_await over_sftp(body);
    co_return out;
  }
  asio::awaitable<Result<RemoveOutcome>> remove(keys::PublicKey key) override {
    ++removals;
    Result<RemoveOutcome> out = fail_core(ErrorCode::protocol_error);
    auto body = [&](sftp::browser::Browser& b) -> asio::awaitable<void> {
      auto removing = remove_key_lines(b, std::move(key));
      out = co_await std::move(removing);
    };
    co_await over_sftp(body);
    co_return out;
  }
  int removals = 0;

private:
  asio::awaitable<void> over_sftp(const std::function<asio::awaitable<void>(sftp::browser::Browser&)>& body) {
    co_await with_sftp(h_.sshd->port(), h_.admin.private_key, body);
  }
  const Host& h_;
};

struct ReplaceKey : KeyringFixture {
  std::unique_ptr<Host> a, b;
  fs::path old_file, new_file;
  RecordId old_id, new_id;

  void SetUp() override {
    KeyringFixture::SetUp();
    if (HasFatalFailure()) return;
    if (!kts::Sshd::available()) GTEST_SKIP() << "sshd is not available";
    need_keygen();
    a = std::make_unique<Host>();
    b = std::make_unique<Host>();
    auto prompt = std::make_shared<ScriptedPrompt>(std::nullopt);
    old_file = keygen_file("old", {"-t", "ed25519"});
    new_file = keygen_file("new", {"-t", "ed25519"});
    auto o = run(keys->import_key(import_of(old_file, "old"), prompt, 1));
    auto n = run(keys->import_key(import_of(new_file, "new"), prompt, 2));
    ASSERT_TRUE(o && n);
    old_id = o->id;
    new_id = n->id;
    // The old key as an earlier install left it, beside a line of the user's own.
    auto line = run(keys->authorized_key_line("laptop", old_id));
    ASSERT_TRUE(line);
    old_line = line->line;
    for (Host* h : {a.get(), b.get()}) {
      fs::create_directories(h->file().parent_path());
      std::ofstream(h->file()) << "# mine\n" << line->line << "\n";
      ASSERT_TRUE(h->signs_in(old_file));
      ASSERT_FALSE(h->signs_in(new_file));
    }
  }
  std::string old_line;

  // The steps the run reported, in order.
  std::vector<ReplaceStep> steps;
  Result<std::vector<ReplacedOn>> replace(std::vector<std::shared_ptr<KeyServer>> servers) {
    steps.clear();
    return run(replace_key_on_hosts(shared_book(), old_id, new_id, "laptop", std::move(servers), kRemoteStepLimit,
                                    [this](const ReplaceStep& s) { steps.push_back(s); }));
  }
  // The fixture owns the book; the run is handed it without a share in it.
  std::shared_ptr<hostbook::HostBook> shared_book() { return {std::shared_ptr<hostbook::HostBook>{}, book.get()}; }
  bool old_key_in_vault() {
    auto line = run(keys->public_line(old_id));
    return bool(line);
  }
};

TEST_F(ReplaceKey, TheNewKeyGoesOnEveryHostBeforeTheOldOneLeavesAny) {
  auto sa = std::make_shared<BrowserServer>(*a);
  auto sb = std::make_shared<BrowserServer>(*b);
  auto r = replace({sa, sb});
  ASSERT_TRUE(r) << r.error().key;
  // These hosts are not saved ones: their sign-in check cannot be made, and says nothing of them.
  const auto unverified = SignInCheck::unverified;
  EXPECT_EQ(*r, (std::vector<ReplacedOn>{{a->id, InstallOutcome::installed, RemoveOutcome::removed, unverified},
                                         {b->id, InstallOutcome::installed, RemoveOutcome::removed, unverified}}));
  auto new_line = run(keys->authorized_key_line("laptop", new_id));
  ASSERT_TRUE(new_line);
  for (Host* h : {a.get(), b.get()}) {
    EXPECT_TRUE(h->signs_in(new_file));
    EXPECT_FALSE(h->signs_in(old_file));
    EXPECT_EQ(kts::read_file(h->file()), "# mine\n" + new_line->line + "\n");
  }
  EXPECT_FALSE(old_key_in_vault());
  auto deployed = on_vault([&](vault::storage::Storage& s) { return vault::inventory::deployments_for_key(s, new_id); });
  ASSERT_TRUE(deployed);
  EXPECT_EQ(deployed->size(), 2u);
  // Each step said as it started, each install once done: the installs on
  // both hosts, then the removals.
  using K = ReplaceStep::Kind;
  const auto installed = InstallOutcome::installed;
  EXPECT_EQ(steps, (std::vector<ReplaceStep>{{K::installing, a->id, 1, 2},
                                             {K::installed, a->id, 1, 2, installed, unverified},
                                             {K::installing, b->id, 2, 2},
                                             {K::installed, b->id, 2, 2, installed, unverified},
                                             {K::removing, a->id, 1, 2},
                                             {K::removing, b->id, 2, 2}}));

  // A run again after the end: the old key is gone, nothing is left to remove.
  auto again = replace({sa, sb});
  ASSERT_TRUE(again) << again.error().key;
  EXPECT_EQ((*again)[0].installed, InstallOutcome::already_present);
  EXPECT_EQ(sa->removals, 1);
}

TEST_F(ReplaceKey, AHostThatCannotTakeTheNewKeyKeepsTheOldOneEverywhere) {
  // The second host's authorized_keys cannot be replaced: a folder stands where the file goes.
  fs::remove(b->file());
  fs::create_directories(b->file());
  auto sa = std::make_shared<BrowserServer>(*a);
  auto sb = std::make_shared<BrowserServer>(*b);
  auto r = replace({sa, sb});
  ASSERT_FALSE(r);
  EXPECT_EQ(sa->removals + sb->removals, 0) << "nothing is removed before every host has the new key";
  using K = ReplaceStep::Kind;
  EXPECT_EQ(steps, (std::vector<ReplaceStep>{{K::installing, a->id, 1, 2},
                                             {K::installed, a->id, 1, 2, InstallOutcome::installed, SignInCheck::unverified},
                                             {K::installing, b->id, 2, 2}}))
      << "no removal was ever started";
  EXPECT_TRUE(a->signs_in(old_file));
  EXPECT_TRUE(a->signs_in(new_file));
  EXPECT_NE(kts::read_file(a->file()).find(old_line), std::string::npos);
  EXPECT_TRUE(old_key_in_vault());
}

// A server that never answers holds up nothing past its limit.
class SilentServer final : public KeyServer {
public:
  RecordId host() const override { return id; }
  asio::awaitable<Result<InstallOutcome>> install(keys::PublicKey, std::string) override {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await t.async_wait(asio::use_awaitable);
    co_return InstallOutcome::installed;
  }
  asio::awaitable<Result<RemoveOutcome>> remove(keys::PublicKey) override { co_return RemoveOutcome::absent; }
  RecordId id = RecordId::make();
};

TEST_F(ReplaceKey, AStepOverItsLimitIsATimeOut) {
  auto r = run(replace_key_on_hosts(shared_book(), old_id, new_id, "laptop", {std::make_shared<SilentServer>()}, 200ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::timeout);
  EXPECT_TRUE(old_key_in_vault());
}

}  // namespace
}  // namespace korvane::core::keyring::testing
