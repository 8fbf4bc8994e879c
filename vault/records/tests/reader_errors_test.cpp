// One table of the readers' failure texts.
#include <functional>
#include <map>

#include "vault/records/certificate.h"
#include "vault/records/confirm_policy.h"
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
using test_access::J;

// The quotes are part of the macro, so it drops into a JSON text by joining adjacent literals. The
// letters must stay lowercase: the Host row that spells the same digits in capitals expects
// "invalid UUIDv7 identifier".
#define ID "\"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b\""
// Holds neither the braces nor a trailing comma, so a row writes "{" BASE and goes on with
// ",\"field\":...". It already includes a name, which is why the rows about a missing or null name
// spell out the other three fields by hand.
#define BASE "\"id\":" ID ",\"created_at\":1,\"updated_at\":2,\"name\":\"n\""

using Reader = std::function<std::string(const Value&)>;
// Hides the record type behind one signature, so that readers with different result types fit in
// one map. The result is reduced to text by err, which gives "<read>" for a success; a row whose
// input is accepted after all therefore fails with "<read>" against its expected message.
template <class T>
Reader reader_of() {
  return [](const Value& v) { return err(T::deserialize(v)); };
}

// Maps the short names in the first column of kCases to the readers. The map is built on the first
// call and shared by later ones. A new record type needs an entry here before a row can name it,
// because the lookup uses at(), which throws on an unknown name.
const std::map<std::string, Reader>& readers() {
  static const std::map<std::string, Reader> r = {
      {"Host", reader_of<records::Host>()},
      {"Params", reader_of<records::ConnectionParams>()},
      {"Group", reader_of<records::Group>()},
      {"Tunnel", reader_of<records::Tunnel>()},
      {"Endpoint", reader_of<records::Endpoint>()},
      {"Settings", reader_of<records::Settings>()},
      {"LocalSettings", reader_of<records::LocalSettings>()},
      {"Confirm", reader_of<records::ConfirmPolicy>()},
      {"Wire", reader_of<records::WirePolicy>()},
      {"Snippet", reader_of<records::Snippet>()},
      {"Variable", reader_of<records::SnippetVariable>()},
      {"Session", reader_of<records::SessionRecord>()},
      {"Known", reader_of<records::KnownRecord>()},
      {"Software", reader_of<records::SoftwareKey>()},
      {"Hardware", reader_of<records::HardwareKey>()},
      {"Fido", reader_of<records::FidoRecord>()},
      {"Public", reader_of<records::PublicRecord>()},
      {"Deployment", reader_of<records::KeyDeployment>()},
      {"Certificate", reader_of<records::Certificate>()},
      {"Tag", reader_of<records::Tag>()},
      {"Metadata", reader_of<records::Metadata>()},
  };
  return r;
}

// One row of the table. The members point at string literals, so they stay valid for the whole
// run.
struct Case {
  const char* reader;
  // Either one JSON text or two joined by the byte \x01. The second must begin with a character
  // that is not a hex digit, as "{" does, or the compiler would take it into the escape.
  const char* input;
  // The whole message, compared exactly. Lists of variants count in their order too, so adding,
  // renaming or moving a variant in a reader means changing the rows that quote the list.
  const char* text;
};

// Left open on purpose: a row closes it with "}" or adds more fields first. It carries the five
// values a Host can't do without, so HOST "}" reads, and a row that adds one bad field fails for
// that field alone.
#define HOST "{" BASE ",\"address\":\"a\""
// Lacks only listen among the required fields, so closing it at once gives "missing field
// `listen`".
#define TUNNEL "{" BASE ",\"host_id\":" ID ",\"kind\":\"local\""
// Has no opening brace and leaves out agent_names. Rows that aren't about that field add it
// themselves, since otherwise its absence could be what gets reported.
#define SESSION "\"key\":\"k\",\"host_id\":" ID ",\"backend\":\"tmux\",\"name\":\"n\",\"window_count\":1,\"last_state\":\"running\",\"last_seen\":5,\"last_seen_device\":" ID
// Sits between source and public_key and has no comma at either end, so that a row can leave out
// either neighbour and still be valid JSON.
#define KNOWN_INNER "\"host_patterns\":[\"h\"],\"marker\":\"none\",\"key_type\":\"ssh-ed25519\""
// Stops before platform and state, the two fields its rows vary. With a good platform and no state
// the message is about state.
#define HARDWARE "{" BASE ",\"kind\":\"hardware\",\"algorithm\":\"a\",\"public_key\":[],\"device_id\":" ID ",\"confirm_policy\":\"every_use\""
// Stops before application and flags; a row adds one to see the other reported missing, or both to
// test a value.
#define FIDO "{" BASE ",\"kind\":\"security_key\",\"algorithm\":\"a\",\"public_key\":[]"

// A reader reports one failure, and a bad value comes before fields that are absent:
// {"id":ID,"created_at":1.0} also lacks updated_at, name and address, yet the message is about the
// 1.0. Among absent fields the first in order is named, so "{}" gives `id` for a Host. Records can
// also be read from a list of values by position. Host has 18 places: four values are too few and
// give "invalid length 4", while a nineteenth gives "expected fewer elements in array". When
// adding a row, keep everything but the tested part valid.
const Case kCases[] = {
    {"Host", "{}", "missing field `id`"},
    {"Host", "{" BASE "}", "missing field `address`"},
    {"Host", "{\"id\":" ID ",\"created_at\":1,\"updated_at\":2}", "missing field `name`"},
    {"Host", HOST ",\"params\":null}", "invalid type: unit value, expected struct ConnectionParams"},
    {"Host", HOST ",\"tag_ids\":null}", "invalid type: unit value, expected a map"},
    {"Host", HOST ",\"tag_ids\":[" ID "]}", "invalid type: sequence, expected a map"},
    {"Host", HOST ",\"clipboard\":\"allow\"}", "unknown variant `allow`, expected one of `ask`, `allow_write`, `deny`"},
    {"Host", "{\"id\":" ID ",\"created_at\":1,\"updated_at\":2,\"name\":null,\"address\":\"a\"}", "invalid type: unit value, expected a string"},
    {"Host", "{\"id\":" ID ",\"created_at\":1.0}", "invalid type: floating point `1.0`, expected i64"},
    {"Host", HOST ",\"ssh_config_extra\":[[\"a\"]]}", "invalid length 1, expected a tuple of size 2"},
    {"Host", "42", "invalid type: integer `42`, expected struct Host"},
    {"Host", "[" ID ",1,2,\"n\"]", "invalid length 4, expected struct Host with 18 elements"},
    {"Host", "[" ID ",1,2,\"n\",\"a\",null,{},\"\",{},false,true,\"ask\",false,true,null,null,[],null,1]",
     "invalid length 19, expected fewer elements in array"},
    {"Host", "{\"id\":\"0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B\"}", "invalid UUIDv7 identifier"},
    {"Params", "null", "invalid type: unit value, expected struct ConnectionParams"},
    {"Params", "{\"port\":22.0}", "invalid type: floating point `22.0`, expected u16"},
    {"Params", "{\"port\":65536}", "invalid value: integer `65536`, expected u16"},
    {"Params", "{\"key_ids\":\"None\"}", "data did not match any variant of untagged enum KeySelection"},
    {"Params", "{\"key_ids\":[\"nope\"]}", "data did not match any variant of untagged enum KeySelection"},
    {"Params", "{\"jump\":{\"type\":\"chain\"}}", "missing field `value`"},
    {"Params", "{\"jump\":{\"value\":[]}}", "missing field `type`"},
    {"Params", "{\"jump\":{\"type\":\"hop\"}}", "unknown variant `hop`, expected one of `none`, `chain`, `proxy_command`"},
    {"Params", "{\"jump\":{\"type\":\"none\",\"value\":1}}", "invalid type: integer `1`, expected unit variant"},
    {"Params", "{\"env\":null}", "invalid type: unit value, expected a map"},
    {"Params", "{\"transport\":{\"ssh\":1}}", "invalid type: integer `1`, expected unit variant"},
    {"Params", "{\"transport\":{}}", "invalid value: map, expected map with a single key"},
    {"Params", "{\"transport\":{\"ssh\":null,\"mosh_preferred\":null}}", "invalid value: map, expected map with a single key"},
    {"Params", "{\"transport\":\"mosh\"}", "unknown variant `mosh`, expected `ssh` or `mosh_preferred`"},
    {"Params", "{\"transport\":5}", "invalid type: integer `5`, expected string or map"},
    {"Params", "{\"auth_order\":[\"totp\"]}", "unknown variant `totp`, expected one of `public_key`, `keyboard_interactive`, `password`"},
    {"Params", "{\"startup_snippet_id\":7}", "invalid type: integer `7`, expected a string"},
    {"Group", "{\"id\":" ID ",\"created_at\":1,\"updated_at\":2}", "missing field `name`"},
    {"Group", "{" BASE ",\"parent_id\":\"root\"}", "invalid UUIDv7 identifier"},
    {"Tunnel", "{" BASE ",\"host_id\":" ID ",\"listen\":{\"type\":\"unix\",\"path\":\"/p\"}}", "missing field `kind`"},
    {"Tunnel", TUNNEL "}", "missing field `listen`"},
    {"Tunnel", TUNNEL ",\"listen\":null}", "invalid type: unit value, expected internally tagged enum Endpoint"},
    {"Endpoint", "{\"type\":\"tcp\",\"host\":\"h\"}", "missing field `port`"},
    {"Endpoint", "{\"type\":\"udp\"}", "unknown variant `udp`, expected `tcp` or `unix`"},
    {"Endpoint", "{\"path\":\"/p\"}", "missing field `type`"},
    {"Endpoint", "\"tcp\"", "invalid type: string \"tcp\", expected internally tagged enum Endpoint"},
    {"Endpoint", "[\"unix\"]", "invalid length 0, expected struct variant Endpoint::Unix with 1 element"},
    {"Settings", "\"x\"", "invalid type: string \"x\", expected struct Settings"},
    {"Settings", "{\"clipboard.osc52\":\"allow_write\"}", "unknown variant `allow_write`, expected one of `ask`, `allow`, `deny`"},
    {"Settings", "{\"transfers.max_parallel\":256}", "invalid value: integer `256`, expected u8"},
    {"Settings", "{\"snippets.confirm_multiline\":\"yes\"}", "invalid type: string \"yes\", expected a boolean"},
    {"Settings", "[\"ask\",1,\"block\",\"visual\",\"ask\",\"every_use\",true,1,false,true,true,false,2,\"ask\",true,true,\"/\",7,true,true,true,0]",
     "invalid length 22, expected fewer elements in array"},
    {"LocalSettings", "1", "invalid type: integer `1`, expected struct LocalSettings"},
    {"LocalSettings", "{\"agent.key_ids\":[\"x\"]}", "invalid UUIDv7 identifier"},
    {"Confirm", "{\"every_use\":1}", "invalid type: integer `1`, expected unit variant"},
    {"Confirm", "{\"timed\":{}}", "missing field `seconds`"},
    {"Confirm", "{\"timed\":300}", "invalid type: integer `300`, expected struct variant"},
    {"Confirm", "\"timed\"", "invalid type: unit variant, expected struct variant"},
    {"Confirm", "{\"timed\":{\"seconds\":4294967296}}", "invalid value: integer `4294967296`, expected u32"},
    {"Confirm", "\"sometimes\"", "unknown variant `sometimes`, expected one of `every_use`, `timed`, `device_unlock`"},
    {"Confirm", "5", "invalid type: integer `5`, expected string or map"},
    {"Confirm", "{}", "invalid value: map, expected map with a single key"},
    {"Wire", "{\"type\":\"timed\",\"seconds\":60,\"x\":1}", "data did not match any variant of untagged enum WirePolicy"},
    {"Wire", "{\"seconds\":60}", "data did not match any variant of untagged enum WirePolicy"},
    {"Wire", "7", "data did not match any variant of untagged enum WirePolicy"},
    {"Snippet", "{\"id\":" ID ",\"created_at\":1,\"updated_at\":2}", "missing field `name`"},
    {"Snippet", "{" BASE ",\"body\":\"b\",\"tag_ids\":[]}", "invalid type: sequence, expected a map"},
    {"Snippet", "{" BASE ",\"body\":\"b\",\"tag_ids\":{\"t\":true}}", "invalid UUIDv7 identifier"},
    {"Variable", "{\"name\":\"v\",\"kind\":{\"type\":\"choice\"}}", "missing field `value`"},
    {"Variable", "{\"name\":\"v\",\"kind\":{\"type\":\"terminal\"}}", "unknown variant `terminal`, expected one of `text`, `secret`, `choice`"},
    {"Variable", "{\"name\":\"v\"}", "missing field `kind`"},
    {"Variable", "{\"name\":\"v\",\"kind\":{\"type\":\"choice\",\"value\":[1]}}", "invalid type: integer `1`, expected a string"},
    {"Session", "{" SESSION "}", "missing field `agent_names`"},
    {"Session", "{" SESSION ",\"agent_names\":[]}\x01{\"backend\":\"screen\"}", "unknown variant `screen`, expected one of `tmux`, `herdr_tui`, `herdr_core`, `plain`"},
    {"Session", "{" SESSION ",\"agent_names\":[]}\x01{\"last_state\":\"detached\"}", "unknown variant `detached`, expected `needs_input` or `running`"},
    {"Session", "{" SESSION ",\"agent_names\":[]}\x01{\"window_count\":-1}", "invalid value: integer `-1`, expected u32"},
    {"Known", "[]", "invalid type: sequence, expected struct KnownRecord"},
    {"Known", "{\"id\":" ID ",\"created_at\":1,\"updated_at\":2,\"source\":\"tofu\",\"host_patterns\":[],\"marker\":2,\"key_type\":\"k\",\"public_key\":[]}",
     "invalid type: integer `2`, expected string or map"},
    {"Known", "{\"id\":" ID ",\"created_at\":1,\"updated_at\":2,\"source\":\"tofu\"," KNOWN_INNER ",\"public_key\":[256]}", "invalid value: integer `256`, expected u8"},
    {"Known", "{\"id\":" ID ",\"created_at\":1,\"updated_at\":2,\"source\":\"tofu\"," KNOWN_INNER ",\"public_key\":\"AAAA\"}", "invalid type: string \"AAAA\", expected a sequence"},
    {"Known", "{\"id\":" ID ",\"created_at\":1,\"updated_at\":2," KNOWN_INNER ",\"public_key\":[]}", "missing field `source`"},
    {"Known", "{\"id\":" ID ",\"created_at\":1,\"updated_at\":2,\"source\":\"tofu\"," KNOWN_INNER "}", "missing field `public_key`"},
    {"Hardware", "{" BASE ",\"kind\":\"software\"}", "unknown variant `software`, expected `hardware`"},
    {"Software", "{" BASE ",\"kind\":\"hardware\"}", "unknown variant `hardware`, expected `software` or `software_public`"},
    {"Hardware", HARDWARE ",\"platform\":\"yubihsm\",\"state\":\"active\"}",
     "unknown variant `yubihsm`, expected one of `secure_enclave`, `tpm2`, `android_keystore`, `android_strong_box`, `windows_cng`"},
    {"Hardware", HARDWARE ",\"platform\":\"tpm2\",\"state\":\"lost\"}", "unknown variant `lost`, expected `active` or `invalidated`"},
    {"Hardware", HARDWARE ",\"platform\":\"tpm2\"}", "missing field `state`"},
    {"Fido", FIDO ",\"application\":\"ssh:\",\"flags\":256}", "invalid value: integer `256`, expected u8"},
    {"Fido", FIDO ",\"flags\":1}", "missing field `application`"},
    {"Fido", FIDO ",\"application\":\"ssh:\"}", "missing field `flags`"},
    {"Fido", "{" BASE ",\"kind\":\"security_key\",\"algorithm\":\"a\",\"public_key\":[1.0]}", "invalid type: floating point `1.0`, expected u8"},
    {"Public", "null", "invalid type: unit value, expected internally tagged enum PublicRecord"},
    {"Public", "{\"kind\":{\"hardware\":null},\"public_key\":[]}", "invalid type: map, expected variant identifier"},
    {"Public", "{\"kind\":\"tpm2\"}", "unknown variant `tpm2`, expected one of `hardware`, `software`, `software_public`, `security_key`, `security_key_public`"},
    {"Public", "{\"kind\":\"security_key\",\"public_key\":[]}", "missing field `flags`"},
    {"Public", "{\"public_key\":[]}", "missing field `kind`"},
    {"Public", "{\"kind\":\"security_key\",\"public_key\":[],\"flags\":300}", "invalid value: integer `300`, expected u8"},
    {"Public", "[\"security_key\",[]]", "invalid length 1, expected struct variant PublicRecord::SecurityKey with 2 elements"},
    {"Public", "[\"hardware\",[],1]", "invalid length 2, expected fewer elements in array"},
    {"Deployment", "{\"state\":\"deployed\",\"checked_at\":1}", "missing field `by_device`"},
    {"Deployment", "{\"state\":\"lost\"}", "unknown variant `lost`, expected one of `deployed`, `removed`, `unknown`"},
    {"Deployment", "{\"state\":\"deployed\",\"checked_at\":1.5}", "invalid type: floating point `1.5`, expected i64"},
    {"Certificate", "{" BASE ",\"certificate\":[]}", "missing field `key_id`"},
    {"Certificate", "{" BASE ",\"key_id\":\"k\"}", "invalid UUIDv7 identifier"},
    {"Certificate", "{" BASE ",\"key_id\":" ID ",\"certificate\":\"QUJD\"}", "invalid type: string \"QUJD\", expected a sequence"},
    {"Tag", "{" BASE ",\"x\":1}", "unknown field `x`, expected one of `id`, `created_at`, `updated_at`, `name`, `color`"},
    {"Tag", "[" ID ",1,2,\"n\"]", "invalid length 4, expected struct Tag with 5 elements"},
    {"Tag", "[" ID ",1,2,\"n\",null,6]", "invalid length 6, expected fewer elements in array"},
    {"Metadata", "{\"id\":" ID ",\"name\":\"n\",\"kind\":\"software\"}", "missing field `public_key`"},
    {"Metadata", "[" ID ",\"n\",\"software\"]", "invalid length 3, expected struct Metadata with 11 elements"},
};

// Each row is parsed to a tree first and then given to its reader, so the text compared comes from
// the record reader and not from the JSON parser.
TEST(ReaderErrors, TextsOfTheTable) {
  for (const auto& c : kCases) {
    // Names the row in the failure output; without it a mismatch inside the loop would show only
    // the two messages.
    SCOPED_TRACE(std::string(c.reader) + " " + c.input);
    // "base\x01patch": the patch's keys replace those of the base.
    std::string_view in = c.input;
    // Without a separator this is npos, and substr(0, npos) takes the whole text, so plain rows
    // need no branch of their own here.
    auto cut = in.find('\x01');
    auto v = records::json::parse(in.substr(0, cut));
    // Ends the whole test, not just this row, because the tree is dereferenced below. Rows after a
    // malformed input don't run.
    ASSERT_TRUE(v) << err(v);
    // The check is needed because npos + 1 wraps to 0: a plain row would otherwise parse its whole
    // input again and be patched with itself.
    if (cut != std::string_view::npos) {
      auto patch = records::json::parse(in.substr(cut + 1));
      ASSERT_TRUE(patch) << err(patch);
      // The merge is shallow: a patch value replaces the whole value under its key. With
      // {"backend":"screen"} the session keeps all its other fields, and "tmux" becomes "screen",
      // the one bad value left. Writing the key a second time in the base text wouldn't work,
      // since the parser refuses a repeated key.
      for (const auto& [k, x] : patch->items()) (*v)[k] = x;
    }
    // EXPECT lets the remaining rows run after a mismatch. A reader name that isn't in the map
    // throws here and ends the test.
    EXPECT_EQ(readers().at(c.reader)(*v), c.text);
  }
}

// A tree with a key held twice can only come from code (the text reader
// refuses it); the record readers refuse a recognised field held twice and
// skip an unknown one.
TEST(ReaderErrors, DuplicateFieldsInATree) {
  // Starts from a tag that reads, so the repeated key added next is the sole reason for the
  // refusal.
  Value tag = J("{" BASE "}");
  // Pushes onto the container beneath the object. Assigning through tag["name"] would overwrite
  // the first entry and leave no duplicate. The same step is used for the other trees below.
  tag.get_ref<Value::object_t&>().push_back({"name", "again"});
  EXPECT_EQ(err(records::Tag::deserialize(tag)), "duplicate field `name`");
  // The same duplicate written as text stops in the parser, before any record reader sees it, and
  // with the same wording.
  EXPECT_EQ(err(records::json::parse("{" BASE ",\"name\":\"m\"}")), "duplicate field `name`");

  Value host = J(HOST "}");
  // The host has no field called extra. The two entries differ in value, so the read succeeds
  // without the reader having to choose between them.
  host.get_ref<Value::object_t&>().push_back({"extra", 1});
  host.get_ref<Value::object_t&>().push_back({"extra", 2});
  // "<read>" is the text err gives for a success, so this line asserts that the host was accepted.
  EXPECT_EQ(err(records::Host::deserialize(host)), "<read>");
  // Added to the same tree, with both extra entries still in it: skipping unknown keys must not
  // stop the reader from noticing a known one held twice.
  host.get_ref<Value::object_t&>().push_back({"address", "b"});
  EXPECT_EQ(err(records::Host::deserialize(host)), "duplicate field `address`");

  Value endpoint = J(R"({"type":"unix","path":"/a"})");
  // Repeats the tag that selects the variant. Both entries say "unix", so an equal value does not
  // excuse the repetition.
  endpoint.get_ref<Value::object_t&>().push_back({"type", "unix"});
  EXPECT_EQ(err(records::Endpoint::deserialize(endpoint)), "duplicate field `type`");
  Value public_view = J(R"({"kind":"hardware","public_key":[]})");
  // Here the repeated key is a field of the chosen variant and not its tag; both are checked.
  public_view.get_ref<Value::object_t&>().push_back({"public_key", Value::array()});
  EXPECT_EQ(err(records::PublicRecord::deserialize(public_view)), "duplicate field `public_key`");
  Value known = J("{\"id\":" ID ",\"created_at\":1,\"updated_at\":2,\"source\":\"tofu\"," KNOWN_INNER ",\"public_key\":[]}");
  // KNOWN_INNER already holds a marker of "none", so this is again an equal value refused for
  // being there twice.
  known.get_ref<Value::object_t&>().push_back({"marker", "none"});
  EXPECT_EQ(err(records::KnownRecord::deserialize(known)), "duplicate field `marker`");
}

}  // namespace
}  // namespace korvane::vault
