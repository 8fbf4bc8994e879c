// This computer's keys as the running program gets them: the core's boot
// context opened and locked as the window does, the services made the way the
// boot makes them, and what a dial or another program of the user then sees.
#include <cstddef>  // before asio

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/boot/host_book_open.h"
#include "core/connect/tests/refusing_ui.h"
#include "core/hostbook/tests/memory_keyring.h"
#include "core/keyring/key_services.h"
#include "core/keyring/tests/keyring_fixture.h"
#include "keys/public_key.h"
#include "platform-desktop/tests/fido_stub_layout.h"
#include "platform-desktop/tpm/signer.h"
#include "testsupport/swtpm.h"

namespace korvane::core::keyring::testing {
namespace {

namespace fs = std::filesystem;
using vault::records::ConfirmPolicy;

// The window's dialogs: every TPM PIN question answered with `pin`, every
// agent signature approved.
class AnsweringUi : public connect::testing::RefusingUi {
public:
  void enter_pin(prompt::PinPrompt, prompt::Reply<prompt::PinReply> r) override {
    ++pins;
    prompt::PinReply reply;
    reply.pin.emplace("1357");
    r.send(std::move(reply));
  }
  void confirm(prompt::ConfirmPrompt, prompt::Reply<std::uint8_t> r) override {
    ++approvals;
    r.send(std::uint8_t(1));
  }
  std::atomic<int> pins{0}, approvals{0};
};

struct ProgramKeys : ::testing::Test {
  kts::TempDir home{"korvane-program-keys"};
  std::shared_ptr<boot::CoreContext> core = std::make_shared<boot::CoreContext>();
  std::shared_ptr<AnsweringUi> ui = std::make_shared<AnsweringUi>();

  void SetUp() override {
    core->boot = std::make_unique<boot::BootContext>();
    core->boot->data_dir = home / "data";
    core->boot->keyring = std::make_shared<hostbook::testing::MemoryKeyring>();
  }
  std::shared_ptr<KeyServices> services(KeyServicesSetup setup) {
    setup.data_dir = home / "data";
    setup.prompts = ui;
    return KeyServices::start(core, **async::core_runtime(), std::move(setup));
  }
  std::shared_ptr<hostbook::HostBook> open() {
    auto opened = run(boot::open_task(core, std::nullopt));
    EXPECT_TRUE(opened) << opened.error().key;
    if (!opened) return nullptr;
    // Secrets are refused while a new recovery key waits for its check.
    auto confirmed = run((*opened)->with_vault([](vault::storage::Storage& st) -> vault::VaultResult<void> {
      vault::test_access::inside(st).device_keys.recovery.reset();
      return {};
    }));
    EXPECT_TRUE(confirmed);
    return *opened;
  }
  void lock() {
    ASSERT_TRUE(run(boot::lock_task(core)));
    ASSERT_EQ(boot::vault_status(*core->boot).state, boot::VaultState::locked);
  }
};

// A PIN kept "until the vault locks" signs the program's dials without being
// asked again, and is asked again once the vault has locked.
TEST_F(ProgramKeys, TheVaultsLockForgetsTheTpmPins) {
  KORVANE_REQUIRE_PEER(kts::Swtpm::available(), "swtpm");
  kts::Swtpm tpm;
  auto keys = services({tpm.tcti()});
  auto book = open();
  ASSERT_TRUE(book);
  std::optional<SecretString> pin;
  pin.emplace("1357");
  auto id = run(create_tpm_key(*book, {tpm.tcti(), home / "data"}, "kept", ConfirmPolicy::device_unlock(),
                               std::move(pin), 1));
  ASSERT_TRUE(id) << id.error().key;
  // The key's file, named by its TPM reference.
  std::vector<RecordId> refs;
  for (const auto& e : fs::directory_iterator(tpm::key_folder(home / "data")))
    if (auto r = RecordId::parse(e.path().stem().string())) refs.push_back(*r);
  ASSERT_EQ(refs.size(), 1u);
  const RecordId ref = refs[0];
  auto file = tpm::read_key(home / "data", ref);
  ASSERT_TRUE(file);
  auto point = tpm::public_point(*file);
  ASSERT_TRUE(point);
  auto pub = keys::p256_public_key(*point);
  ASSERT_TRUE(pub);

  auto dial = keys->connect_context(book);
  ASSERT_TRUE(dial.hardware);
  const auto sign = [&] { return bool(dial.hardware->sign_hardware({"tpm2", ref}, *pub, as_bytes(std::string_view("x")),
                                                                   {ConfirmPolicy::device_unlock(), {}, {}, false})); };
  ASSERT_TRUE(sign());
  ASSERT_TRUE(sign());
  EXPECT_EQ(ui->pins, 1);
  book.reset();
  lock();
  ASSERT_TRUE(sign());
  EXPECT_EQ(ui->pins, 2);
  ASSERT_TRUE(sign());
  EXPECT_EQ(ui->pins, 2);

  // Without TPM access a dial offers no hardware keys.
  EXPECT_FALSE(services({})->connect_context(nullptr).hardware);
}

// The dial's security keys are libfido2's devices once it has loaded; without
// the library there are none, as before.
TEST_F(ProgramKeys, DialsGetTheDevicesOfTheLoadedLibrary) {
  const fs::path lib = fido::testing::stub_library();
  KeyServicesSetup with;
  with.fido_library = lib.string();
  auto keys = services(with);
  keys->wait_for_devices();
  auto* devices = fido::testing::stub_value<fido::testing::StubDevice>(lib, "korvane_stub_devices");
  auto* count = fido::testing::stub_value<int>(lib, "korvane_stub_device_count");
  ASSERT_TRUE(devices && count);
  devices[0] = {"/dev/hidraw7", "Yubico", "YubiKey 5", 1, 0, 1, 0, 1, 0, 1, {-8}, 1};
  *count = 1;
  auto dial = keys->connect_context(nullptr);
  ASSERT_TRUE(dial.security_keys);
  auto listed = dial.security_keys->list_devices();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "/dev/hidraw7");
  *count = 0;

  KeyServicesSetup without;
  without.fido_library = (home / "nowhere" / "libfido2.so.1").string();
  auto none = services(without);
  none->wait_for_devices();
  EXPECT_FALSE(none->security_keys());
  EXPECT_FALSE(none->connect_context(nullptr).security_keys);
}

// The agent follows the stored switch: an unlock with it on serves the keys
// chosen for it to ssh-add, switching it off takes the socket away, and the
// program's end stops it.
TEST_F(ProgramKeys, TheAgentFollowsTheStoredSwitch) {
  auto ssh_add = kts::find_program("ssh-add");
  if (!ssh_add) GTEST_SKIP() << "ssh-add missing";
  const fs::path sock = home / "run" / "agent.sock";
  // An earlier run: a key made and chosen for the agent, the switch stored on.
  std::string chosen;
  {
    auto book = open();
    ASSERT_TRUE(book);
    KeyActions actions(*book);
    auto made = run(actions.create_key(NewKey{"agent key", ConfirmPolicy::device_unlock()}, 1));
    ASSERT_TRUE(made) << made.error().key;
    auto other = run(actions.create_key(NewKey{"not chosen", ConfirmPolicy::device_unlock()}, 2));
    ASSERT_TRUE(other);
    chosen = KeyringFixture::key_part(made->public_line);
    ASSERT_TRUE(run(actions.switch_agent_key(made->id, true)));
    ASSERT_TRUE(run(set_agent_enabled(*book, true)));
    book.reset();
    lock();
  }
  KeyServicesSetup setup;
  setup.agent.path = sock;
  auto keys = services(setup);
  EXPECT_FALSE(keys->agent_report());
  EXPECT_FALSE(fs::exists(sock));

  const auto wait_for = [&](auto done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  const auto bound = [&] {
    auto r = keys->agent_report();
    return r && r->kind == EndpointReport::Kind::bound;
  };
  const auto listed = [&] {
    return kts::run_stdout({ssh_add->string(), "-L"}, std::nullopt, {"SSH_AUTH_SOCK=" + sock.string()});
  };
  auto book = open();
  ASSERT_TRUE(book);
  ASSERT_TRUE(wait_for(bound));
  EXPECT_EQ(keys->agent_report()->text, sock.string());
  auto out = listed();
  ASSERT_EQ(out.status, 0) << out.errors;
  EXPECT_EQ(KeyringFixture::key_part(out.output), chosen) << out.output;
  EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '\n'), 1) << out.output;

  ASSERT_TRUE(run(keys->set_agent(book, false)));
  EXPECT_FALSE(keys->agent_report());
  ASSERT_TRUE(wait_for([&] { return !fs::exists(sock); }));
  EXPECT_NE(listed().status, 0);
  auto stored = run(book->load_local_settings());
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->agent_enabled);

  ASSERT_TRUE(run(keys->set_agent(book, true)));
  ASSERT_TRUE(wait_for(bound));
  ASSERT_TRUE(wait_for([&] { return listed().status == 0; }));
  keys->stop();
  EXPECT_FALSE(keys->agent_report());
  ASSERT_TRUE(wait_for([&] { return !fs::exists(sock); }));
  // The quit leaves the switch as it was.
  stored = run(book->load_local_settings());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->agent_enabled);
}

// A socket that cannot be bound is reported in the bind error's words.
TEST_F(ProgramKeys, TheAgentsBindFailureIsKeptForTheWindow) {
  const fs::path blocked = home / "file";
  kts::write_file(blocked, "x");
  KeyServicesSetup setup;
  setup.agent.path = blocked / "agent.sock";
  auto keys = services(setup);
  auto book = open();
  ASSERT_TRUE(book);
  ASSERT_TRUE(run(keys->set_agent(book, true)));
  for (int i = 0; i < 6000 && !keys->agent_report(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto r = keys->agent_report();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, EndpointReport::Kind::failed);
  EXPECT_FALSE(r->text.empty());
  keys->stop();
}

// Off and on again at once, before the first endpoint has let its socket go:
// the second one serves (it waits for the first to end), and set_agent
// returns only once it has reported. A switch off before that start never binds.
TEST_F(ProgramKeys, AQuickOffAndOnServesAgain) {
  auto ssh_add = kts::find_program("ssh-add");
  if (!ssh_add) GTEST_SKIP() << "ssh-add missing";
  const fs::path sock = home / "run" / "agent.sock";
  KeyServicesSetup setup;
  setup.agent.path = sock;
  auto keys = services(setup);
  auto book = open();
  ASSERT_TRUE(book);
  {
    KeyActions actions(*book);
    auto made = run(actions.create_key(NewKey{"agent key", ConfirmPolicy::device_unlock()}, 1));
    ASSERT_TRUE(made);
    ASSERT_TRUE(run(actions.switch_agent_key(made->id, true)));
  }
  const auto listed = [&] {
    return kts::run_stdout({ssh_add->string(), "-L"}, std::nullopt, {"SSH_AUTH_SOCK=" + sock.string()});
  };
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(run(keys->set_agent(book, true)));
    // Reported before set_agent returned: no waiting here.
    auto r = keys->agent_report();
    ASSERT_TRUE(r) << round;
    EXPECT_EQ(r->kind, EndpointReport::Kind::bound) << r->text;
    auto out = listed();
    ASSERT_EQ(out.status, 0) << round << ": " << out.errors;
    EXPECT_EQ(std::count(out.output.begin(), out.output.end(), '\n'), 1) << out.output;
    // Off, then at once on again: both calls on the runtime back to back.
    auto both = [&]() -> asio::awaitable<Result<void>> {
      auto off = keys->set_agent(book, false);
      CO_CHECK(co_await std::move(off));
      auto on = keys->set_agent(book, true);
      co_return co_await std::move(on);
    };
    ASSERT_TRUE(run(both()));
    r = keys->agent_report();
    ASSERT_TRUE(r) << round;
    EXPECT_EQ(r->kind, EndpointReport::Kind::bound);
    EXPECT_EQ(serving_agent_path(), sock);
    out = listed();
    ASSERT_EQ(out.status, 0) << round << ": " << out.errors;
    ASSERT_TRUE(run(keys->set_agent(book, false)));
  }
  keys->stop();
  for (int i = 0; i < 6000 && fs::exists(sock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(sock));
}

}  // namespace
}  // namespace korvane::core::keyring::testing
