// tools/sshprobe signs in with any private key the keys library reads,
// encrypted ones with a passphrase from the environment or a file.
#include <gtest/gtest.h>

#include "ssh/proto/tests/sshd_fixture.h"
#include "testsupport/testsupport.h"

namespace korvane::ssh::proto {
namespace {

TEST(SshprobeKeys, SignsInWithEncryptedRsaAndEcdsaKeys) {
  testing::Sshd sshd;
  // Must come before any use of port() or server(): both dereference the pointer that ok() tests.
  KORVANE_REQUIRE_PEER(sshd.ok(), "OpenSSH sshd");
  std::string probe = std::string(KORVANE_BINARY_DIR) + "/tools/sshprobe/sshprobe";
  ASSERT_TRUE(std::filesystem::exists(probe)) << probe;
  const std::string secret = "correct horse";
  testsupport::TempDir dir("korvane-sshprobe");
  auto pass_file = dir / "passphrase";
  // The newline is not part of the passphrase. The key is encrypted with secret alone, so the
  // probe has to drop the line ending to sign in.
  testsupport::write_file(pass_file, secret + "\n");
  auto wrong_file = dir / "wrong";
  testsupport::write_file(wrong_file, "incorrect\n");
  // Longer than the first read's buffer: the file comes in over more than one buffer.
  const std::string long_secret(6000, 'p');
  auto long_file = dir / "long";
  // Ends in CR LF where the other files end in LF, so this row also needs both characters
  // stripped: 6002 bytes in the file, 6000 in the passphrase.
  testsupport::write_file(long_file, long_secret + "\r\n");

  struct Case {
    const char* name;
    std::string type, passphrase;
    std::vector<std::string> extra_args, env;
    bool signs_in;
    // Defaults to nothing so that rows can leave it out; only the pipe row sets it, and reads it
    // back through /dev/stdin.
    std::optional<std::string> input = std::nullopt;
  } cases[] = {
      {"encrypted RSA, passphrase from the environment", "rsa", secret, {}, {"SSHPROBE_PASSPHRASE=" + secret}, true},
      {"encrypted RSA, passphrase from a file", "rsa", secret, {"--passphrase-file", pass_file.string()}, {}, true},
      {"plain ECDSA", "ecdsa", "", {}, {}, true},
      {"encrypted ECDSA, wrong passphrase", "ecdsa", secret, {"--passphrase-file", wrong_file.string()}, {}, false},
      {"encrypted ECDSA, no passphrase", "ecdsa", secret, {}, {}, false},
      {"encrypted ECDSA, a passphrase longer than a read", "ecdsa", long_secret, {"--passphrase-file", long_file.string()},
       {}, true},
      {"encrypted ECDSA, passphrase from a pipe", "ecdsa", secret, {"--passphrase-file", "/dev/stdin"}, {}, true,
       secret + "\n"},
  };
  for (const auto& c : cases) {
    auto key = sshd.server().make_client_key("root", c.type, c.passphrase);
    std::vector<std::string> argv{probe, "-n", "-i", key.private_key.string(), "--accept-any-host-key"};
    argv.insert(argv.end(), c.extra_args.begin(), c.extra_args.end());
    argv.insert(argv.end(), {"127.0.0.1", std::to_string(sshd.port()), "root", "echo signed-in"});
    auto r = testsupport::run(argv, c.input, c.env);
    if (c.signs_in) {
      EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
      // Exit status 0 alone would not show that the remote command ran, so its echoed line is
      // looked for as well.
      EXPECT_NE(r.output.find("signed-in\n"), std::string::npos) << c.name << "\n" << r.output;
    } else {
      EXPECT_EQ(r.status, 255) << c.name << "\n" << r.output;
      // The prefix ties the failure to the key itself; a refused connection or login would not
      // satisfy this check.
      EXPECT_NE(r.output.find("sshprobe: key:"), std::string::npos) << c.name << "\n" << r.output;
    }
    // Searches for both fixed secrets rather than c.passphrase, which is empty in the plain ECDSA
    // row: find("") matches at 0 and would fail there. It runs for failed sign-ins too, where an
    // error message might quote the passphrase.
    EXPECT_EQ(r.output.find(secret), std::string::npos) << c.name;
    EXPECT_EQ(r.output.find(long_secret), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace korvane::ssh::proto
