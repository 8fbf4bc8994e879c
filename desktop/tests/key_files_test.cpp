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

}  // namespace
}  // namespace korvane::desktop::workspace::host_editor
