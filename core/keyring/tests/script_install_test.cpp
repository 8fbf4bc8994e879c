// Installing and removing keys through the shell scripts, on an sshd with
// no SFTP subsystem at all and on dropbear: OpenSSH's client then tells
// whether the key signs in.
#include <sys/stat.h>

#include <cstddef>  // before asio

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/keyring/script_install.h"
#include "core/session/connection_transport.h"
#include "core/session/tests/sshd_dialer.h"
#include "keys/authorized_file.h"
#include "ssh/proto/tests/client_util.h"
#include "testsupport/dropbear.h"
#include "testsupport/sshd.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"

namespace korvane::core::keyring {
namespace {

namespace fs = std::filesystem;
namespace kts = korvane::testsupport;
namespace pt = ssh::proto::testing;

// Turns a public key line into the parsed key the scripts' callers compare by. A line that does
// not parse is recorded as a failure and gives an empty key.
keys::PublicKey key_of(const std::string& line) {
  auto k = keys::parse_public_key_line(line);
  EXPECT_TRUE(k) << line;
  return k ? k->key : keys::PublicKey{};
}
// Cuts at the last space, leaving type and base64. This needs a comment of exactly one word:
// without one the base64 would be lost, and with two the first would stay.
std::string bare(const kts::KeyPair& k) { return k.public_line.substr(0, k.public_line.rfind(' ')); }

// Uses lstat, so a link reports its own mode and not its target's. A missing path gives 0, which
// matches neither mode the tests expect.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The coroutine owns its arguments: the runner that starts it may be gone by its end.
asio::awaitable<Result<std::string>> exec_on(std::shared_ptr<ssh::proto::Client> client, std::string command,
                                             std::string input) {
  // Only a command that could not be run becomes an error, as connection_lost. Otherwise the
  // output text is handed on, and the caller reads the script's outcome from it.
  auto r = co_await pt::exec(*client, std::move(command), std::move(input));
  if (!r) co_return fail_core(ErrorCode::connection_lost);
  co_return std::move(r->out);
}

// Signs in with `login`, hands the body a runner of commands on that connection.
template <class T>
T over_exec(int port, const pt::Login& login, const std::function<asio::awaitable<T>(ScriptRunner)>& body) {
  // Stays empty when the sign-in fails, which is how the code after run_io tells that case from a
  // body that ran and returned an error.
  std::optional<T> out;
  pt::run_io([&](asio::io_context&) -> asio::awaitable<void> {
    auto c = co_await pt::connect_client(port, login);
    if (!c) co_return;
    std::shared_ptr<ssh::proto::Client> client = *c;
    // The runner holds its own share of the client, so copies of it that the body passes on keep
    // the connection object alive.
    ScriptRunner run = [client](std::string command, std::string input) {
      return exec_on(client, std::move(command), std::move(input));
    };
    // The body must finish before the disconnect, since its commands need the open connection.
    out.emplace(co_await body(run));
    co_await client->disconnect();
  });
  EXPECT_TRUE(out) << "no sign-in";
  // T has to be a Result type, because a failed sign-in is returned as an error of it.
  return out ? std::move(*out) : T(fail_core(ErrorCode::internal));
}

// An sshd of the test's own with two separate key files. The server checks root's logins against
// its own folder, while the scripts edit .ssh/authorized_keys under home. The admin key opens the
// connections on which the scripts run, so nothing a script does to its file can lock the test
// out.
struct NoSftpServer : ::testing::Test {
  std::unique_ptr<kts::Sshd> sshd;
  kts::TempDir keys_dir{"korvane-script-keys"};
  kts::KeyPair admin;
  fs::path home;

  void SetUp() override {
    // Skipping inside SetUp also keeps the test body from running, so it never meets a null sshd.
    if (!kts::Sshd::available()) GTEST_SKIP() << "sshd is not available";
    kts::SshdOptions o;
    o.password_user = false;
    o.sftp_subsystem = "";
    sshd = std::make_unique<kts::Sshd>(o);
    // Root's logins start in this home (the scripts' "cd").
    home = sshd->dir() / "home";
    admin = sshd->make_client_key("root");
  }
  fs::path target() const { return home / ".ssh/authorized_keys"; }
  pt::Login login() const {
    pt::Login l;
    l.key = admin.private_key;
    return l;
  }
  Result<InstallOutcome> install(const kts::KeyPair& key, const std::string& comment = "korvane:test:1") {
    // Each call signs in anew. The parsed key and the full line go in separately: the first is
    // what to look for, the second what to write.
    return over_exec<Result<InstallOutcome>>(sshd->port(), login(), [&](ScriptRunner run) {
      return install_by_script(std::move(run), key_of(key.public_line), bare(key) + " " + comment);
    });
  }
  Result<RemoveOutcome> remove(const kts::KeyPair& key) {
    return over_exec<Result<RemoveOutcome>>(sshd->port(), login(), [&](ScriptRunner run) {
      return remove_by_script(std::move(run), key_of(key.public_line));
    });
  }
  // sshd reads root's keys from its own folder: it gets what the scripts wrote there.
  bool signs_in(const kts::KeyPair& key) {
    // Copies the scripts' file to where sshd looks, behind the admin's line, which must stay for
    // later connections. A file not yet created counts as empty.
    kts::write_file(sshd->dir() / "authorized_keys/root",
                    admin.public_line + "\n" + (fs::exists(target()) ? kts::read_file(target()) : std::string()));
    auto r = kts::run_stdout(sshd->ssh_command("root", key.private_key, {"echo", "in"}));
    // Asks for the exact output as well as status 0, so the command must really have run on the
    // server.
    return r.status == 0 && r.output == "in\n";
  }
};

TEST_F(NoSftpServer, TheScriptsInstallAndRemoveWithoutSftp) {
  auto key = kts::generate_key(keys_dir.path(), "k");
  auto other = kts::generate_key(keys_dir.path(), "o", "ecdsa");
  // The folder must be missing at the start, for the mode checks below are about what the install
  // creates: 0700 for the folder and 0600 for the file.
  ASSERT_FALSE(fs::exists(home / ".ssh"));
  auto r = install(key);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(*r, InstallOutcome::installed);
  EXPECT_EQ(kts::read_file(target()), bare(key) + " korvane:test:1\n");
  EXPECT_EQ(mode_of(home / ".ssh"), 0700u);
  EXPECT_EQ(mode_of(target()), 0600u);
  EXPECT_TRUE(signs_in(key));
  // The same key under another comment counts as present: the key is matched, not the whole line.
  auto again = install(key, "korvane:other:2");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, InstallOutcome::already_present);
  ASSERT_TRUE(install(other));
  // A line a shell would act on travels as data: quotes, $() and ; stay in the file as they are.
  auto kept = install(kts::generate_key(keys_dir.path(), "q"), "a$(id)`id`';b");
  ASSERT_TRUE(kept) << kept.error().key;
  EXPECT_NE(kts::read_file(target()).find("a$(id)`id`';b\n"), std::string::npos);

  // Lists the folder after several installs, so anything a write left beside the file would show
  // up as a second name.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home / ".ssh")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"authorized_keys"}) << "no temporary file or backup is left";

  auto removed = remove(key);
  ASSERT_TRUE(removed) << removed.error().key;
  EXPECT_EQ(*removed, RemoveOutcome::removed);
  // Searches without the comment, so the key would be found under any comment.
  EXPECT_EQ(kts::read_file(target()).find(bare(key)), std::string::npos);
  EXPECT_FALSE(signs_in(key));
  // The removal must take one line only: the other key still signs in.
  EXPECT_TRUE(signs_in(other));
  auto gone = remove(key);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, RemoveOutcome::absent);
}

TEST_F(NoSftpServer, ALinkIsWrittenThroughAndAChangedFileIsLeftAlone) {
  auto key = kts::generate_key(keys_dir.path(), "k");
  auto other = kts::generate_key(keys_dir.path(), "o");
  fs::create_directories(home / ".ssh");
  const auto real = home / "dotfiles-authorized_keys";
  kts::write_file(real, other.public_line + "\n");
  fs::create_symlink(real, target());
  auto r = install(key);
  ASSERT_TRUE(r) << r.error().key;
  // The link has to survive. Replacing the path by a new file would leave the linked file without
  // the key and cut the two apart.
  EXPECT_TRUE(fs::is_symlink(target()));
  EXPECT_EQ(kts::read_file(real), other.public_line + "\n" + bare(key) + " korvane:test:1\n");
  EXPECT_FALSE(fs::exists(home / ".ssh/authorized_keys.korvane.bak"));

  // The file changed between the read and the write: the write script refuses.
  namespace af = keys::authorized_file;
  const std::string was = kts::read_file(real);
  kts::write_file(real, was + "# edited meanwhile\n");
  // The write script gets two stamps, one of the contents it expects to replace and one of the
  // contents it is to receive. Here the first was taken before the edit and no longer matches, so
  // the outcome is changed and the edit stays.
  auto refused = over_exec<Result<std::string>>(sshd->port(), login(), [&](ScriptRunner run) {
    return run(af::write_script(af::stamp_of(was), af::stamp_of("new\n")), "new\n");
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(af::parse_write_output(*refused), af::WriteOutcome::changed);
  EXPECT_EQ(kts::read_file(real), was + "# edited meanwhile\n");
  // Input that did not arrive whole is not written either.
  const std::string now = kts::read_file(real);
  // Now the first stamp fits and the second does not: it was taken of the 12 bytes of "new
  // content\n", but only the 7 of "new con" arrive. That gives failed, a different outcome from
  // changed, and the file is untouched.
  auto cut = over_exec<Result<std::string>>(sshd->port(), login(), [&](ScriptRunner run) {
    return run(af::write_script(af::stamp_of(now), af::stamp_of("new content\n")), "new con");
  });
  ASSERT_TRUE(cut);
  EXPECT_EQ(af::parse_write_output(*cut), af::WriteOutcome::failed);
  EXPECT_EQ(kts::read_file(real), now);
}

// What a session's install sees: its SSH connection refuses the sftp
// subsystem (the one failure that turns to the scripts), and the scripts run
// on that connection's own exec channels.
TEST_F(NoSftpServer, OnASessionsConnectionTheRefusedSubsystemTurnsToTheScripts) {
  auto key = kts::generate_key(keys_dir.path(), "k");
  std::optional<Result<InstallOutcome>> installed;
  std::optional<Result<RemoveOutcome>> removed;
  std::optional<ErrorCode> refusal;
  pt::run_io([&](asio::io_context&) -> asio::awaitable<void> {
    std::vector<session::DialHop> hops;
    hops.push_back(session::testing::signed_in_hop(sshd->port(), admin.private_key, sshd->known_hosts()));
    auto c = co_await session::connect_hops(std::move(hops), Cancel{});
    // Leaves refusal empty, which the first assertion after the run reports.
    if (!c) co_return;
    auto transport = session::connection_transport(*c);
    // Expected to fail. It comes before the scripts to show that the connection remains usable
    // after the server has refused the subsystem.
    auto sftp = co_await transport->open_sftp(Cancel{});
    if (!sftp) refusal = CodedError::from_ssh(sftp.error()).code;
    auto installing = install_by_script(connection_script_runner(*c), key_of(key.public_line),
                                        bare(key) + " korvane:session:1");
    // Awaited to its end before the removal starts, since the removal needs the installed line.
    installed = co_await std::move(installing);
    auto removing = remove_by_script(connection_script_runner(*c), key_of(key.public_line));
    removed = co_await std::move(removing);
    co_await (*c)->close();
  });
  ASSERT_TRUE(refusal) << "no sign-in, or the server offered SFTP";
  EXPECT_EQ(*refusal, ErrorCode::unsupported);
  // The outer optional tells whether the coroutine got this far, the inner Result whether the
  // install worked. Both are needed before the double dereference below.
  ASSERT_TRUE(installed && *installed) << (installed ? installed->error().key : "");
  EXPECT_EQ(**installed, InstallOutcome::installed);
  ASSERT_TRUE(removed && *removed);
  EXPECT_EQ(**removed, RemoveOutcome::removed);
  // The key's line was the only one, so no content is left.
  EXPECT_EQ(kts::read_file(target()), "");
}

TEST(DropbearScripts, InstallAndRemoveOnDropbear) {
  KORVANE_REQUIRE_PEER(kts::Dropbear::available(), "dropbear");
  kts::Dropbear db;
  kts::TempDir keys_dir{"korvane-script-keys"};
  auto admin = db.make_client_key();
  auto key = kts::generate_key(keys_dir.path(), "k");
  pt::Login login;
  login.user = db.user().name;
  login.key = admin.private_key;
  // Signs in with the key under test, not with the admin's, which carries the script connections.
  const auto signs_in = [&] {
    auto r = kts::run_stdout(db.ssh_command(key.private_key, {"echo", "in"}));
    return r.status == 0 && r.output == "in\n";
  };
  // The key must be refused at first, or the sign-in after the install would prove nothing.
  ASSERT_FALSE(signs_in());
  {
    // The test user's file is shared with other test processes: edit it under their lock.
    kts::FileLock lock("/tmp/korvane-" + db.user().name + ".lock");
    auto r = over_exec<Result<InstallOutcome>>(db.port(), login, [&](ScriptRunner run) {
      return install_by_script(std::move(run), key_of(key.public_line), bare(key) + " korvane:dropbear:1");
    });
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(*r, InstallOutcome::installed);
  }
  EXPECT_TRUE(signs_in());
  {
    // The lock is taken for each edit and released at the end of its block, so the sign-in checks
    // run without holding up other processes.
    kts::FileLock lock("/tmp/korvane-" + db.user().name + ".lock");
    auto r = over_exec<Result<RemoveOutcome>>(db.port(), login, [&](ScriptRunner run) {
      return remove_by_script(std::move(run), key_of(key.public_line));
    });
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(*r, RemoveOutcome::removed);
  }
  EXPECT_FALSE(signs_in());
}

}  // namespace
}  // namespace korvane::core::keyring
