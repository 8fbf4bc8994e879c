// Writing a record and reading the tree back (also through the JSON text)
// gives the same record, for each record kind.
#include "vault/records/certificate.h"
#include "vault/records/host.h"
#include "vault/records/key_records.h"
#include "vault/records/known_record.h"
#include "vault/records/settings.h"
#include "vault/records/snippet.h"
#include "vault/records/tests/helpers.h"

namespace korvane::vault {
namespace {

using test_access::err;
using test_access::Id;
using test_access::kId1;
using test_access::kId2;
using test_access::kId3;

// T needs to_value(), a static deserialize() and operator==. The tree is read back directly first,
// then through text, so a failure shows which leg lost the value. ASSERT_ leaves only this helper
// when it fails, and the calling test goes on with its next record.
template <class T>
void expect_round_trip(const T& rec) {
  Value tree = rec.to_value();
  auto back = T::deserialize(tree);
  ASSERT_TRUE(back) << err(back) << "\n" << tree.dump();
  EXPECT_EQ(*back, rec) << tree.dump();
  auto text = records::json::dump(tree);
  ASSERT_TRUE(text);
  auto reparsed = records::json::parse(*text);
  ASSERT_TRUE(reparsed) << err(reparsed);
  // The reparsed tree can hold other number kinds than the built one: the parser gives
  // non-negative integers the unsigned kind, while code may have stored them as signed. The
  // readers have to accept both.
  auto again = T::deserialize(*reparsed);
  ASSERT_TRUE(again) << err(again);
  EXPECT_EQ(*again, rec);
  // Comparing the dumps as well as the records catches a second write that differs in the tree
  // although operator== finds the records equal.
  EXPECT_EQ(again->to_value().dump(), tree.dump());
}

// A block of connection settings with values at the edges of their ranges, used on its own and
// inside a Host. Zero and the empty string stand among them because they must come back as
// themselves.
records::ConnectionParams full_params() {
  records::ConnectionParams p;
  p.startup_snippet_id = records::StartupSnippet::snippet(Id(kId1));
  // The name holds a two-byte UTF-8 character. The hex escape ends at the `o`, which is no hex
  // digit; a letter from a to f there would be taken into the escape.
  p.user = "r\xc3\xb6ot";
  p.port = 65535;
  p.auth_order = std::vector{records::AuthMethod::password, records::AuthMethod::public_key, records::AuthMethod::keyboard_interactive};
  p.key_ids = records::KeySelection{std::vector{Id(kId2), Id(kId1)}};
  p.jump = records::JumpSpec{records::JumpChain{{Id(kId3)}}};
  p.forward_agent = false;
  // UNSET is an entry without a value. It must survive as an entry, since dropping it or turning
  // it into an empty string would change the list.
  p.env = {{"LANG", "C"}, {"UNSET", std::nullopt}};
  p.transport = records::ConnectProtocol::mosh_preferred;
  p.session_attach = records::SessionAttach::auto_attach;
  // Above 2147483647 but below 4294967295, so it survives only if no step narrows it to a signed
  // 32-bit number.
  p.keepalive_interval_s = 4000000000u;
  p.connect_timeout_s = 0;
  p.theme_id = "dark";
  p.tmux_path = "/usr/bin/tmux";
  p.herdr_path = "";
  p.tmux_socket = "/tmp/s";
  p.image_upload_dir = "~/up";
  return p;
}

TEST(RoundTrip, ConnectionParams) {
  expect_round_trip(records::ConnectionParams{});
  expect_round_trip(full_params());
  // Inherit, none and a given snippet are three separate states. If two of them were written
  // alike, one would read back as the other and the comparison would fail.
  for (auto s : {records::StartupSnippet::inherit(), records::StartupSnippet::none(), records::StartupSnippet::snippet(Id(kId2))}) {
    records::ConnectionParams p;
    p.startup_snippet_id = s;
    expect_round_trip(p);
  }
  // Choosing no keys and choosing an empty list are different alternatives, and the tree has to
  // keep them apart.
  for (auto k : {records::KeySelection{records::NoKeys{}}, records::KeySelection{std::vector<RecordId>{}}}) {
    records::ConnectionParams p;
    p.key_ids = k;
    expect_round_trip(p);
  }
  // An empty jump chain likewise must not turn into JumpNone.
  for (auto j : {records::JumpSpec{records::JumpNone{}}, records::JumpSpec{records::ProxyCommand{"nc %h %p"}}, records::JumpSpec{records::JumpChain{}}}) {
    records::ConnectionParams p;
    p.jump = j;
    expect_round_trip(p);
  }
}

TEST(RoundTrip, HostGroupTunnel) {
  records::Host h;
  h.id = Id(kId1);
  h.created_at = -5;
  // Once reparsed, 9223372036854775807 is an unsigned number in the tree, and it must still be
  // read into the signed field. The negative creation time covers the other side of zero.
  h.updated_at = INT64_MAX;
  h.name = "web \xe2\x9c\x93";
  h.address = "10.0.0.1";
  h.group_id = Id(kId2);
  // An id marked false is still an entry of the set; a writer that kept only the true ones would
  // fail here.
  h.tag_ids = {{Id(kId3), true}, {Id(kId2), false}};
  h.notes = "line\nline";
  h.params = full_params();
  h.allow_rsa_sha1 = true;
  h.keep_password_in_memory = false;
  h.clipboard = records::HostClipboardPolicy::deny;
  h.clipboard_read_ask = true;
  h.terminal_notifications = false;
  h.scrollback_lines = 4294967295u;
  h.ssh_config_alias = "web";
  // The same pair stands twice on purpose: repeats have to survive. Written as members of one JSON
  // object, the second SendEnv would be refused by the parser as a duplicate field.
  h.ssh_config_extra = {{"Compression", "yes"}, {"SendEnv", "A"}, {"SendEnv", "A"}};
  h.sort_key = "b";
  expect_round_trip(h);
  // The same three snippet states again, now nested in a host whose other parameters are cleared,
  // so nothing else in the block can hide a mix-up.
  for (auto s : {records::StartupSnippet::inherit(), records::StartupSnippet::none(), records::StartupSnippet::snippet(Id(kId2))}) {
    records::Host m = h;
    m.params = {};
    m.params.startup_snippet_id = s;
    expect_round_trip(m);
  }

  records::Group g;
  g.id = Id(kId1);
  g.name = "prod";
  g.parent_id = Id(kId3);
  g.sort_key = "a";
  g.params.env = {{"X", std::nullopt}};
  expect_round_trip(g);
  // The values are given by position, so this line depends on the order in which Group declares
  // its members.
  expect_round_trip(records::Group{Id(kId2), 1, 2, "top", std::nullopt, "", std::nullopt, {}});

  records::Tunnel t;
  t.id = Id(kId1);
  t.name = "db";
  t.host_id = Id(kId2);
  t.kind = records::TunnelKind::remote;
  t.listen = records::Endpoint{records::TcpEndpoint{"127.0.0.1", 0}};
  t.target = records::Endpoint{records::UnixEndpoint{"/run/db.sock"}};
  t.autostart = records::TunnelAutostart::on_app_start;
  t.autostart_device_ids = records::RecordSet{{Id(kId3), true}};
  t.enabled = false;
  expect_round_trip(t);
  // The dynamic kind goes with no target, so the copy drops it and also empties the device set
  // while the other fields stay filled.
  records::Tunnel d = t;
  d.kind = records::TunnelKind::dynamic;
  d.target.reset();
  d.autostart_device_ids = records::RecordSet{};
  expect_round_trip(d);
  EXPECT_TRUE(d.to_value()["target"].is_null());
}

TEST(RoundTrip, SettingsAndPolicies) {
  expect_round_trip(records::Settings{});
  records::Settings s;
  s.host_key_policy = records::HostKeyPolicy::strict;
  s.terminal_cursor_style = records::CursorStyle::underline;
  s.terminal_bell = records::BellMode::off;
  s.clipboard_osc52 = records::Osc52Policy::deny;
  s.keys_default_confirm_policy = records::ConfirmPolicy::timed(45);
  // 255 and, further down, 65535 are the largest values that 8 and 16 bits can hold.
  s.transfers_max_parallel = 255;
  s.transfers_conflict_policy = records::TransferConflictPolicy::keep_both;
  s.image_upload_dir = "/srv/img";
  s.image_retention_days = 65535;
  s.terminal_close_on_exit = false;
  expect_round_trip(s);
  expect_round_trip(records::LocalSettings{});
  records::LocalSettings l;
  l.terminal_font_size = 72;
  l.general_language = records::LanguageChoice::de;
  l.general_appearance = records::Appearance::system;
  l.files_editor_command = "code -w";
  // Cleared explicitly after default construction: the reader must give back an unset value and
  // not put a default in its place.
  l.security_auto_lock_minutes.reset();
  l.agent_key_ids = {Id(kId2), Id(kId1)};
  l.agent_enabled = true;
  expect_round_trip(l);
  for (auto p : {records::ConfirmPolicy::every_use(), records::ConfirmPolicy::timed(0), records::ConfirmPolicy::device_unlock()}) expect_round_trip(p);
  // A wire policy has two shapes, a bare string such as "every_use" or an object with a type and
  // seconds, and each must be recognised again when read.
  for (auto w : {records::WirePolicy{records::WirePolicy::Plain{"every_use"}}, records::WirePolicy{records::WirePolicy::Timed{"timed", 60}}}) expect_round_trip(w);
}

TEST(RoundTrip, SnippetSessionKnown) {
  records::Snippet sn;
  sn.id = Id(kId1);
  sn.name = "deploy";
  sn.body = "git pull {{branch}}";
  sn.description = "d";
  // Three variable kinds: a choice with its options, a secret without any, and one left at its
  // default.
  sn.variables = {{"branch", "Branch", "main", {records::VariableKind::Type::choice, {"main", "dev"}}},
                  {"token", std::nullopt, std::nullopt, {records::VariableKind::Type::secret, {}}},
                  {"t", std::nullopt, std::nullopt, {}}};
  sn.send_newline = false;
  sn.tag_ids = {{Id(kId2), true}};
  sn.sort_key = "z";
  expect_round_trip(sn);

  records::SessionRecord r{"tmux:main", Id(kId1), records::SessionBackend::herdr_core, "main", "sub", 3, {"claude", "codex"},
                  records::SessionRecordState::needs_input, -1, Id(kId2)};
  expect_round_trip(r);
  r.subtitle.reset();
  r.agent_names.clear();
  expect_round_trip(r);

  // The key bytes include 0 and 255, so neither a zero byte nor the highest value may cut or alter
  // the data.
  records::KnownRecord k{Id(kId1), 1, 2, {"*.example.com", "!bad"}, records::KnownHostMarker::revoked, "ssh-ed25519", {0, 255, 7}, "tofu", Id(kId3), "c"};
  expect_round_trip(k);
  k.added_by.reset();
  k.comment.reset();
  expect_round_trip(k);
}

TEST(RoundTrip, KeysCertificatesTags) {
  records::SoftwareKey s{Id(kId1), 1, 2, "laptop", records::SoftwareKeyKind::software_public, "ssh-ed25519", {1, 2, 3}, "me@host",
                records::ConfirmPolicy::timed(300)};
  expect_round_trip(s);
  records::HardwareKey h{Id(kId1), 1, 2, "tpm", "ecdsa-sha2-nistp256", {}, std::nullopt, Id(kId2), records::HardwareBackend::windows_cng,
                records::ConfirmPolicy::device_unlock(), records::KeyState::invalidated};
  expect_round_trip(h);
  // The parentheses in Bytes(16, 0xaa) make sixteen equal bytes; braces would make a list of two.
  records::FidoRecord f{Id(kId1), 1, 2, records::SecurityKeyKind::security_key_public, "yubi", "sk-ssh-ed25519@openssh.com", {9},
               "ssh:", 255, "c", Bytes(16, 0xaa), "blue"};
  expect_round_trip(f);
  f.aaguid.reset();
  f.authenticator_label.reset();
  f.comment.reset();
  expect_round_trip(f);
  expect_round_trip(records::Certificate{Id(kId1), 1, 2, "cert", Id(kId2), {0, 1, 2, 255}});
  expect_round_trip(records::Certificate{Id(kId1), 1, 2, "empty", Id(kId2), {}});
  expect_round_trip(records::KeyDeployment{records::DeploymentState::removed, -1234, Id(kId3)});
  expect_round_trip(records::Tag{Id(kId1), 1, 2, "prod", "#ff0000"});
  // An empty string and no value at all are different and must stay so, which is why both are
  // written out.
  expect_round_trip(records::Tag{Id(kId1), 1, 2, "prod", ""});
  expect_round_trip(records::Tag{Id(kId1), 1, 2, "prod", std::nullopt});
}

}  // namespace
}  // namespace korvane::vault
