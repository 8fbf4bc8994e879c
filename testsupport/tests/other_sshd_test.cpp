/*
 * Logs in to dropbear and tinysshd with the ssh client as the machine-wide test user, by key and,
 * for dropbear, also by password. A client key made for dropbear is a line in that user's shared
 * authorized_keys, so it has to go away with the server.
 */
#include "testsupport/dropbear.h"
#include "testsupport/ssh_client.h"
#include "testsupport/tinysshd.h"

using namespace korvane::testsupport;

TEST(Dropbear, TestUserByKeyAndPassword) {
  KORVANE_REQUIRE_PEER(Dropbear::available() && find_program("ssh") && find_program("sshpass"),
                       "dropbear, dropbearkey, ssh, sshpass (as root)");
  DropbearOptions o;
  o.password_logins = true;
  Dropbear db(o);
  RecordProperty("startup_ms", static_cast<int>(db.startup_time().count()));
  EXPECT_TRUE(db.host_public_line().starts_with("ssh-ed25519 ")) << db.host_public_line();
  auto key = db.make_client_key();
  // -v makes the client print the negotiated algorithms on stderr, which run merges into output;
  // hence the searches below instead of an exact comparison.
  auto r = run(db.ssh_command(key.private_key, {"echo", "hi"}, {"-v"}));
  EXPECT_EQ(r.status, 0) << r.output << db.log();
  EXPECT_NE(r.output.find("hi\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("kex: algorithm: curve25519-sha256"), std::string::npos) << r.output;
  auto p = run_stdout(ssh_password_command(db.port(), db.user().name, db.user().password, {"id", "-un"}));
  EXPECT_EQ(p.status, 0) << p.output << p.errors << db.log();
  EXPECT_EQ(p.output, "testuser\n") << p.errors;
}

TEST(Dropbear, KeyIsRevokedWhenTheServerGoes) {
  KORVANE_REQUIRE_PEER(Dropbear::available() && find_program("ssh"), "dropbear, dropbearkey, ssh (as root)");
  std::string line;
  {
    Dropbear db;
    line = db.make_client_key().public_line;
    // Checked while the server lives, so that the absence tested below is a removal and not a key
    // that was never added.
    EXPECT_NE(read_file(db.user().home / ".ssh/authorized_keys").find(line), std::string::npos);
  }
  EXPECT_EQ(read_file(ensure_test_user().home / ".ssh/authorized_keys").find(line), std::string::npos);
}

TEST(Tinysshd, TestUserByKey) {
  KORVANE_REQUIRE_PEER(Tinysshd::available() && find_program("ssh"), "tinysshd, tinysshd-makekey, socat, ssh (as root)");
  Tinysshd ts;
  RecordProperty("startup_ms", static_cast<int>(ts.startup_time().count()));
  auto key = ts.make_client_key();
  auto r = run(ts.ssh_command(key.private_key, {"echo", "hi"}, {"-v"}));
  EXPECT_EQ(r.status, 0) << r.output << ts.log();
  EXPECT_NE(r.output.find("hi\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cipher: chacha20-poly1305@openssh.com"), std::string::npos) << r.output;
}

TEST(Dropbear, FailedStartShowsTheLog) {
  KORVANE_REQUIRE_PEER(Dropbear::available(), "dropbear, dropbearkey (as root)");
  DropbearOptions o;
  o.extra_args = {"-Q"};
  try {
    Dropbear db(o);
    // Reached only if the constructor did not throw. The log text has to travel in the exception,
    // because no server object exists that could be asked for log().
    FAIL() << "dropbear started with a bad option";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid option -Q"), std::string::npos) << e.what();
  }
}
