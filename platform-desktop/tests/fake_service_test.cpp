// Cases a real keyring cannot be made to show, against a small Secret Service
// of our own on a private bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform-desktop/keyring/keyring.h"
#include "testsupport/dbus_session.h"

namespace korvane::keyring {
namespace {

using namespace testsupport;

constexpr const char* kPython = "/usr/bin/python3";

// The Python import is only tried once the bus check has passed. A missing module makes the
// interpreter exit nonzero, so the tests report an absent peer instead of failing while the
// service starts.
bool fake_available() {
  return DbusSession::available(false) &&
         run({kPython, "-c", "import dbus, gi, cryptography"}).status == 0;
}

// One private bus with the scripted service running on it, and the process environment pointed at
// that bus while the object lives. Tests call Keyring as usual, then read the script's log to see
// which methods were reached and which were not.
class FakeService {
public:
  explicit FakeService(std::vector<std::string> flags) : bus_(DbusSessionOptions{.keyring = false}) {
    // The script takes the log path as its first argument and the behaviour flags after it.
    std::vector<std::string> argv{kPython, std::string(KORVANE_SOURCE_DIR) + "/platform-desktop/tests/data/fake_secret_service.py",
                                  log_path().string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    Process::Options o;
    o.env = bus_.env();
    o.stdout_path = bus_.dir() / "fake.out";
    proc_ = Process(argv, o);
    // The script counts as started once "ready" shows up in its log. calls() gives an empty string
    // while the file does not exist yet, so polling may begin at once.
    if (!wait_started(proc_, [&] { return calls().find("ready") != std::string::npos; }, std::chrono::seconds(10)))
      throw std::runtime_error("fake secret service did not start: " + log_tail(bus_.dir() / "fake.out"));
    env_ = std::make_unique<ScopedEnv>(bus_.env());
  }
  std::filesystem::path log_path() const { return bus_.dir() / "calls.log"; }
  std::string calls() const { return std::filesystem::exists(log_path()) ? read_file(log_path()) : ""; }
  // A plain substring search over the whole log: a name matches with any arguments after it, and a
  // longer needle can pin the arguments too.
  bool called(const std::string& name) const { return calls().find(name) != std::string::npos; }

private:
  // Members go in reverse order: the environment is restored first, then the process goes, and the
  // bus they both depend on goes last.
  DbusSession bus_;
  Process proc_;
  std::unique_ptr<ScopedEnv> env_;
};

SecretBytes value() {
  const std::string v = "secret";
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
}

TEST(FakeSecretService, StoresAndReadsThroughOurSession) {
  KORVANE_REQUIRE_PEER(fake_available(), "dbus-daemon, /usr/bin/python3 with dbus, gi and cryptography");
  FakeService s({});
  ASSERT_TRUE(Keyring::store_now("k", value(), false).has_value()) << s.calls();
  auto got = Keyring::get_now("k");
  ASSERT_TRUE(got.has_value() && got->has_value()) << s.calls();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>((*got)->data()), (*got)->size()), "secret");
  EXPECT_FALSE(s.called("Unlock")) << "an unlocked collection is not unlocked again";
  EXPECT_FALSE(s.called("Prompt"));
  EXPECT_TRUE(s.called("ReadAlias default"));
}

TEST(FakeSecretService, MissingAliasAndRefusedAlgorithmFail) {
  KORVANE_REQUIRE_PEER(fake_available(), "dbus-daemon, /usr/bin/python3 with dbus, gi and cryptography");
  {
    FakeService s({"--alias-none"});
    auto got = Keyring::get_now("k");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), KeyringError::Failed);
    // The missing alias has to stop the operation early, before a search and without making a
    // collection to fill the gap.
    EXPECT_FALSE(s.called("CreateCollection")) << "no collection is ever created";
    EXPECT_FALSE(s.called("SearchItems"));
  }
  {
    FakeService s({"--refuse-algorithm"});
    auto got = Keyring::store_now("k", value(), false);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), KeyringError::Failed);
    EXPECT_TRUE(s.called("OpenSession dh-ietf1024-sha256-aes128-cbc-pkcs7"));
    EXPECT_FALSE(s.called("OpenSession plain")) << "no plain session is tried";
    EXPECT_FALSE(s.called("CreateItem"));
  }
}

TEST(FakeSecretService, LockedCollectionUnlocksThroughThePrompt) {
  KORVANE_REQUIRE_PEER(fake_available(), "dbus-daemon, /usr/bin/python3 with dbus, gi and cryptography");
  {
    FakeService s({"--locked", "accept"});
    ASSERT_TRUE(Keyring::store_now("k", value(), false).has_value()) << s.calls();
    EXPECT_TRUE(s.called("Unlock"));
    // The log writes the argument after the name and a space, so a newline right behind that space
    // means the window argument was empty.
    EXPECT_TRUE(s.called("Prompt \n")) << "the prompt names no parent window: " << s.calls();
  }
  {
    FakeService s({"--locked", "dismiss"});
    auto got = Keyring::get_now("k");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), KeyringError::Failed);
    EXPECT_FALSE(s.called("SearchItems")) << "a dismissed unlock ends the operation";
  }
  {
    FakeService s({"--locked", "noprompt"});
    ASSERT_TRUE(Keyring::store_now("k", value(), false).has_value()) << s.calls();
    EXPECT_TRUE(s.called("Unlock"));
    EXPECT_FALSE(s.called("Prompt")) << "an unlock without a prompt path needs no prompt";
  }
}

}  // namespace
}  // namespace korvane::keyring
