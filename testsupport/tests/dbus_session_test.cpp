/*
 * Runs private session and system buses against real command-line clients. The clients find their
 * bus through the environment that env() hands to run, so two sessions can be used side by side in
 * one test process.
 */
#include "testsupport/dbus_session.h"

#include <cstdlib>

using namespace korvane::testsupport;

TEST(DbusSession, KeyringStoresAndLooksUpSecrets) {
  KORVANE_REQUIRE_PEER(DbusSession::available() && find_program("secret-tool"),
                       "dbus-daemon, dbus-send, gnome-keyring-daemon, secret-tool");
  DbusSession s;
  RecordProperty("startup_ms", static_cast<int>(s.startup_time().count()));
  EXPECT_TRUE(s.address().starts_with("unix:path=" + (s.dir() / "bus").string())) << s.address();
  auto st = run({"secret-tool", "store", "--label=korvane test", "service", "korvane-test", "account", "a1"},
                std::string("s3cr3t"), s.env());
  EXPECT_EQ(st.status, 0) << st.output << read_file(s.keyring_log_path());
  auto lk = run({"secret-tool", "lookup", "service", "korvane-test", "account", "a1"}, std::nullopt, s.env());
  EXPECT_EQ(lk.status, 0) << lk.output;
  // run merges stderr into output, so this equality also demands that the lookup printed no
  // warning and no newline after the secret.
  EXPECT_EQ(lk.output, "s3cr3t");
  EXPECT_TRUE(std::filesystem::exists(s.data_dir() / "keyrings" / "login.keyring"));

  // In-process clients see the private bus through ScopedEnv.
  {
    ScopedEnv e(s.env());
    EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), s.address());
  }
  // ScopedEnv has put the outer value back by now. The variable may be unset, and a std::string
  // must not be built from null, hence the fallback.
  EXPECT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")) : "",
            s.address());
}

TEST(DbusSession, TwoSessionsDoNotShareSecrets) {
  KORVANE_REQUIRE_PEER(DbusSession::available() && find_program("secret-tool"),
                       "dbus-daemon, dbus-send, gnome-keyring-daemon, secret-tool");
  DbusSession a, b;
  EXPECT_NE(a.address(), b.address());
  EXPECT_EQ(run({"secret-tool", "store", "--label=x", "k", "only-a"}, std::string("v"), a.env()).status, 0);
  EXPECT_EQ(run({"secret-tool", "lookup", "k", "only-a"}, std::nullopt, a.env()).output, "v");
  // The lookup in a just above shows that the secret was stored, so a failing lookup in b means
  // separation and not a lost store.
  EXPECT_NE(run({"secret-tool", "lookup", "k", "only-a"}, std::nullopt, b.env()).status, 0);
}

TEST(DbusSystemBus, ServesNamesWithTheOpenPolicy) {
  KORVANE_REQUIRE_PEER(DbusSession::available(false), "dbus-daemon, dbus-send");
  DbusSystemBus bus;
  RecordProperty("startup_ms", static_cast<int>(bus.startup_time().count()));
  EXPECT_TRUE(bus.address().starts_with("unix:path=")) << bus.address();
  auto r = run({"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.ListNames"},
               std::nullopt, bus.env());
  EXPECT_EQ(r.status, 0) << r.output << read_file(bus.log_path());
  EXPECT_NE(r.output.find("org.freedesktop.DBus"), std::string::npos) << r.output;
}
