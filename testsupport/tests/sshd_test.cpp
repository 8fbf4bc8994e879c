#include "testsupport/sshd.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "testsupport/ssh_client.h"

using namespace korvane::testsupport;

namespace {
bool openssh_present() { return Sshd::available() && find_program("ssh") && find_program("sshpass"); }
}  // namespace

TEST(Sshd, RootByKeyAndTestUserByPassword) {
  KORVANE_REQUIRE_PEER(openssh_present(), "OpenSSH sshd, ssh, ssh-keygen, sshpass (as root)");
  Sshd sshd;
  RecordProperty("startup_ms", static_cast<int>(sshd.startup_time().count()));
  struct stat st{};
  ASSERT_EQ(stat("/run/sshd", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // Root logs in by key; only the status is looked at, since root's shell start-up
  // files belong to the machine.
  auto key = sshd.make_client_key("root");
  auto r = run(sshd.ssh_command("root", key.private_key, {"exit", "7"}));
  EXPECT_EQ(r.status, 7) << r.output << sshd.log();

  auto p = run_stdout(sshd.sshpass_command({"id", "-un"}));
  EXPECT_EQ(p.status, 0) << p.output << p.errors << sshd.log();
  EXPECT_EQ(p.output, "testuser\n") << p.errors;
  EXPECT_NE(sshd.log().find("Accepted password for testuser"), std::string::npos) << sshd.log();

  // The test user can also log in by key: its AuthorizedKeysFile must be readable to it.
  auto ukey = sshd.make_client_key("testuser");
  auto u = run_stdout(sshd.ssh_command("testuser", ukey.private_key, {"echo", "ok"}));
  EXPECT_EQ(u.status, 0) << u.output << u.errors << sshd.log();
  EXPECT_EQ(u.output, "ok\n") << u.errors;
}

TEST(Sshd, CertificatesAndExtraConfig) {
  KORVANE_REQUIRE_PEER(openssh_present(), "OpenSSH sshd, ssh, ssh-keygen, sshpass (as root)");
  SshdOptions o;
  o.host_certificate = true;
  o.extra_config = {"KexAlgorithms curve25519-sha256", "Ciphers aes256-gcm@openssh.com", "PasswordAuthentication no", "KbdInteractiveAuthentication no"};
  Sshd sshd(o);
  ASSERT_TRUE(sshd.host_certificate());

  // A user certificate from the server's CA logs in without any authorized key.
  TempDir c;
  auto k = generate_key(c.path(), "id", "ed25519");
  sign_user_certificate(sshd.ca().private_key, k.public_key, {"testuser"});
  write_file(c / "known_hosts", sshd.known_hosts_cert_authority());
  const std::vector<std::string> strict{"-o", "StrictHostKeyChecking=yes", "-o",
                                        "UserKnownHostsFile=" + (c / "known_hosts").string(), "-o",
                                        "HostKeyAlgorithms=ssh-ed25519-cert-v01@openssh.com"};
  auto r = run_stdout(ssh_key_command(sshd.port(), "testuser", k.private_key, {"echo", "cert"}, strict));
  EXPECT_EQ(r.status, 0) << r.output << r.errors << sshd.log();
  EXPECT_EQ(r.output, "cert\n") << r.errors;
  // The host check is real: a known_hosts that trusts another CA refuses the server.
  auto other = generate_key(c.path(), "other_ca", "ed25519");
  write_file(c / "known_hosts", "@cert-authority [127.0.0.1]:" + std::to_string(sshd.port()) + " " + other.public_line + "\n");
  auto refused = run(ssh_key_command(sshd.port(), "testuser", k.private_key, {"echo", "cert"}, strict));
  EXPECT_NE(refused.status, 0) << refused.output;

  // The extra lines win over the defaults: no cipher in common, no password logins.
  auto nc = run(ssh_key_command(sshd.port(), "testuser", k.private_key, {"true"}, {"-o", "Ciphers=aes128-ctr"}));
  EXPECT_NE(nc.status, 0);
  EXPECT_NE(sshd.log().find("no matching cipher found"), std::string::npos) << nc.output << sshd.log();
  auto pw = run(sshd.sshpass_command({"true"}));
  EXPECT_NE(pw.status, 0);
}

TEST(Sshd, BadConfigReportsTheLog) {
  KORVANE_REQUIRE_PEER(openssh_present(), "OpenSSH sshd, ssh, ssh-keygen, sshpass (as root)");
  SshdOptions o;
  o.password_user = false;
  o.extra_config = {"NoSuchKeyword yes"};
  try {
    Sshd sshd(o);
    FAIL() << "sshd started with a bad config";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchKeyword"), std::string::npos) << e.what();
  }
}

TEST(Sshd, LoginUserIsMadeOnceUnderParallelUse) {
  KORVANE_REQUIRE_PEER(can_make_test_user() && find_program("userdel"), "useradd, chpasswd, userdel (as root)");
  // A throw-away user, so the shared "testuser" is never removed under other tests.
  const std::string name = "kvt" + random_hex(4);
  TempDir d;
  std::vector<pid_t> kids;
  for (int i = 0; i < 4; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 1;
      try {
        write_file(d / ("out" + std::to_string(i)), "password=" + ensure_login_user(name).password);
        rc = 0;
      } catch (const std::exception& e) {
        write_file(d / ("out" + std::to_string(i)), e.what());
      }
      _exit(rc);
    }
    kids.push_back(pid);
  }
  for (int i = 0; i < 4; ++i) {
    int st = 0;
    waitpid(kids[i], &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file(d / ("out" + std::to_string(i)));
  }
  auto u = ensure_login_user(name);
  // The home holds no shell start-up files of the machine's skeleton.
  EXPECT_TRUE(std::filesystem::is_empty(u.home)) << u.home;
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto out = read_file(d / ("out" + std::to_string(i)));
    auto at = out.find("password=");
    ASSERT_NE(at, std::string::npos) << out;
    seen.insert(out.substr(at + 9, u.password.size()));
  }
  EXPECT_EQ(seen, std::set<std::string>{u.password});

  // Someone else changing the password is noticed and undone.
  ASSERT_EQ(run({"chpasswd"}, name + ":other-" + random_hex(4) + "\n").status, 0);
  auto changed = run({"getent", "shadow", name}).output;
  EXPECT_EQ(ensure_login_user(name).password, u.password);
  EXPECT_NE(run({"getent", "shadow", name}).output, changed);
  run({"userdel", "-r", name});
  std::filesystem::remove("/var/lib/korvane-test/" + name + ".password");
  std::filesystem::remove("/var/lib/korvane-test/" + name + ".password.hash");
  std::filesystem::remove("/tmp/korvane-" + name + ".lock");
}

// What a machine's shell start-up files print to stderr never reaches the output
// the tests compare: a login whose ~/.bashrc writes to stderr still gives
// exactly the command's stdout.
TEST(Sshd, StartupFilesPrintingToStderrDoNotReachTheComparedOutput) {
  KORVANE_REQUIRE_PEER(openssh_present() && find_program("userdel"), "OpenSSH sshd, ssh, useradd, userdel (as root)");
  const std::string name = "kvn" + random_hex(4);
  auto u = ensure_login_user(name);
  write_file(u.home / ".bashrc", "echo noise from the start-up file >&2\n");
  SshdOptions o;
  o.password_user = false;
  Sshd sshd(o);
  auto key = sshd.make_client_key(name);
  auto r = run_stdout(sshd.ssh_command(name, key.private_key, {"echo", "back"}));
  EXPECT_EQ(r.status, 0) << r.errors << sshd.log();
  EXPECT_EQ(r.output, "back\n");
  EXPECT_NE(r.errors.find("noise"), std::string::npos) << "the start-up file did not run: " << r.errors;
  run({"userdel", "-r", name});
  std::filesystem::remove("/var/lib/korvane-test/" + name + ".password");
  std::filesystem::remove("/var/lib/korvane-test/" + name + ".password.hash");
  std::filesystem::remove("/tmp/korvane-" + name + ".lock");
}

TEST(Sshd, DropConnectionsCutsALiveSession) {
  KORVANE_REQUIRE_PEER(openssh_present(), "OpenSSH sshd, ssh, ssh-keygen, sshpass (as root)");
  SshdOptions o;
  o.password_user = false;
  Sshd sshd(o);
  auto key = sshd.make_client_key();
  TempDir d;
  Process::Options po;
  po.stdout_path = d / "out";
  Process client(sshd.ssh_command("root", key.private_key, {"echo", "up;", "sleep", "60"}), po);
  ASSERT_TRUE(wait_until([&] { return read_file(d / "out").find("up") != std::string::npos; }, std::chrono::seconds(20)))
      << read_file(d / "out") << sshd.log();
  EXPECT_FALSE(sshd.connection_pids().empty());
  sshd.drop_connections();
  auto st = client.wait(std::chrono::seconds(20));
  ASSERT_TRUE(st.has_value());
  EXPECT_NE(*st, 0);
}

TEST(Sshd, StopEndsLiveSessionsToo) {
  KORVANE_REQUIRE_PEER(openssh_present(), "OpenSSH sshd, ssh, ssh-keygen, sshpass (as root)");
  SshdOptions o;
  o.password_user = false;
  Sshd sshd(o);
  auto key = sshd.make_client_key();
  TempDir d;
  Process::Options po;
  po.stdout_path = d / "out";
  Process client(sshd.ssh_command("root", key.private_key, {"echo", "up;", "sleep", "60"}), po);
  ASSERT_TRUE(wait_until([&] { return read_file(d / "out").find("up") != std::string::npos; }, std::chrono::seconds(20)));
  auto conns = sshd.connection_pids();
  ASSERT_FALSE(conns.empty());
  sshd.stop();
  EXPECT_TRUE(client.wait(std::chrono::seconds(20)).has_value());
  // Gone, or a zombie left for PID 1 (which does not reap here).
  auto gone = [](int p) {
    return kill(p, 0) != 0 || read_file("/proc/" + std::to_string(p) + "/stat").find(") Z") != std::string::npos;
  };
  for (int p : conns) EXPECT_TRUE(wait_until([&] { return gone(p); }, std::chrono::seconds(5))) << p;
}

TEST(Sshd, RestartComesBackOnTheSamePort) {
  KORVANE_REQUIRE_PEER(openssh_present(), "OpenSSH sshd, ssh, ssh-keygen, sshpass (as root)");
  // The tests' own user (made with the password user), not root: the comparison
  // below must not see a machine's shell start-up files.
  Sshd sshd;
  auto key = sshd.make_client_key("testuser");
  int port = sshd.port(), pid = sshd.pid();
  sshd.stop();
  EXPECT_FALSE(port_accepts(port));
  sshd.restart();
  EXPECT_EQ(sshd.port(), port);
  EXPECT_NE(sshd.pid(), pid);
  auto r = run_stdout(sshd.ssh_command("testuser", key.private_key, {"echo", "back"}));
  EXPECT_EQ(r.output, "back\n") << r.output << r.errors << sshd.log();
}
