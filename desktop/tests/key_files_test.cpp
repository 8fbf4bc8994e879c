// The key-file chooser's list: private keys by their armour line, nothing else.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/workspace/host_editor/key_files.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::workspace::host_editor {
namespace {

namespace fs = std::filesystem;
namespace ts = korvane::testsupport;

TEST(KeyFiles, OnlyPrivateKeysByTheirFirstLine) {
  ts::TempDir dir{"kv-keys"};
  const auto d = dir.path();
  struct File {
    const char* name;
    std::string text;
    bool listed;
  };
  const File files[] = {
      {"id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Blbn...\n", true},
      {"id_ed25519.pub", "ssh-ed25519 AAAA... me@host\n", false},
      {"legacy_rsa", "-----BEGIN RSA PRIVATE KEY-----\nMIIE...\n", true},
      {"pkcs8.key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF...\n", true},
      {"known_hosts", "|1|abc ssh-ed25519 AAAA\n", false},
      {"config", "Host *\n  IdentityFile ~/.ssh/id_ed25519\n", false},
      {"cert.pem", "-----BEGIN CERTIFICATE-----\nMIIB...\n", false},
      // The armour must be the first line, not somewhere inside.
      {"notes.txt", "see below\n-----BEGIN OPENSSH PRIVATE KEY-----\n", false},
      {"empty", "", false},
  };
  for (const auto& f : files) ts::write_file_atomic(d / f.name, f.text, 0600);
  fs::create_directory(d / "-----BEGIN dir PRIVATE KEY-----");
  fs::create_symlink(d / "id_ed25519", d / "linked");
  std::vector<fs::path> expected;
  for (const auto& f : files)
    if (f.listed) expected.push_back(d / f.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(private_key_files(d), expected);
  EXPECT_TRUE(private_key_files(d / "missing").empty());
}

// Where the chooser opens for what the field holds, and what it lists to browse into.
TEST(KeyFiles, TheChooserOpensWhereTheTypedPathPoints) {
  ts::TempDir dir{"kv-keys"};
  const auto home = dir.path();
  fs::create_directories(home / "deploy keys" / "old");
  fs::create_directories(home / ".cache");
  ts::write_file_atomic(home / "deploy keys" / "id_far", "-----BEGIN OPENSSH PRIVATE KEY-----\n", 0600);
  ts::write_file_atomic(home / "notes", "x\n", 0600);
  const struct {
    std::string typed;
    fs::path opens;
  } without_ssh[] = {
      {"", home},
      {"relative/id_far", home},  // no base to read it from
      {(home / "deploy keys" / "id_far").string(), home / "deploy keys"},
      {(home / "deploy keys" / "not yet").string(), home / "deploy keys"},
      {(home / "deploy keys/").string(), home / "deploy keys"},
      {(home / "deploy keys" / "." / "old").string(), home / "deploy keys" / "old"},
      {"~/deploy keys/id_far", home / "deploy keys"},
      {(home / "gone" / "id_x").string(), home},
  };
  for (const auto& c : without_ssh) EXPECT_EQ(chooser_start(c.typed, home), c.opens) << c.typed;
  fs::create_directories(home / ".ssh");
  EXPECT_EQ(chooser_start("", home), home / ".ssh");
  EXPECT_EQ(chooser_start("~/deploy keys/id_far", home), home / "deploy keys");
  EXPECT_EQ(browsable_folders(home), (std::vector<std::string>{"deploy keys"}));
  EXPECT_TRUE(browsable_folders(home / "missing").empty());
}

}  // namespace
}  // namespace korvane::desktop::workspace::host_editor
