// The ssh_config export written into a folder, read back by OpenSSH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/hostbook/config_export_task.h"
#include "core/hostbook/tests/book_fixture.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "vault/doc/records_access.h"
#include "vault/records/host_rules.h"
#include "vault/software_keys/software_keys.h"
#include "testsupport/testsupport.h"

namespace korvane::core::hostbook::config_export {
namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using testing::run;

// The host lists the key by id, so the two are stored together; the key's name "deploy" is what
// the exported file names are built from.
struct ConfigExportTask : testing::BookFixture {
  ts::TempDir out{"korvane-config-export"};
  vault::records::Host web;
  vault::records::SoftwareKey key;

  void SetUp() override {
    BookFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // setup would carry on without its vault.
    if (HasFatalFailure()) return;
    auto k = keys::generate_private_key(keys::KeyType::ed25519);
    ASSERT_TRUE(k);
    key = vault::software_keys::new_software_key("deploy", "ssh-ed25519", keys::encode_public_key(k->public_key), 1);
    web = vault::records::hosts::new_host("web.example", 1);
    web.name = "web";
    web.params.user = "ops";
    web.params.port = 2222;
    web.params.key_ids = std::vector{key.id};
    ASSERT_TRUE(put(web));
  }
  // Key and host go into one commit, and a failed key write returns before the host is put.
  // Calling it again with the same ids stores the changed host.
  bool put(const vault::records::Host& h) {
    auto r = on_vault([&](vault::storage::Storage& s) {
      return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
        TRY(vault::doc::put(vd, key.id, key));
        return vault::doc::put(vd, h.id, h);
      });
    });
    return r.has_value();
  }
  // The newline put in front lets a search for "\nport 2222\n" match a whole line even when it is
  // the first one printed.
  std::string ssh_g(const fs::path& config, const std::string& alias) {
    auto r = ts::run_stdout({"ssh", "-G", "-F", config.string(), alias});
    EXPECT_EQ(r.status, 0) << r.errors;
    return "\n" + r.output;
  }
};

TEST_F(ConfigExportTask, TheFolderHoldsAConfigOpenSshReadsAndTheKeysPublicFiles) {
  KORVANE_REQUIRE_PEER(ts::find_program("ssh").has_value(), "ssh");
  const auto folder = out.path() / "korvane-export";
  auto written = run(export_to(*book, folder));
  ASSERT_TRUE(written) << written.error().key;
  // The order counts in this comparison: the public key file comes first and ssh_config last.
  EXPECT_EQ(*written, (std::vector<fs::path>{folder / "keys/deploy.pub", folder / "ssh_config"}));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the owner alone may enter the
  // folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ts::read_file(folder / "keys/deploy.pub").rfind("ssh-ed25519 ", 0), 0u);
  auto g = ssh_g(folder / "ssh_config", "web");
  for (const char* line : {"\nhostname web.example\n", "\nuser ops\n", "\nport 2222\n"})
    EXPECT_NE(g.find(line), std::string::npos) << line << g;
  // The config names the key without ".pub", though only the public file is in the folder.
  EXPECT_NE(g.find("\nidentityfile keys/deploy\n"), std::string::npos) << g;

  // Exported again after a change: each file replaced whole, nothing left beside it.
  web.params.port = 2200;
  ASSERT_TRUE(put(web));
  ASSERT_TRUE(run(export_to(*book, folder)));
  EXPECT_NE(ssh_g(folder / "ssh_config", "web").find("\nport 2200\n"), std::string::npos);
  std::vector<std::string> names;
  // The walk also yields the "keys" directory itself, and in no fixed order, hence the sort before
  // comparing.
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keys", "keys/deploy.pub", "ssh_config"}));
}

TEST_F(ConfigExportTask, NamesLeavingTheFolderAreRefusedBeforeAnythingIsWritten) {
  // "keys/../../x" starts inside the folder, but its second ".." climbs out of it.
  for (const char* name : {"../outside", "/etc/passwd", "keys/../../x", ""}) {
    SCOPED_TRACE(name);
    Files f;
    // The good file stands first, so a writer that checked each name only on reaching it would
    // already have left ssh_config behind.
    f.files = {{"ssh_config", "Host a\n"}, {name, "x"}};
    auto r = write(f, out.path() / "export");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
    EXPECT_FALSE(fs::exists(out.path() / "export"));
  }
}

}  // namespace
}  // namespace korvane::core::hostbook::config_export
