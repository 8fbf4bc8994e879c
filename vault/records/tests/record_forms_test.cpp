// Defaults, optional states and written shapes of the record forms.
#include "vault/records/certificate.h"
#include "vault/records/host.h"
#include "vault/records/key_metadata.h"
#include "vault/records/key_records.h"
#include "vault/records/known_record.h"
#include "vault/records/settings.h"
#include "vault/records/snippet.h"
#include "vault/records/tests/helpers.h"

namespace korvane::vault {
namespace {

using test_access::err;
using test_access::Id;
using test_access::J;
using test_access::kId1;
using test_access::kId2;
using test_access::kId3;

// The three ids sort as ID3, ID1, ID2: "018f" comes before "0190", and ID1 and ID2 first differ at
// c3d4 against c3d5. The tag order test depends on this.
#define ID1 "\"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b\""
// Must spell the same id as kId2, and ID3 the same as kId3, because tests read the quoted form and
// compare the result with Id(kId2) or Id(kId3).
#define ID2 "\"0190a1b2-c3d5-7a00-9b11-223344556677\""
#define ID3 "\"018f2e3d-4c5b-7a69-b877-665544332211\""
// The braces are left to the caller, as is the comma before the next field. A form without a name,
// such as KnownRecord, can't use it and writes its fields out.
#define BASE "\"id\":" ID1 ",\"created_at\":1,\"updated_at\":2,\"name\":\"n\""

// Reads a text that is expected to be good and hands back the record itself, so a test can check a
// field in one expression. T must be default constructible for the failure path.
template <class T>
T read_ok(std::string_view text) {
  auto r = T::deserialize(J(text));
  // ASSERT can't be used here, because it returns without a value and this function has to return
  // a T. The failure is recorded with the input and the message, and the test goes on.
  EXPECT_TRUE(r) << text << ": " << err(r);
  // After a failed read the caller gets a default record, so later mismatches in the same test may
  // only be consequences of the first one.
  return r ? std::move(*r) : T{};
}

// The exact text pins the order and spelling of the keys as well as the values. Fifteen keys are
// null; env is an empty map, since its reader refuses null. The startup snippet is not among the
// sixteen, because an unset one is not written at all.
TEST(ConnectionParamsForm, UnsetRecordWritesSixteenNullKeys) {
  EXPECT_EQ(records::ConnectionParams{}.to_value().dump(),
            R"({"user":null,"port":null,"auth_order":null,"key_ids":null,"jump":null,"forward_agent":null,)"
            R"("env":{},"transport":null,"session_attach":null,"keepalive_interval_s":null,"connect_timeout_s":null,)"
            R"("theme_id":null,"tmux_path":null,"herdr_path":null,"tmux_socket":null,"image_upload_dir":null})");
}

// An absent key, a null and an id are three different values here, so a plain optional that treats
// null as absent would lose one of them.
TEST(ConnectionParamsForm, ThreeStatesOfTheStartupSnippet) {
  auto absent = read_ok<records::ConnectionParams>("{}");
  auto none = read_ok<records::ConnectionParams>(R"({"startup_snippet_id":null})");
  auto some = read_ok<records::ConnectionParams>(R"({"startup_snippet_id":)" ID2 "}");
  EXPECT_EQ(absent.startup_snippet_id, records::StartupSnippet::inherit());
  EXPECT_EQ(none.startup_snippet_id, records::StartupSnippet::none());
  EXPECT_EQ(some.startup_snippet_id, records::StartupSnippet::snippet(Id(kId2)));
  // Leaving the key out is what keeps "inherit" intact: written as null, it would read back as
  // "none".
  EXPECT_FALSE(absent.to_value().contains("startup_snippet_id"));
  // The first 27 characters are exactly the opening brace, the quoted key, the colon, null and the
  // comma, which shows that the key comes first when it is written.
  EXPECT_EQ(none.to_value().dump().substr(0, 27), R"({"startup_snippet_id":null,)");
  EXPECT_EQ(some.to_value()["startup_snippet_id"], std::string(kId2));
  EXPECT_EQ(none.to_value().begin().key(), "startup_snippet_id");
}

TEST(ConnectionParamsForm, KeySelectionJumpAndEnv) {
  // A variant without content may be written as its bare name or as a map from that name to null;
  // this line and the next expect the same value from both.
  EXPECT_EQ(read_ok<records::ConnectionParams>(R"({"key_ids":"none"})").key_ids, records::KeySelection{records::NoKeys{}});
  EXPECT_EQ(read_ok<records::ConnectionParams>(R"({"key_ids":{"none":null}})").key_ids, records::KeySelection{records::NoKeys{}});
  // An empty list is kept as a list. It equals neither the "none" selection above nor the unset
  // value that null gives below.
  EXPECT_EQ(read_ok<records::ConnectionParams>(R"({"key_ids":[]})").key_ids, records::KeySelection{std::vector<RecordId>{}});
  EXPECT_EQ(read_ok<records::ConnectionParams>(R"({"key_ids":null})").key_ids, std::nullopt);
  EXPECT_EQ(read_ok<records::ConnectionParams>(R"({"jump":{"type":"none"}})").jump, records::JumpSpec{records::JumpNone{}});
  // The tag need not come first, unknown keys are skipped, and a null value is accepted for a
  // variant without content. A value of 1 in the same place is an error in reader_errors_test.cpp.
  EXPECT_EQ(read_ok<records::ConnectionParams>(R"({"jump":{"value":null,"type":"none","x":1}})").jump, records::JumpSpec{records::JumpNone{}});
  // The same type can be read from a list, with the tag first and its content second.
  EXPECT_EQ(read_ok<records::ConnectionParams>(R"({"jump":["proxy_command","nc"]})").jump, records::JumpSpec{records::ProxyCommand{"nc"}});
  EXPECT_EQ(read_ok<records::ConnectionParams>(R"({"jump":{"type":"chain","value":[)" ID3 "]}}").jump,
            records::JumpSpec{records::JumpChain{{Id(kId3)}}});
  auto env = read_ok<records::ConnectionParams>(R"({"env":{"B":null,"A":"1"}})").env;
  ASSERT_EQ(env.size(), 2u);
  // A variable with a null value stays in the map as an entry without a value, so it can be told
  // apart from one that was never named.
  EXPECT_EQ(env.at("B"), std::nullopt);
  records::ConnectionParams p;
  p.env = env;
  // Written in key order, not in the order read: B came first in the input.
  EXPECT_EQ(p.to_value()["env"].dump(), R"({"A":"1","B":null})");
  p.jump = records::JumpNone{};
  // A variant without content writes just its tag, with no "value" key.
  EXPECT_EQ(p.to_value()["jump"].dump(), R"({"type":"none"})");
  // 4000000000 is above 2147483647, the largest signed 32-bit value, but fits an unsigned one, so
  // a signed field would fail here. The 0 must come back as a set value and not as unset.
  auto wide = read_ok<records::ConnectionParams>(R"({"connect_timeout_s":0,"keepalive_interval_s":4000000000,"transport":{"ssh":null}})");
  EXPECT_EQ(wide.connect_timeout_s, 0u);
  EXPECT_EQ(wide.keepalive_interval_s, 4000000000u);
  EXPECT_EQ(wide.transport, records::ConnectProtocol::ssh);
}

TEST(HostForm, SmallestHostTakesTheDefaults) {
  // A null group_id reads like an absent one, and an unknown key is skipped whatever is nested in
  // it.
  auto h = read_ok<records::Host>("{" BASE R"(,"address":"a","group_id":null,"unknown":{"deep":[1]}})");
  EXPECT_TRUE(h.keep_password_in_memory);
  EXPECT_TRUE(h.terminal_notifications);
  EXPECT_FALSE(h.allow_rsa_sha1);
  EXPECT_FALSE(h.clipboard_read_ask);
  EXPECT_EQ(h.clipboard, records::HostClipboardPolicy::ask);
  EXPECT_TRUE(h.tag_ids.empty() && h.notes.empty() && h.ssh_config_extra.empty());
  EXPECT_EQ(h.params, records::ConnectionParams{});
  EXPECT_EQ(h.group_id, std::nullopt);
  // Writing leaves nothing out: all 18 fields appear even though the input set only the required
  // ones.
  EXPECT_EQ(h.to_value().size(), 18u);
  // The positional form of the five required values reads the same.
  EXPECT_EQ(read_ok<records::Host>("[" ID1 R"(,1,2,"n","a"])"), h);
}

TEST(HostForm, TagSetIsWrittenInAscendingOrder) {
  // The ids are given in the order ID2, ID3, ID1 so that neither input order nor the numbering of
  // the macros matches the expected output.
  auto h = read_ok<records::Host>("{" BASE R"(,"address":"a","tag_ids":{)" ID2 ":true," ID3 ":false," ID1 ":true}}");
  EXPECT_EQ(h.tag_ids.size(), 3u);
  // An id mapped to false is still an entry and is written back as false. Code that wants the
  // active tags has to look at the value, not just at whether the id is present.
  EXPECT_EQ(h.tag_ids.at(Id(kId3)), false);
  EXPECT_EQ(h.to_value()["tag_ids"].dump(), "{" ID3 ":false," ID1 ":true," ID2 ":true}");
}

TEST(TunnelForm, DefaultsAndEndpoints) {
  // The path comes before the type, and port, which belongs to the tcp variant, is ignored for a
  // unix endpoint.
  auto t = read_ok<records::Tunnel>("{" BASE ",\"host_id\":" ID2 R"(,"kind":"dynamic","listen":{"path":"/s","type":"unix","port":9}})");
  EXPECT_EQ(t.listen, records::Endpoint{records::UnixEndpoint{"/s"}});
  EXPECT_EQ(t.target, std::nullopt);
  EXPECT_EQ(t.autostart, records::TunnelAutostart::manual);
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.autostart_device_ids, std::nullopt);
  // An empty set of devices is not the same as no set: {} gives an empty RecordSet, while the
  // absent key above gives nullopt. The listen value here uses the list form, tag first.
  EXPECT_EQ(read_ok<records::Tunnel>("{" BASE ",\"host_id\":" ID2
                            R"(,"kind":"local","listen":["tcp","h",1],"autostart_device_ids":{}})")
                .autostart_device_ids,
            records::RecordSet{});
  // The tag is written first and the fields follow in a fixed order, whatever order they were read
  // in.
  EXPECT_EQ((records::Endpoint{records::TcpEndpoint{"h", 22}}.serialize().dump()), R"({"type":"tcp","host":"h","port":22})");
}

TEST(SettingsForm, EmptyMapIsTheDefaultAndKeysKeepTheirOrder) {
  EXPECT_EQ(read_ok<records::Settings>("{}"), records::Settings{});
  // "defaults" is not a key of Settings and is skipped together with its content. The dotted names
  // are flat keys and not paths into nested maps.
  EXPECT_EQ(read_ok<records::Settings>(R"({"defaults":{"user":"x"},"terminal.scrollback_lines":5})").terminal_scrollback_lines, 5u);
  EXPECT_EQ(records::Settings{}.to_value().dump(),
            R"({"host_key_policy":"ask","terminal.scrollback_lines":10000,"terminal.cursor_style":"block",)"
            R"("terminal.bell":"visual","clipboard.osc52":"ask","keys.default_confirm_policy":"every_use",)"
            R"("snippets.confirm_multiline":true,"mux.history_lines":2000,"mux.herdr_core":false,)"
            R"("notifications.agent_needs_input":true,"notifications.program":true,"files.show_hidden":false,)"
            R"("transfers.max_parallel":2,"transfers.conflict_policy":"ask","transfers.preserve_mtime":true,)"
            R"("transfers.preserve_mode":true,"image.upload_dir":"~/.cache/korvane/images","image.retention_days":7,)"
            R"("image.strip_location":true,"terminal.reopen_shell":true,"terminal.close_on_exit":true})");
  // The keys for the blinking cursor and the multiplexer are missing from this text because they
  // have their default values here.
  EXPECT_EQ(records::LocalSettings{}.to_value().dump(),
            R"({"terminal.font_size":13,"general.language":"system","general.appearance":"dark",)"
            R"("files.editor_command":null,"general.restore_tabs":true,"security.auto_lock_minutes":15,)"
            R"("security.lock_with_screen":false,"agent.key_ids":[],"agent.enabled":false})");
  EXPECT_EQ(read_ok<records::LocalSettings>("{}").security_auto_lock_minutes, 15);
  // Null turns the value off, while an absent key means the default of 15 and 0 stays 0. A reader
  // that treated null as absent would silently bring back the 15 minutes.
  EXPECT_EQ(read_ok<records::LocalSettings>(R"({"security.auto_lock_minutes":null})").security_auto_lock_minutes, std::nullopt);
  EXPECT_EQ(read_ok<records::LocalSettings>(R"({"security.auto_lock_minutes":0})").security_auto_lock_minutes, 0);
  // The blinking cursor: absent reads as off, and it is written only when on.
  EXPECT_FALSE(read_ok<records::LocalSettings>("{}").terminal_cursor_blink);
  records::LocalSettings blinking;
  blinking.terminal_cursor_blink = true;
  // Goes out to text and back. If the writer left the key out while it is on, the read would give
  // off and the records would differ.
  EXPECT_EQ(read_ok<records::LocalSettings>(blinking.to_value().dump()), blinking);
  EXPECT_FALSE(read_ok<records::LocalSettings>(R"({"terminal.cursor_blink":false})").terminal_cursor_blink);
  // The multiplexer choices: absent reads as the defaults, written only when changed.
  for (const auto& [stored, discovery, control] :
       std::vector<std::tuple<std::string, records::MuxDiscovery, bool>>{
           {"{}", records::MuxDiscovery::always, true},
           {R"({"mux.discovery":"reuse"})", records::MuxDiscovery::reuse, true},
           {R"({"mux.discovery":"never","mux.control_mode":false})", records::MuxDiscovery::never, false}}) {
    const auto read = read_ok<records::LocalSettings>(stored);
    EXPECT_EQ(read.mux_discovery, discovery) << stored;
    EXPECT_EQ(read.mux_control_mode, control) << stored;
    // Covers both directions: a changed choice that was not written would come back as the default
    // and break the equality.
    EXPECT_EQ(read_ok<records::LocalSettings>(read.to_value().dump()), read) << stored;
  }
  EXPECT_FALSE(records::LocalSettings::deserialize(J(R"({"mux.discovery":"sometimes"})")));
  // Two of the 21 values are given by position; the rest, such as the 2000 history lines checked
  // below, come from the defaults.
  auto shortlist = read_ok<records::Settings>(R"(["strict",1000])");
  EXPECT_EQ(shortlist.host_key_policy, records::HostKeyPolicy::strict);
  EXPECT_EQ(shortlist.terminal_scrollback_lines, 1000u);
  EXPECT_EQ(shortlist.mux_history_lines, 2000u);
}

TEST(ConfirmPolicyForm, StoredAndWireForms) {
  EXPECT_EQ(read_ok<records::ConfirmPolicy>(R"("every_use")"), records::ConfirmPolicy::every_use());
  EXPECT_EQ(read_ok<records::ConfirmPolicy>(R"({"every_use":null})"), records::ConfirmPolicy::every_use());
  EXPECT_EQ(read_ok<records::ConfirmPolicy>(R"({"device_unlock":null})"), records::ConfirmPolicy::device_unlock());
  // The stored form skips an unknown key beside seconds. The wire form is stricter and refuses
  // one, as a row in reader_errors_test.cpp shows.
  EXPECT_EQ(read_ok<records::ConfirmPolicy>(R"({"timed":{"seconds":300,"other":[1]}})"), records::ConfirmPolicy::timed(300));
  EXPECT_EQ(records::ConfirmPolicy::timed(45).to_value().dump(), R"({"timed":{"seconds":45}})");
  EXPECT_EQ(read_ok<records::WirePolicy>(R"("every_use")"), (records::WirePolicy{records::WirePolicy::Plain{"every_use"}}));
  EXPECT_EQ(read_ok<records::WirePolicy>(R"({"type":"timed","seconds":60})"), (records::WirePolicy{records::WirePolicy::Timed{"timed", 60}}));
  EXPECT_EQ(read_ok<records::WirePolicy>(R"(["timed",60])"), (records::WirePolicy{records::WirePolicy::Timed{"timed", 60}}));
  // Separates the two steps: read_ok must succeed, so a nullopt below comes from to_stored and not
  // from a failed read.
  auto stored = [](const char* t) { return read_ok<records::WirePolicy>(t).to_stored(); };
  // The accepted range is 30 to 3600 seconds with both ends included; 29 and 3601 read as wire
  // policies but have no stored form.
  EXPECT_EQ(stored(R"({"type":"timed","seconds":30})"), records::ConfirmPolicy::timed(30));
  EXPECT_EQ(stored(R"({"type":"timed","seconds":3600})"), records::ConfirmPolicy::timed(3600));
  EXPECT_EQ(stored(R"({"type":"timed","seconds":29})"), std::nullopt);
  EXPECT_EQ(stored(R"({"type":"timed","seconds":3601})"), std::nullopt);
  // 60 is within the range, so the capital T alone causes the refusal: the name is compared
  // exactly. An unknown plain name such as "never" is likewise read first and refused on
  // conversion.
  EXPECT_EQ(stored(R"({"type":"Timed","seconds":60})"), std::nullopt);
  EXPECT_EQ(stored(R"("never")"), std::nullopt);
  EXPECT_EQ(stored(R"("device_unlock")"), records::ConfirmPolicy::device_unlock());
}

TEST(SnippetForm, DefaultsAndVariableKinds) {
  auto s = read_ok<records::Snippet>("{" BASE R"(,"body":"b"})");
  EXPECT_TRUE(s.send_newline);
  EXPECT_TRUE(s.variables.empty() && s.tag_ids.empty());
  EXPECT_EQ(s.description, std::nullopt);
  // The default is true, so the writer has to write a false explicitly or it would be lost on the
  // next read.
  EXPECT_FALSE(read_ok<records::Snippet>("{" BASE R"(,"body":"b","send_newline":false})").to_value()["send_newline"].get<bool>());
  auto v = read_ok<records::SnippetVariable>(R"({"kind":{"type":"text","value":null},"name":"x"})");
  EXPECT_EQ(v.kind.type, records::VariableKind::Type::text);
  EXPECT_EQ(v.label, std::nullopt);
  // Inside kind, as for the jump, the content may come before the tag.
  auto c = read_ok<records::SnippetVariable>(R"({"name":"x","kind":{"value":["a","b"],"type":"choice"}})");
  EXPECT_EQ(c.kind.choices, (std::vector<std::string>{"a", "b"}));
  // Unset label and default are written as null, not left out, and the choices go under "value"
  // after the type.
  EXPECT_EQ(c.to_value().dump(), R"({"name":"x","label":null,"default":null,"kind":{"type":"choice","value":["a","b"]}})");
  EXPECT_EQ(read_ok<records::SnippetVariable>(R"({"name":"x","kind":["choice",["a"]]})").kind.choices.size(), 1u);
}

TEST(KnownRecordForm, MarkerFormsAndUnknownKeys) {
  // Ends in a comma with the object still open; each use adds its marker and the closing brace.
  // The bytes 0 and 255 are the two ends of what a key byte may hold.
  std::string base = "{\"id\":" ID1 R"(,"created_at":1,"updated_at":2,"source":"manual","host_patterns":["h"],"key_type":"k","public_key":[0,255],"zzz":{"a":1},)";
  EXPECT_EQ(read_ok<records::KnownRecord>(base + R"("marker":{"revoked":null}})").marker, records::KnownHostMarker::revoked);
  // An empty map is accepted in place of null for a variant without content. One with anything in
  // it is refused, as the last check of this test shows.
  auto k = read_ok<records::KnownRecord>(base + R"("marker":{"revoked":{}}})");
  EXPECT_EQ(k.marker, records::KnownHostMarker::revoked);
  EXPECT_EQ(k.public_key, (Bytes{0, 255}));
  // Unknown keys are skipped and not remembered, so reading a record and writing it back drops
  // them.
  EXPECT_EQ(k.to_value().dump().find("zzz"), std::string::npos);
  EXPECT_TRUE(k.to_value()["added_by"].is_null());
  EXPECT_EQ(err(records::KnownRecord::deserialize(J(base + R"("marker":{"revoked":{"x":1}}})"))),
            "invalid type: map, expected unit variant");
}

TEST(KeyRecordForm, SealedNeighboursAreSkippedAndNotWritten) {
  // The sealed private_key is treated like any key the form doesn't know. Ten keys go in and nine
  // come out, with the null comment still written.
  auto s = read_ok<records::SoftwareKey>("{" BASE R"(,"kind":"software","algorithm":"a","public_key":[],"private_key":{"sealed":[1]},"confirm_policy":"every_use","comment":null})");
  EXPECT_EQ(s.comment, std::nullopt);
  EXPECT_EQ(s.to_value().size(), 9u);
  EXPECT_FALSE(s.to_value().contains("private_key"));
  auto h = read_ok<records::HardwareKey>("{" BASE R"(,"kind":"hardware","algorithm":"a","public_key":[],"device_id":)" ID2
                                R"(,"platform":{"tpm2":null},"confirm_policy":"every_use","state":"active"})");
  EXPECT_EQ(h.platform, records::HardwareBackend::tpm2);
  EXPECT_EQ(h.to_value()["kind"], "hardware");
}

TEST(PublicRecordForm, ReadsAnyKeyKind) {
  // The members are filled by position, with the kind before the name and 33 as the flags, so
  // reordering the fields of FidoRecord would break this line.
  records::FidoRecord f{Id(kId1), 1, 2, records::SecurityKeyKind::security_key_public, "n", "a", {4, 5}, "ssh:", 33, std::nullopt, std::nullopt, std::nullopt};
  // Reads what another form has written, so the two must agree on the names of the shared keys;
  // the fields a public record has no use for are skipped.
  auto p = records::PublicRecord::deserialize(f.to_value());
  ASSERT_TRUE(p) << err(p);
  // The public variant of a kind folds into the base one: security_key_public becomes security_key
  // with its flags kept, and below software_public becomes software with flags 0.
  EXPECT_EQ(*p, (records::PublicRecord{records::PublicRecord::Kind::security_key, {4, 5}, 33}));
  EXPECT_EQ(read_ok<records::PublicRecord>(R"({"public_key":[1],"private_key":"x","kind":"software_public"})"),
            (records::PublicRecord{records::PublicRecord::Kind::software, {1}, 0}));
  // A string would be a type error for the flags of a security key, but a hardware key has no such
  // field, so the value is never looked at.
  EXPECT_EQ(read_ok<records::PublicRecord>(R"({"kind":"hardware","public_key":[],"flags":"ignored"})").kind, records::PublicRecord::Kind::hardware);
  EXPECT_EQ(read_ok<records::PublicRecord>(R"(["security_key",[7],1])"), (records::PublicRecord{records::PublicRecord::Kind::security_key, {7}, 1}));
}

TEST(DeploymentAndMetadata, Forms) {
  // A time before the epoch is valid, since checked_at is signed. The state may come in map form,
  // though it is written as a bare name.
  EXPECT_EQ(read_ok<records::KeyDeployment>(R"({"state":{"removed":null},"checked_at":-7,"by_device":)" ID3 R"(,"x":1})"),
            (records::KeyDeployment{records::DeploymentState::removed, -7, Id(kId3)}));
  EXPECT_EQ((records::KeyDeployment{records::DeploymentState::deployed, -7, Id(kId3)}.to_value().dump()),
            R"({"state":"deployed","checked_at":-7,"by_device":)" ID3 "}");
  auto entry = records::KeyDeployment::entry_text(Id(kId1), Id(kId2));
  // Two ids of 36 characters and the colon between them: 36 + 1 + 36 = 73.
  EXPECT_EQ(entry.size(), 73u);
  EXPECT_EQ(entry, std::string(kId1) + ":" + std::string(kId2));
  // Metadata keeps state as raw JSON, so a string, a number and a map all come back unchanged. The
  // kind isn't checked against known names either: "whatever" is accepted.
  for (const char* state : {R"("active")", "3", R"({"a":[1]})"}) {
    auto m = read_ok<records::Metadata>("{\"id\":" ID1 R"(,"name":"n","kind":"whatever","public_key":[1],"state":)" + std::string(state) + "}");
    EXPECT_EQ(m.state, J(state));
    EXPECT_EQ(m.platform, std::nullopt);
  }
}

}  // namespace
}  // namespace korvane::vault
