// Installing a key into authorized_keys over SFTP on a real sshd whose
// internal-sftp starts in a folder of the test, which sshd also reads keys
// from: after an install the key really signs in.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>  // before asio

#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/keyring/key_install.h"
#include "core/keyring/tests/sftp_login.h"
#include "keys/public_key.h"
#include "sftp/browser/browser.h"
#include "sftp/browser/keys_file.h"
#include "ssh/proto/channel_stream.h"
#include "ssh/proto/tests/client_util.h"
#include "testsupport/sshd.h"
#include "testsupport/ssh_keys.h"
#include "testsupport/testsupport.h"

namespace korvane::core::keyring {
namespace {

namespace fs = std::filesystem;
namespace kts = korvane::testsupport;
namespace pt = ssh::proto::testing;
using namespace std::chrono_literals;

// A line that does not parse marks the test as failed but does not stop it: the caller goes on
// with an empty key.
keys::PublicKey key_of(const std::string& line) {
  auto k = keys::parse_public_key_line(line);
  EXPECT_TRUE(k) << line;
  return k ? k->key : keys::PublicKey{};
}

// A file that is missing or cannot be opened reads as an empty string, just like an empty one, so
// tests that must tell these apart also ask fs::exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Uses lstat, so a symbolic link gives its own mode and not that of the file behind it. The mask
// drops the file type and keeps the permission bits: 0100600 becomes 0600. A missing path gives 0,
// which no expected mode here equals.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(InstallLine, AppendsOnceAndRefusesLinesThatDoNotCarryTheKey) {
  const auto a = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
  const auto b = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBz3m8Zf8Wf6lJ3LeGvx1tMAS8m0V7UDAcJc0gNp7mFR";
  const auto key = key_of(a);
  const std::string line = std::string(a) + " korvane:laptop:1";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> want;  // none: left as it is
  };
  const Case cases[] = {
      {"empty file", "", line + "\n"},
      {"last line without a line feed", std::string(b), std::string(b) + "\n" + line + "\n"},
      {"other keys kept", std::string(b) + " x\n", std::string(b) + " x\n" + line + "\n"},
      {"same key, other comment", std::string(a) + " old\n", std::nullopt},
      {"same key behind options", "from=\"10.0.0.1\",no-pty " + std::string(a) + "\n", std::nullopt},
      {"only in a comment line", "# " + std::string(a) + "\n", "# " + std::string(a) + "\n" + line + "\n"},
  };
  for (const auto& c : cases) {
    // The result has two layers: the outer one is an error when the line is refused, the inner
    // optional is empty when the key is already there and nothing needs writing.
    auto r = with_line(c.text, key, line);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
  }
  // A line that would end up as two lines, or names another key, is refused whatever the file.
  for (const std::string& bad : {line + "\ncommand=\"x\" " + b, line + "\r", std::string(b) + " other", std::string()}) {
    // The file text is empty here, so the refusal can only come from the line itself.
    auto r = with_line("", key, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
  }
}

// One folder is both where SFTP starts and where sshd looks for authorized_keys, so whatever an
// install writes decides the next sign-in without any copying or restart.
struct InstallServer : ::testing::Test {
  kts::TempDir home{"korvane-install-home"};
  // Key files stay out of `home` because one test empties `home` before each of its cases and
  // still needs its key afterwards.
  kts::TempDir keys_dir{"korvane-install-keys"};
  std::unique_ptr<kts::Sshd> sshd;
  kts::KeyPair admin;

  void SetUp() override {
    // A skip in SetUp also skips the test body, so the bodies can use `sshd` without a null check.
    if (!kts::Sshd::available()) GTEST_SKIP() << "sshd is not available";
    kts::SshdOptions o;
    o.password_user = false;
    o.sftp_subsystem = "internal-sftp -d " + home.path().string();
    o.authorized_keys_files = {home.path().string() + "/.ssh/authorized_keys"};
    sshd = std::make_unique<kts::Sshd>(o);
    // The admin has to get in while `home` holds no authorized_keys at all, since the first
    // install starts from that state.
    admin = sshd->make_client_key("root");
  }

  fs::path target() const { return home.path() / ".ssh" / "authorized_keys"; }

  // Signs in as the admin, opens SFTP and runs `body` on the browser.
  void with_browser(const std::function<asio::awaitable<void>(sftp::browser::Browser&)>& body) {
    // Callers read what `body` wrote as soon as this returns, and the lambdas capture by
    // reference, so run_io has to finish the coroutine before it comes back.
    pt::run_io([&](asio::io_context&) -> asio::awaitable<void> {
      co_await testing::with_sftp(sshd->port(), admin.private_key, body);
    });
  }

  // The install of `key`'s line; `posix_rename` off stands for a server without the extension.
  Result<InstallOutcome> install(const kts::KeyPair& key, const std::string& comment = "korvane:test:1",
                                 bool posix_rename = true) {
    // Starts as an error, so a body that never ran cannot pass for an install.
    Result<InstallOutcome> out = fail_core(ErrorCode::internal);
    // Cuts the comment off at the last space and puts the given one in its place: "ssh-ed25519
    // AAAA... name" becomes "ssh-ed25519 AAAA... korvane:test:1". The public line must end in a
    // comment, or the cut would take the key data itself.
    const auto line = key.public_line.substr(0, key.public_line.rfind(' ')) + " " + comment;
    with_browser([&](sftp::browser::Browser& b) -> asio::awaitable<void> {
      // Can only switch the extension off: a server that does not offer it is never treated as if
      // it did.
      b.posix_rename = b.posix_rename && posix_rename;
      auto installing = install_line(b, key_of(key.public_line), line);
      out = co_await std::move(installing);
    });
    return out;
  }

  // Whether OpenSSH's client signs in with the key now.
  bool signs_in(const kts::KeyPair& key) {
    auto r = kts::run_stdout(sshd->ssh_command("root", key.private_key, {"echo", "in"}));
    // Both are needed: the exit status and exactly the echoed word show that the command ran in a
    // session the key opened.
    return r.status == 0 && r.output == "in\n";
  }
};

TEST_F(InstallServer, NoFolderYetGivesPrivateModesAndTheKeySignsIn) {
  auto key = kts::generate_key(keys_dir.path(), "k");
  // Without this the sign-in at the end would prove nothing, as the key might have been accepted
  // all along.
  ASSERT_FALSE(signs_in(key));
  auto r = install(key);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(*r, InstallOutcome::installed);
  EXPECT_EQ(mode_of(home.path() / ".ssh"), 0700u);
  EXPECT_EQ(mode_of(target()), 0600u);
  EXPECT_EQ(read(target()), key.public_line.substr(0, key.public_line.rfind(' ')) + " korvane:test:1\n");
  EXPECT_TRUE(signs_in(key));
  // No temporary sibling or backup is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home.path() / ".ssh")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"authorized_keys"});

  // Again, and from an RSA key's line too: one line each, whatever the comment.
  auto again = install(key, "korvane:other:2");
  ASSERT_TRUE(again);
  // The comment differs this time, so a match on the whole line would have added a second one; the
  // key alone decides.
  EXPECT_EQ(*again, InstallOutcome::already_present);
  auto rsa = kts::generate_key(keys_dir.path(), "r", "rsa", "", 2048);
  ASSERT_TRUE(install(rsa));
  const auto text = read(target());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  // The RSA line has to begin right behind the first line feed: if that is at offset 99, "ssh-rsa
  // " is found at 100. So it was appended, with no blank line between.
  EXPECT_EQ(text.find("ssh-rsa "), text.find('\n') + 1);
  EXPECT_TRUE(signs_in(rsa));
}

TEST_F(InstallServer, AnExistingFileKeepsItsLinesAndASymbolicLinkStays) {
  auto other = kts::generate_key(keys_dir.path(), "o");
  auto key = kts::generate_key(keys_dir.path(), "k", "ecdsa");
  fs::create_directory(home.path() / ".ssh");
  // 0750 differs from the 0700 a newly made folder gets, so a mode reset by the install would
  // show.
  fs::permissions(home.path() / ".ssh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // The real file lives elsewhere (dot files kept in one folder) and has no final line feed.
  const auto real = home.path() / "dotfiles-authorized_keys";
  // The public line is written without a line feed, so the one expected after it below has to come
  // from the install.
  std::ofstream(real) << "# mine\n" << other.public_line;
  fs::create_symlink(real, target());

  auto r = install(key);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(*r, InstallOutcome::installed);
  // Renaming a new file onto the link's name would have turned the link into a plain file and left
  // the real one unchanged.
  EXPECT_TRUE(fs::is_symlink(target()));
  EXPECT_EQ(read(real), "# mine\n" + other.public_line + "\n" +
                            key.public_line.substr(0, key.public_line.rfind(' ')) + " korvane:test:1\n");
  // The folder that was there keeps its mode; the backup went again.
  EXPECT_EQ(mode_of(home.path() / ".ssh"), 0750u);
  EXPECT_FALSE(fs::exists(home.path() / sftp::browser::keys_file::kBackup));
  EXPECT_TRUE(signs_in(key));
  EXPECT_TRUE(signs_in(other));
}

TEST_F(InstallServer, WhatCannotBeInstalledLeavesTheServerAsItWas) {
  auto key = kts::generate_key(keys_dir.path(), "k");
  struct Case {
    const char* name;
    // Runs only after `home` has been emptied, so each case builds its whole starting state
    // itself.
    std::function<void()> arrange;
    std::string key;  // the error's key text
  };
  const Case cases[] = {
      {".ssh is a file", [&] { std::ofstream(home.path() / ".ssh") << "x"; }, "sftp.invalid_path"},
      {"authorized_keys is a folder", [&] { fs::create_directories(target()); }, "sftp.io"},
      {"a file over 1 MiB",
       [&] {
         fs::create_directory(home.path() / ".ssh");
         // One byte over the limit, the smallest size that must be refused.
         std::ofstream(target()) << std::string(sftp::browser::keys_file::kMaxSize + 1, '#');
       },
       "keys.authorized_keys_too_large"},
      {"a backup left by an earlier failure",
       [&] {
         fs::create_directory(home.path() / ".ssh");
         // A linked file is written behind a backup, so the older backup is in the way; it may
         // hold the only good copy and must survive.
         fs::create_symlink(home.path() / "real", target());
         std::ofstream(home.path() / "real") << "# mine\n";
         std::ofstream(home.path() / sftp::browser::keys_file::kBackup) << "# older\n";
       },
       "keys.authorized_keys_backup_exists"},
  };
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator(home.path())) fs::remove_all(e.path());
    c.arrange();
    // Maps each path to its content. Folders and links count as empty text, because symlink_status
    // looks at the link itself; a leftover sibling would show up as an extra path.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
      before[e.path().string()] = fs::is_regular_file(e.symlink_status()) ? read(e.path()) : "";
    auto r = install(key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().key, c.key) << c.name;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
      after[e.path().string()] = fs::is_regular_file(e.symlink_status()) ? read(e.path()) : "";
    EXPECT_EQ(after, before) << c.name;
  }
  EXPECT_FALSE(signs_in(key));
}

TEST_F(InstallServer, WithoutAtomicRenameTheFileIsRewrittenBehindABackup) {
  auto other = kts::generate_key(keys_dir.path(), "o");
  auto key = kts::generate_key(keys_dir.path(), "k");
  fs::create_directory(home.path() / ".ssh");
  std::ofstream(target()) << other.public_line << "\n";
  auto r = install(key, "korvane:test:1", false);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(*r, InstallOutcome::installed);
  EXPECT_EQ(read(target()), other.public_line + "\n" + key.public_line.substr(0, key.public_line.rfind(' ')) +
                                " korvane:test:1\n");
  // The file was made with the process's default mode, so the rewrite must set the private one as
  // well as the text.
  EXPECT_EQ(mode_of(target()), 0600u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home.path() / ".ssh")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"authorized_keys"}) << "the backup and the sibling are gone";
  EXPECT_TRUE(signs_in(key));
  EXPECT_TRUE(signs_in(other));
}

TEST_F(InstallServer, AFileChangedSinceItWasReadIsLeftAlone) {
  namespace kf = sftp::browser::keys_file;
  fs::create_directory(home.path() / ".ssh");
  struct Case {
    const char* name;
    kf::Content snapshot;  // what the caller read
    std::optional<std::string> now;  // what is there when the write comes; none: no file
  };
  const Case cases[] = {
      {"edited meanwhile", std::string("a\n"), std::string("a\nb\n")},
      {"made meanwhile", std::nullopt, std::string("b\n")},
      {"removed meanwhile", std::string("a\n"), std::nullopt},
  };
  for (const auto& c : cases) {
    // The .ssh folder is shared by the cases and only the file is reset; removing a file that is
    // not there is no error.
    fs::remove(target());
    if (c.now) std::ofstream(target()) << *c.now;
    // The outer optional tells whether the body ran at all, the inner result whether the write
    // succeeded. The checks below take them in that order.
    std::optional<sftp::browser::BrowserResult<void>> r;
    with_browser([&](sftp::browser::Browser& b) -> asio::awaitable<void> {
      auto writing = kf::write_replace(b, c.snapshot, "new\n");
      r = co_await std::move(writing);
    });
    ASSERT_TRUE(r) << c.name;
    ASSERT_FALSE(*r) << c.name;
    EXPECT_EQ(r->error().kind, sftp::browser::BrowserError::Kind::changed) << c.name;
    // In the "removed meanwhile" case the write must not bring the file back.
    EXPECT_EQ(fs::exists(target()), c.now.has_value()) << c.name;
    if (c.now) EXPECT_EQ(read(target()), *c.now) << c.name;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path() / ".ssh")) ++entries;
    EXPECT_EQ(entries, c.now ? 1u : 0u) << c.name << ": the sibling is removed";
  }
}

TEST_F(InstallServer, RemovingTakesEveryLineOfTheKeyAndNothingElse) {
  auto key = kts::generate_key(keys_dir.path(), "k");
  auto other = kts::generate_key(keys_dir.path(), "o");
  // Key type and data without the comment, so the cases can put their own options and comments
  // around it.
  const std::string mine = key.public_line.substr(0, key.public_line.rfind(' '));
  fs::create_directory(home.path() / ".ssh");
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    RemoveOutcome want;
    std::optional<std::string> after;  // none: no file
  };
  // When the key was the only line, the file stays and is empty; it is not deleted. With the key
  // on lines one and three, only the second line is left. The last case must leave just the other
  // key's line, because the sign-in checks after the loop run against that file.
  const Case cases[] = {
      {"no file", std::nullopt, RemoveOutcome::absent, std::nullopt},
      {"only the key", mine + " korvane:test:1\n", RemoveOutcome::removed, ""},
      {"twice, once behind options", mine + " a\n" + other.public_line + "\nno-pty " + mine + " b\n",
       RemoveOutcome::removed, other.public_line + "\n"},
      {"another key only", other.public_line + "\n", RemoveOutcome::absent, other.public_line + "\n"},
  };
  for (const auto& c : cases) {
    fs::remove(target());
    if (c.text) {
      std::ofstream(target()) << *c.text;
      // Starts wider than 0600, so the mode check after a removal shows that the removal narrowed
      // it.
      fs::permissions(target(), fs::perms(0644));
    }
    std::optional<Result<RemoveOutcome>> r;
    with_browser([&](sftp::browser::Browser& b) -> asio::awaitable<void> {
      auto removing = remove_key_lines(b, key_of(key.public_line));
      r = co_await std::move(removing);
    });
    ASSERT_TRUE(r) << c.name;
    ASSERT_TRUE(*r) << c.name << ": " << (*r).error().key;
    EXPECT_EQ(**r, c.want) << c.name;
    ASSERT_EQ(fs::exists(target()), c.after.has_value()) << c.name;
    if (!c.after) continue;
    EXPECT_EQ(read(target()), *c.after) << c.name;
    if (c.want == RemoveOutcome::removed) EXPECT_EQ(mode_of(target()), 0600u) << c.name;
  }
  EXPECT_FALSE(signs_in(key));
  EXPECT_TRUE(signs_in(other));

  // Over the size limit: left as it is.
  std::ofstream(target()) << mine << " x\n" << std::string(sftp::browser::keys_file::kMaxSize, '#') << "\n";
  // The key is on the very first line, so it would be found if the file were read in part; the
  // refusal has to come from the size, which the filler line alone brings to the limit.
  const auto before = read(target());
  std::optional<Result<RemoveOutcome>> big;
  with_browser([&](sftp::browser::Browser& b) -> asio::awaitable<void> {
    auto removing = remove_key_lines(b, key_of(key.public_line));
    big = co_await std::move(removing);
  });
  ASSERT_TRUE(big);
  EXPECT_FALSE(*big);
  EXPECT_EQ(read(target()), before);
}

}  // namespace
}  // namespace korvane::core::keyring
