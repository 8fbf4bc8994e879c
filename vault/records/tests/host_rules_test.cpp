/*
 * Checks the limits that host validation enforces and the values a new host starts with. A table
 * of small changes is applied to fresh valid hosts, and each result is compared with the field
 * expected in the error. Two further tests cover a jump chain that names its own record and the
 * defaults of new_host. The limits stand here as literal numbers, so changing a rule means
 * changing the matching rows as well.
 */
#include <gtest/gtest.h>

#include <functional>

#include "vault/records/host_rules.h"

namespace korvane::vault {
namespace {

// The starting point for each row. It has to pass validation unchanged, which the "plain host" row
// confirms; otherwise a failure could not be put down to the row's change.
records::Host valid_host() {
  records::Host h = records::hosts::new_host("example.org", 1000);
  return h;
}

// Builds distinct, repeatable ids from a number. The number fills the last two bytes, high byte
// first: 1 gives 00000000-0000-7000-8000-000000000001 and 300 ends in 012c. Only 16 bits are kept,
// so 65536 would give the same id as 0.
RecordId id_n(int n) {
  RecordId::Bytes b{};
  // This byte and byte 8 carry the version 7 and variant bits that RecordId::parse demands, so the
  // ids have the shape of real ones.
  b[6] = 0x70;
  b[8] = 0x80;
  b[15] = static_cast<std::uint8_t>(n);
  b[14] = static_cast<std::uint8_t>(n >> 8);
  return RecordId::from_bytes(b);
}

// One row: a label for failure messages, an edit to a valid host, and the name of the field the
// error must carry.
struct Case {
  const char* what;
  std::function<void(records::Host&)> change;
  const char* field;  // nullptr: valid
};

// Most limits are pinned from both sides: notes of 16384 pass and 16385 fail, a timeout of 1 or
// 300 passes and 0 or 301 fails. In the 253 and 254 character rows no label exceeds 63, so only
// the total decides: 63 + 1 + 63 + 1 + 63 + 1 + 62 is 254. "bad name and bad port" breaks two
// rules and expects "name", which fixes the order of the checks, since only one field is reported.
TEST(HostRules, BoundaryTable) {
  // Some strings are built with care. "e\xcc\x81" is an e followed by a combining accent, which
  // NFC would join into one character. The no-break space row splits its literal because b is a
  // hex digit and would be read as part of the \xa0 escape. The NUL row passes the length 3, as
  // the text would otherwise end after "a". In the tag and key rows id_n gives each index its own
  // id, so the count is what breaks the rule and not a duplicate.
  const std::vector<Case> cases = {
      {"plain host", [](records::Host&) {}, nullptr},
      {"trailing dot", [](records::Host& h) { h.address = "example.org."; }, nullptr},
      {"two trailing dots", [](records::Host& h) { h.address = "example.org.."; }, "address"},
      {"label 63", [](records::Host& h) { h.address = std::string(63, 'a') + ".org"; }, nullptr},
      {"label 64", [](records::Host& h) { h.address = std::string(64, 'a') + ".org"; }, "address"},
      {"254 chars", [](records::Host& h) { h.address = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'); }, "address"},
      {"253 chars", [](records::Host& h) { h.address = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'); }, nullptr},
      {"hyphen inside", [](records::Host& h) { h.address = "my-host.example"; }, nullptr},
      {"leading hyphen", [](records::Host& h) { h.address = "-host.example"; }, "address"},
      {"empty label", [](records::Host& h) { h.address = "a..b"; }, "address"},
      {"underscore", [](records::Host& h) { h.address = "my_host"; }, "address"},
      {"ipv4", [](records::Host& h) { h.address = "192.168.1.10"; }, nullptr},
      {"ipv4 leading zeros (a host name)", [](records::Host& h) { h.address = "010.001.002.003"; }, nullptr},
      {"ipv6", [](records::Host& h) { h.address = "2001:db8::1"; }, nullptr},
      {"ipv6 dotted tail", [](records::Host& h) { h.address = "::ffff:192.0.2.1"; }, nullptr},
      {"ipv6 brackets", [](records::Host& h) { h.address = "[2001:db8::1]"; }, "address"},
      {"ipv6 zone", [](records::Host& h) { h.address = "fe80::1%eth0"; }, "address"},
      {"empty address", [](records::Host& h) { h.address = ""; }, "address"},
      {"name 128", [](records::Host& h) { h.name = std::string(128, 'n'); }, nullptr},
      {"name 129", [](records::Host& h) { h.name = std::string(129, 'n'); }, "name"},
      {"name trailing space", [](records::Host& h) { h.name = "web "; }, "name"},
      {"name not NFC", [](records::Host& h) { h.name = "e\xcc\x81"; }, "name"},
      {"bad name and bad port", [](records::Host& h) { h.name = ""; h.params.port = 0; }, "name"},
      {"33 tags", [](records::Host& h) { for (int i = 0; i < 33; ++i) h.tag_ids[id_n(i)] = true; }, "tag_ids"},
      {"32 tags", [](records::Host& h) { for (int i = 0; i < 32; ++i) h.tag_ids[id_n(i)] = true; }, nullptr},
      {"tag false", [](records::Host& h) { h.tag_ids[id_n(1)] = false; }, "tag_ids"},
      {"notes 16384", [](records::Host& h) { h.notes = std::string(16384, 'x'); }, nullptr},
      {"notes 16385", [](records::Host& h) { h.notes = std::string(16385, 'x'); }, "notes"},
      {"alias ok", [](records::Host& h) { h.ssh_config_alias = "web-1.prod_a"; }, nullptr},
      {"alias space", [](records::Host& h) { h.ssh_config_alias = "web 1"; }, "ssh_config_alias"},
      {"alias 65", [](records::Host& h) { h.ssh_config_alias = std::string(65, 'a'); }, "ssh_config_alias"},
      {"65 extra pairs", [](records::Host& h) { h.ssh_config_extra.assign(65, {"A", "b"}); }, "ssh_config_extra"},
      {"scrollback 0", [](records::Host& h) { h.scrollback_lines = 0; }, nullptr},
      {"scrollback 1000001", [](records::Host& h) { h.scrollback_lines = 1000001; }, "scrollback_lines"},
      {"sort key non-ASCII", [](records::Host& h) { h.sort_key = "\xc3\xa9"; }, "sort_key"},
      {"sort key empty", [](records::Host& h) { h.sort_key = ""; }, "sort_key"},
      {"user space", [](records::Host& h) { h.params.user = "a b"; }, "user"},
      {"user nbsp", [](records::Host& h) { h.params.user = "a\xc2\xa0" "b"; }, "user"},
      {"user at", [](records::Host& h) { h.params.user = "a@b"; }, "user"},
      {"user 64", [](records::Host& h) { h.params.user = std::string(64, 'u'); }, nullptr},
      {"user 65", [](records::Host& h) { h.params.user = std::string(65, 'u'); }, "user"},
      {"port 0", [](records::Host& h) { h.params.port = 0; }, "port"},
      {"port 65535", [](records::Host& h) { h.params.port = 65535; }, nullptr},
      {"auth twice", [](records::Host& h) { h.params.auth_order = std::vector{records::AuthMethod::password, records::AuthMethod::password}; }, "auth_order"},
      {"auth empty", [](records::Host& h) { h.params.auth_order = std::vector<records::AuthMethod>{}; }, "auth_order"},
      {"auth four", [](records::Host& h) { h.params.auth_order = std::vector{records::AuthMethod::password, records::AuthMethod::public_key, records::AuthMethod::keyboard_interactive, records::AuthMethod::password}; }, "auth_order"},
      {"17 keys", [](records::Host& h) { std::vector<RecordId> k; for (int i = 0; i < 17; ++i) k.push_back(id_n(i)); h.params.key_ids = k; }, "key_ids"},
      {"16 keys", [](records::Host& h) { std::vector<RecordId> k; for (int i = 0; i < 16; ++i) k.push_back(id_n(i)); h.params.key_ids = k; }, nullptr},
      {"no keys", [](records::Host& h) { h.params.key_ids = records::NoKeys{}; }, nullptr},
      {"chain to itself", [](records::Host& h) { h.params.jump = records::JumpChain{{h.id}}; }, "jump"},
      {"chain of 9", [](records::Host& h) { records::JumpChain c; for (int i = 0; i < 9; ++i) c.hosts.push_back(id_n(i)); h.params.jump = c; }, "jump"},
      {"chain of 8", [](records::Host& h) { records::JumpChain c; for (int i = 0; i < 8; ++i) c.hosts.push_back(id_n(i)); h.params.jump = c; }, nullptr},
      {"empty proxy command", [](records::Host& h) { h.params.jump = records::ProxyCommand{""}; }, "jump"},
      {"env digit first", [](records::Host& h) { h.params.env["1A"] = "x"; }, "env"},
      {"env hyphen", [](records::Host& h) { h.params.env["A-B"] = "x"; }, "env"},
      {"env _a1 without value", [](records::Host& h) { h.params.env["_a1"] = std::nullopt; }, nullptr},
      {"env NUL value", [](records::Host& h) { h.params.env["A"] = std::string("a\0b", 3); }, "env"},
      {"env value 4097", [](records::Host& h) { h.params.env["A"] = std::string(4097, 'v'); }, "env"},
      {"keepalive 0", [](records::Host& h) { h.params.keepalive_interval_s = 0; }, nullptr},
      {"keepalive 3600", [](records::Host& h) { h.params.keepalive_interval_s = 3600; }, nullptr},
      {"keepalive 3601", [](records::Host& h) { h.params.keepalive_interval_s = 3601; }, "keepalive_interval_s"},
      {"timeout 0", [](records::Host& h) { h.params.connect_timeout_s = 0; }, "connect_timeout_s"},
      {"timeout 1", [](records::Host& h) { h.params.connect_timeout_s = 1; }, nullptr},
      {"timeout 300", [](records::Host& h) { h.params.connect_timeout_s = 300; }, nullptr},
      {"timeout 301", [](records::Host& h) { h.params.connect_timeout_s = 301; }, "connect_timeout_s"},
      {"theme empty", [](records::Host& h) { h.params.theme_id = ""; }, "theme_id"},
      {"upload ~/", [](records::Host& h) { h.params.image_upload_dir = "~/img"; }, nullptr},
      {"upload ~user", [](records::Host& h) { h.params.image_upload_dir = "~bob/img"; }, "image_upload_dir"},
      {"tmux relative", [](records::Host& h) { h.params.tmux_path = "bin/tmux"; }, "tmux_path"},
      {"tmux 257", [](records::Host& h) { h.params.tmux_path = "/" + std::string(256, 't'); }, "tmux_path"},
      {"herdr relative", [](records::Host& h) { h.params.herdr_path = "herdr"; }, "herdr_path"},
      {"socket empty", [](records::Host& h) { h.params.tmux_socket = ""; }, "tmux_socket"},
  };
  for (const auto& c : cases) {
    // A fresh host for each row keeps one row's change from reaching the next.
    records::Host h = valid_host();
    c.change(h);
    auto r = records::hosts::validate_host(h);
    if (c.field) {
      // ASSERT ends the whole test here, because the next line needs an error to look at. After a
      // row that wrongly passes, the remaining rows do not run.
      ASSERT_FALSE(r) << c.what;
      // Compares the complete error, so a host refused over the wrong field fails the row too.
      EXPECT_EQ(r.error(), VaultError::invalid(c.field)) << c.what;
    } else {
      // The streamed text is evaluated only when the expectation fails, so r.error() is not
      // touched on a valid result.
      EXPECT_TRUE(r) << c.what << ": " << r.error().field;
    }
  }
}

// Both calls get the same parameters and the same id, so the flag alone decides. With false a
// chain that names the given id passes; with true it is refused, as in the "chain to itself" row
// for a complete host.
TEST(HostRules, ChainNamingItselfPassesInGroupParams) {
  RecordId own = id_n(7);
  records::ConnectionParams p;
  // The chain holds just this one id, so its length cannot be what gets it refused.
  p.jump = records::JumpChain{{own}};
  EXPECT_TRUE(records::hosts::validate_params(p, false, own));
  EXPECT_FALSE(records::hosts::validate_params(p, true, own));
}

// The given address doubles as the name, and the given time fills both timestamps.
TEST(HostRules, NewHostDefaults) {
  records::Host h = records::hosts::new_host("db1", 42);
  EXPECT_EQ(h.name, "db1");
  EXPECT_EQ(h.address, "db1");
  EXPECT_EQ(h.created_at, 42);
  EXPECT_EQ(h.updated_at, 42);
  // The id is generated, so the test can only ask that it is not nil.
  EXPECT_FALSE(h.id.is_nil());
  // Connection parameters start out equal to a default-constructed set, so new_host adds no
  // setting of its own there.
  EXPECT_EQ(h.params, records::ConnectionParams{});
  // These four fix the starting policy: keeping the password in memory and terminal notifications
  // are on, RSA with SHA-1 is off, and clipboard access asks. Changing one of these defaults has
  // to show up here.
  EXPECT_TRUE(h.keep_password_in_memory);
  EXPECT_TRUE(h.terminal_notifications);
  EXPECT_FALSE(h.allow_rsa_sha1);
  EXPECT_EQ(h.clipboard, records::HostClipboardPolicy::ask);
}

}  // namespace
}  // namespace korvane::vault
