/*
 * Runs Keyring against a real gnome-keyring-daemon on a private bus and uses secret-tool as a
 * second, independent client of the same service. The fixture starts a bus per test and points the
 * process environment at it, so both sides meet on that bus. Each test stores through one side and
 * reads through the other or through itself, covering names, duplicates, value lengths and the key
 * agreed for each session. The last tests need no daemon: they cover a missing bus, the padding of
 * sealed values and the choice of bus address.
 */
#include "platform-desktop/keyring/keyring.h"

#include <gtest/gtest.h>

#include <array>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <string>

#include "common/async/runtime.h"
#include "platform-desktop/keyring/secret_service.h"
#include "testsupport/dbus_session.h"

namespace korvane::keyring {
namespace {

using testsupport::DbusSession;
using testsupport::ScopedEnv;
using testsupport::find_program;
using testsupport::run;

SecretBytes bytes_of(std::string_view s) {
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
std::string text_of(const SecretBytes& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

class KeyringTest : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(DbusSession::available() && find_program("secret-tool"),
                         "dbus-daemon, gnome-keyring-daemon, secret-tool");
    // The session comes first, since the environment to apply is taken from it.
    session_ = std::make_unique<DbusSession>();
    env_ = std::make_unique<ScopedEnv>(session_->env());
  }
  void TearDown() override {
    // The environment is put back before the bus goes, so it never names a bus that has ended.
    env_.reset();
    session_.reset();
  }
  std::string lookup_with_secret_tool(const std::string& name) {
    auto r = run({"secret-tool", "lookup", "application", "korvane", "key", name}, std::nullopt, session_->env());
    // A failed lookup gets a text of its own, so that a missing entry cannot pass for one with an
    // empty value.
    return r.status == 0 ? r.output : "<none>";
  }
  std::unique_ptr<DbusSession> session_;
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(KeyringTest, StoreGetDeleteRoundTripAndSecretToolSeesTheEntry) {
  const std::string name = vault_key_entry("01890a5d-ac96-774b-bcce-b302099a8057");
  EXPECT_EQ(name, "korvane/vault/01890a5d-ac96-774b-bcce-b302099a8057/s");

  auto none = Keyring::get_now(name);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value()) << "a name never stored has no value";

  std::array<std::uint8_t, 32> key{};
  // Gives 1, 8, 15 and so on up to 31 * 7 + 1 = 218, all different and none of them zero. That is
  // why the zero byte has to be planted by hand on the next line.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  key[5] = 0;  // a zero byte inside the value must survive
  ASSERT_TRUE(Keyring::store_now(name, SecretBytes(key), false).has_value());
  auto got = Keyring::get_now(name);
  ASSERT_TRUE(got.has_value() && got->has_value());
  ASSERT_EQ((*got)->size(), 32u);
  EXPECT_TRUE((*got)->equals(key));
  // Another client of the same service reads the very bytes: the entry is the
  // service's, not something only we can decode.
  EXPECT_EQ(lookup_with_secret_tool(name), std::string(reinterpret_cast<const char*>(key.data()), key.size()));
  // And what that client stores under our name is what we read.
  const std::string theirs = "stored by secret-tool";
  // secret-tool reads the secret from its standard input. As both attributes equal ours, the
  // service replaces our entry instead of adding a second one, which would make the read below
  // ambiguous.
  ASSERT_EQ(run({"secret-tool", "store", "--label=" + name, "application", "korvane", "key", name}, theirs,
                session_->env()).status, 0);
  auto replaced = Keyring::get_now(name);
  ASSERT_TRUE(replaced.has_value() && replaced->has_value()) << (replaced ? "no entry" : describe(replaced.error()));
  EXPECT_EQ(text_of(**replaced), theirs);

  // Stored as the other clients of the service expect: label and two attributes.
  ASSERT_TRUE(Keyring::store_now("text-entry", bytes_of("hello"), false).has_value());
  EXPECT_EQ(lookup_with_secret_tool("text-entry"), "hello");
  auto attrs = run({"secret-tool", "search", "--all", "application", "korvane", "key", "text-entry"}, std::nullopt,
                   session_->env());
  EXPECT_NE(attrs.output.find("label = text-entry"), std::string::npos) << attrs.output;
  EXPECT_NE(attrs.output.find("attribute.key = text-entry"), std::string::npos) << attrs.output;
  EXPECT_NE(attrs.output.find("attribute.application = korvane"), std::string::npos) << attrs.output;

  ASSERT_TRUE(Keyring::remove_now(name).has_value());
  auto after = Keyring::get_now(name);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
  // Removal is idempotent: the caller need not check first whether the entry exists.
  EXPECT_TRUE(Keyring::remove_now(name).has_value()) << "deleting a missing entry succeeds";
}

TEST_F(KeyringTest, StoreReplacesEmptyIsAValueAndProtectedIsRefused) {
  ASSERT_TRUE(Keyring::store_now("n", bytes_of("first"), false).has_value());
  ASSERT_TRUE(Keyring::store_now("n", bytes_of("second"), false).has_value());
  auto got = Keyring::get_now("n");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(text_of(**got), "second");
  auto listed = run({"secret-tool", "search", "--all", "application", "korvane", "key", "n"}, std::nullopt,
                    session_->env());
  std::size_t entries = 0;
  // The newline in the needle ends the name, so a longer key starting with "n" is not counted.
  for (std::size_t p = 0; (p = listed.output.find("attribute.key = n\n", p)) != std::string::npos; ++p) ++entries;
  EXPECT_EQ(entries, 1u) << listed.output;

  // The last argument asks for protected storage, which this backend does not offer. It must say
  // so instead of storing the value unprotected, and must do so before touching the entry.
  auto refused = Keyring::store_now("n", bytes_of("third"), true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), KeyringError::Unsupported);
  EXPECT_EQ(text_of(**Keyring::get_now("n")), "second") << "a refused store leaves the entry";

  ASSERT_TRUE(Keyring::store_now("empty", SecretBytes(), false).has_value());
  auto empty = Keyring::get_now("empty");
  ASSERT_TRUE(empty.has_value() && empty->has_value()) << "an empty secret is not the absence of one";
  EXPECT_TRUE((*empty)->empty());

  // Every length around the cipher block, since the value travels padded.
  for (std::size_t len : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 1000u}) {
    // With 16-byte blocks, 15 bytes gain one byte of padding, 16 gain a whole block and 17 are
    // filled up to 32. An error of one in either direction shows at these lengths.
    SecretBytes v(len);
    // Past i = 255 the subtraction wraps and the cast keeps the low byte, so the pattern starts
    // over at 255.
    for (std::size_t i = 0; i < len; ++i) v[i] = static_cast<std::uint8_t>(255 - i);
    // A clone is stored, because the original is still needed for the comparison.
    ASSERT_TRUE(Keyring::store_now("len", v.clone(), false).has_value()) << len;
    auto back = Keyring::get_now("len");
    ASSERT_TRUE(back.has_value() && back->has_value()) << len;
    EXPECT_TRUE((*back)->equals(v.span())) << len;
  }
}

// A lookup has to match both attributes exactly; the entry's label plays no part in it.
TEST_F(KeyringTest, NamesAreExactAndOtherApplicationsAreNotSeen) {
  ASSERT_TRUE(Keyring::store_now("Case", bytes_of("upper"), false).has_value());
  auto lower = Keyring::get_now("case");
  ASSERT_TRUE(lower.has_value());
  EXPECT_FALSE(lower->has_value()) << "names differing in case are different keys";

  // Same key, other application: never found.
  ASSERT_EQ(run({"secret-tool", "store", "--label=x", "application", "other", "key", "shared"}, std::string("theirs"),
                session_->env()).status, 0);
  auto other = Keyring::get_now("shared");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());

  // Another program's text/plain entry with our two attributes is read as bytes.
  ASSERT_EQ(run({"secret-tool", "store", "--label=y", "application", "korvane", "key", "plain"}, std::string("abc"),
                session_->env()).status, 0);
  auto plain = Keyring::get_now("plain");
  ASSERT_TRUE(plain.has_value() && plain->has_value());
  EXPECT_EQ(text_of(**plain), "abc");
}

TEST_F(KeyringTest, TwoEntriesOfOneNameAreNeverChosenBetween) {
  for (const char* extra : {"1", "2"}) {
    // The additional attribute makes the service keep both entries; with equal attributes the
    // second store would replace the first. Our lookup names only application and key, so it
    // matches the two of them.
    ASSERT_EQ(run({"secret-tool", "store", "--label=dup", "application", "korvane", "key", "dup", "extra", extra},
                  std::string("v") + extra, session_->env()).status, 0);
  }
  auto got = Keyring::get_now("dup");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeyringError::Ambiguous);
  // Storing is refused as well: replacing one of the two would be a choice between them, and
  // adding a third would make matters worse.
  auto stored = Keyring::store_now("dup", bytes_of("mine"), false);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), KeyringError::Ambiguous);
  auto removed = Keyring::remove_now("dup");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), KeyringError::Ambiguous);
  for (const char* extra : {"1", "2"}) {
    auto r = run({"secret-tool", "lookup", "application", "korvane", "key", "dup", "extra", extra}, std::nullopt,
                 session_->env());
    EXPECT_EQ(r.output, std::string("v") + extra) << "both entries stay as they were";
  }
}

TEST_F(KeyringTest, ManySessionsAgreeOnTheTransferKey) {
  // The shared value must travel padded to the prime's length; unpadded, about
  // one session in 256 derives a different key and the read fails.
  ASSERT_TRUE(Keyring::store_now("rounds", bytes_of("steady"), false).has_value());
  // gnome-keyring-daemon now and then aborts when sessions come this fast: its
  // client table has not taken in the caller yet ("assertion 'client' failed",
  // then a GLib error in its log). That is the daemon's fault, not the transfer
  // key's: the round runs again on a fresh daemon, a few times at most.
  int restarts = 0;
  // Every round opens a new session with a new key exchange. At one bad session in 256, 600 rounds
  // would miss the mistake only about one time in ten.
  for (int i = 0; i < 600; ++i) {
    auto got = Keyring::get_now("rounds");
    // Only a failure with this very assertion in the daemon's log earns a retry, and at most three
    // do. Any other error falls through to the assertion below and ends the test.
    if (!got.has_value() && restarts < 3 &&
        testsupport::read_file(session_->keyring_log_path()).find("assertion 'client' failed") != std::string::npos) {
      ++restarts;
      // The old environment must be restored before the session it came from is replaced. The new
      // daemon starts with an empty keyring, so the entry is stored again, and --i cancels the
      // loop's ++i to repeat the same round.
      env_.reset();
      session_ = std::make_unique<DbusSession>();
      env_ = std::make_unique<ScopedEnv>(session_->env());
      ASSERT_TRUE(Keyring::store_now("rounds", bytes_of("steady"), false).has_value());
      --i;
      continue;
    }
    ASSERT_TRUE(got.has_value() && got->has_value())
        << "round " << i << ": " << (got.has_value() ? "no entry" : describe(got.error())) << "\nkeyring log:\n"
        << testsupport::read_file(session_->keyring_log_path());
    ASSERT_EQ(text_of(**got), "steady") << "round " << i;
  }
}

TEST_F(KeyringTest, AsyncOperationsRunOffTheWorkers) {
  auto rt = async::core_runtime();
  ASSERT_TRUE(rt.has_value());
  Keyring keyring;
  // Carries the outcome from the runtime's thread to the test. The coroutine holds references to
  // locals here, so the test has to block on the future until the coroutine has finished with
  // them.
  std::promise<std::string> done;
  asio::co_spawn(
      (*rt)->executor(),
      [&]() -> asio::awaitable<void> {
        auto s = co_await keyring.store("async", bytes_of("value"), false);
        if (!s) {
          done.set_value("store failed");
          co_return;
        }
        auto g = co_await keyring.get("async");
        auto d = co_await keyring.remove("async");
        auto g2 = co_await keyring.get("async");
        // The stored text is reported only if every step worked and the last read found the entry
        // gone; one failure anywhere gives "failed".
        done.set_value(g && *g && d && g2 && !*g2 ? text_of(**g) : "failed");
      },
      asio::detached);
  EXPECT_EQ(done.get_future().get(), "value");
}

TEST(KeyringNoService, EverythingFailsWithoutABus) {
  testsupport::TempDir dir("korvane-nobus");
  // The address is well formed, but the folder is fresh and nothing listens at that path, so
  // connecting is the step that fails.
  ScopedEnv env({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir.path() / "absent").string()});
  auto got = Keyring::get_now("x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeyringError::Failed);
  // The failure says where and why.
  EXPECT_TRUE(got.error().detail.starts_with("connect: ")) << describe(got.error());
  EXPECT_EQ(Keyring::store_now("x", bytes_of("v"), false).error(), KeyringError::Failed);
  EXPECT_EQ(Keyring::remove_now("x").error(), KeyringError::Failed);
}

TEST(KeyringValueSealing, PaddingIsCheckedOnOpen) {
  SecretBytes key(16);
  std::vector<std::uint8_t> iv(16, 0x42);
  // The input is exactly one cipher block, the case in which padding has to add a second one: 16 +
  // 16 = 32. Without it, opening could not tell padding from data.
  auto sealed = seal_value(key, iv, bytes_of("0123456789abcdef").span());
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->size(), 32u) << "a full block of padding follows a whole block";
  auto opened = open_value(key, iv, *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(text_of(*opened), "0123456789abcdef");
  auto damaged = *sealed;
  // In CBC mode, changing one bit of the last ciphertext block garbles that whole block on
  // opening. Here it holds nothing but padding, so the padding check is what rejects it.
  damaged.back() ^= 1;
  EXPECT_FALSE(open_value(key, iv, damaged).has_value());
  // Ciphertext must be whole blocks, and the IV one block long: 15 and 8 bytes are both turned
  // down with an error.
  EXPECT_FALSE(open_value(key, iv, std::vector<std::uint8_t>(15)).has_value());
  EXPECT_FALSE(open_value(key, std::vector<std::uint8_t>(8), *sealed).has_value());
}

TEST(KeyringBusAddress, FollowsTheStandardRules) {
  {
    // Both variables are set, and the explicit address wins over the runtime directory.
    ScopedEnv env({"DBUS_SESSION_BUS_ADDRESS=unix:path=/x/y", "XDG_RUNTIME_DIR=/r"});
    EXPECT_EQ(session_bus_address(), "unix:path=/x/y");
  }
  {
    // An empty address counts as unset, so the usual socket "bus" in the runtime directory is
    // used.
    ScopedEnv env({"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=/r"});
    EXPECT_EQ(session_bus_address(), "unix:path=/r/bus");
  }
}

}  // namespace
}  // namespace korvane::keyring
