// The exported ssh_config works as written: OpenSSH signs in with the
// exported key file, through the exported jump host, with no question.
#include "vault/ops/config_input.h"

#include <fstream>

#include "testsupport/sshd.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/secrets/tests/host_vault.h"

namespace korvane::vault {
namespace {
using namespace test_access;
namespace ce = ops::config_export;

struct ExportedConfig : HostVault {};

TEST_F(ExportedConfig, OpenSshSignsInThroughTheJumpHostWithTheExportedKey) {
  KORVANE_REQUIRE_PEER(kts::Sshd::available() && keygen() && kts::find_program("ssh"), "sshd, ssh and ssh-keygen as root");
  kts::TempDir tmp;
  const auto k = make_key(tmp, "deploy");
  kts::Sshd jump_server, target_server;
  const auto line = kts::read_file(k.pub.string());
  jump_server.authorize("root", line);
  target_server.authorize("root", line);

  auto key = software_record(k, "deploy");
  put_record(*s, key);
  records::Host jump = host("127.0.0.1");
  jump.name = "gate";
  jump.params.user = "root";
  jump.params.port = std::uint16_t(jump_server.port());
  jump.params.key_ids = std::vector<RecordId>{key.id};
  records::Host target = host("127.0.0.1");
  target.name = "app";
  target.created_at += 1;
  target.params.user = "root";
  target.params.port = std::uint16_t(target_server.port());
  target.params.key_ids = std::vector<RecordId>{key.id};
  target.params.jump = records::JumpChain{{jump.id}};
  store(jump);
  store(target);

  auto in = ce::config_input(s->vdoc());
  ASSERT_TRUE(in) << in.error().display();
  auto text = ce::write_config(*in);
  ASSERT_TRUE(text) << text.error().field;
  // The export folder as the user gets it: the config and the key beside it.
  const auto dir = tmp / "export";
  std::filesystem::create_directories(dir / "keys");
  std::ofstream(dir / "config") << *text;
  std::filesystem::copy_file(k.priv, dir / in->identities.at(key.id).path);
  std::filesystem::permissions(dir / in->identities.at(key.id).path, std::filesystem::perms::owner_read |
                                                                        std::filesystem::perms::owner_write);
  // The servers' keys known, no question allowed: the jump's own ssh reads
  // the same file through -F, where command-line options do not reach.
  std::ofstream(dir / "known_hosts") << jump_server.known_hosts() << target_server.known_hosts();
  std::ofstream(dir / "run.conf") << "Include " << (dir / "config").string() << "\nHost *\n  BatchMode yes\n"
                                  << "  StrictHostKeyChecking yes\n  UserKnownHostsFile " << (dir / "known_hosts").string()
                                  << "\n";
  const auto jump_log = jump_server.log().size();
  auto r = kts::run({"sh", "-c", "cd '" + dir.string() + "' && ssh -F run.conf app echo through-the-gate"});
  EXPECT_EQ(r.status, 0) << r.output << "\n" << *text;
  EXPECT_NE(r.output.find("through-the-gate"), std::string::npos) << r.output;
  EXPECT_NE(jump_server.log_once(jump_log, "Accepted publickey").find("Accepted publickey"), std::string::npos)
      << "the jump host was not used:\n" << jump_server.log();
}

}  // namespace
}  // namespace korvane::vault
