// The readers of raw texts: the Blob body, device keys, key rows, the join
// marker; and the vault errors their failures become.
#include "vault/records/tests/helpers.h"
#include "vault/records/text_records.h"

namespace korvane::vault {
namespace {

using test_access::err;
using test_access::Id;
using test_access::kId1;
using test_access::kId2;

TEST(Blob, GoldenAndEdges) {
  const Bytes ab{'a', 'b'};
  EXPECT_EQ(records::Blob::serialize("mux.json", ab), R"({"name":"mux.json","data":[97,98]})");
  EXPECT_EQ(records::Blob::serialize("x", {}), R"({"name":"x","data":[]})");
  EXPECT_EQ(records::Blob::serialize("a\"b\\c\n", Bytes{0, 255}), R"({"name":"a\"b\\c\u000a","data":[0,255]})");
  EXPECT_EQ(*records::Blob::deserialize(R"({"name":"mux.json","data":[97,98]})"), (records::Blob{"mux.json", ab}));
  EXPECT_EQ(*records::Blob::deserialize(R"(["mux.json",[97,98]])"), (records::Blob{"mux.json", ab}));
  EXPECT_EQ(*records::Blob::deserialize(" {\"extra\":{\"k\":[1,{}]}, \"data\" : [ 0 , 255 ] ,\"name\":\"n\"} \n"), (records::Blob{"n", {0, 255}}));
  EXPECT_EQ(*records::Blob::deserialize(R"({"name":"e","data":[]})"), (records::Blob{"e", {}}));
  EXPECT_EQ(records::Blob::deserialize(R"({"name":"\u00e4","data":[]})").error().text,
            "invalid type: string \"\xc3\xa4\", expected a borrowed string");

  // Each body pairs with its exact error. The array form must have exactly two elements, a
  // repeated key is refused even if it is unknown, and 1.0 is the wrong type for a byte although
  // its value would fit.
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {R"(["mux.json"])", "invalid length 1, expected struct Blob with 2 elements"},
      {R"(["mux.json",[],3])", "invalid length 3, expected fewer elements in array"},
      {R"({"name":"mux\u002ejson","data":[]})", "invalid type: string \"mux.json\", expected a borrowed string"},
      {R"({"name":"n","data":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"name":"n","data":[-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"name":"n","data":[1.0]})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"name":"n","data":[1,"2"]})", "invalid type: string \"2\", expected u8"},
      {R"({"name":"n","data":"YWI="})", "invalid type: string \"YWI=\", expected a sequence"},
      {R"({"name":"n"})", "missing field `data`"},
      {R"({"data":[]})", "missing field `name`"},
      {R"({"name":"n","data":[],"name":"n"})", "duplicate field `name`"},
      {R"({"x":1,"data":[],"x":2,"name":"n"})", "duplicate field `x`"},
      {R"({"name":7,"data":[]})", "invalid type: integer `7`, expected a borrowed string"},
      {"7", "invalid type: integer `7`, expected struct Blob"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(records::Blob::deserialize(c.body)), c.text) << c.body;
  // Broken syntax inside or after the number list, where only the refusal counts and not its
  // wording. 01 has a leading zero, and 1e0 is no plain integer although it equals 1.
  for (const char* bad : {R"({"name":"n","data":[1]} x)", R"({"name":"n","data":[01]})", R"({"name":"n","data":[1,]})",
                          R"({"name":"n","data":[1)", R"({"name":"n","data":[1e0]})", ""})
    EXPECT_FALSE(records::Blob::deserialize(bad)) << bad;
}

TEST(Blob, ManyUnknownKeysReadAndRepeatsAreRefused) {
  // The object is left open so that each check below can add its own ending.
  std::string body = R"({"name":"n","data":[7])";
  for (int i = 0; i < 50000; ++i) body += ",\"x" + std::to_string(i) + "\":0";
  auto blob = records::Blob::deserialize(body + "}");
  ASSERT_TRUE(blob) << err(blob);
  EXPECT_EQ(blob->data, Bytes{7});
  // The first repeat is of the last unknown key, the second of a known one that stands before all
  // 50,000 others.
  EXPECT_EQ(err(records::Blob::deserialize(body + R"(,"x49999":1})")), "duplicate field `x49999`");
  EXPECT_EQ(err(records::Blob::deserialize(body + R"(,"name":"n"})")), "duplicate field `name`");
}

TEST(Blob, OpenedOnlyUnderItsOwnName) {
  auto body = records::Blob::serialize("mux.json", Bytes{1});
  EXPECT_EQ(*records::open_blob(body, "mux.json"), Bytes{1});
  // A wrong name and an unreadable body give the same error. The name must match in full: one
  // letter less or a trailing space is enough to refuse it.
  const auto invalid = VaultError::of(VaultError::Kind::document_invalid);
  EXPECT_EQ(records::open_blob(body, "edits.json").error(), invalid);
  EXPECT_EQ(records::open_blob(body, "mux.jso").error(), invalid);
  EXPECT_EQ(records::open_blob(body, "mux.json ").error(), invalid);
  EXPECT_EQ(records::open_blob("{", "mux.json").error(), invalid);
}

TEST(Blob, LargeContentRoundTrips) {
  // The limit itself is allowed and one byte more is refused, as the content built next has
  // exactly the permitted size.
  EXPECT_EQ(records::local_file_body("big", Bytes(records::kMaxLocalFileContent + 1)).error(),
            VaultError::of(VaultError::Kind::input_too_large));
  Bytes content(records::kMaxLocalFileContent);
  // Because 7 is odd, i * 7 runs through all 256 byte values in every 256 places. The shift adds
  // one more for each 512 bytes, so byte 0 is 0 and byte 512 is 1; blocks that were swapped or
  // repeated would therefore show.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  auto body = records::local_file_body("workspace.json", content);
  ASSERT_TRUE(body);
  auto back = records::Blob::deserialize(*body);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, content);
}

// Gives the JSON text of an array with 32 equal numbers, the form in which a 32-byte key is
// stored.
std::string key32(int v) {
  std::string s = "[";
  for (int i = 0; i < 32; ++i) s += (i ? "," : "") + std::to_string(v);
  return s + "]";
}

// Each key has its own filler, 1 to 4, so a field read into the wrong place can be noticed. The
// extra text goes before the closing brace and must start with a comma.
std::string device_keys(const std::string& extra = "") {
  return "{\"generation\":3,\"vk\":" + key32(1) + ",\"fk\":" + key32(2) + ",\"sign_private\":" + key32(3) +
         ",\"kex_private\":" + key32(4) + extra + "}";
}

TEST(DeviceKeys, Reads) {
  auto k = records::DeviceKeys::deserialize(device_keys());
  ASSERT_TRUE(k) << err(k);
  EXPECT_EQ(k->generation, 3u);
  EXPECT_EQ(k->vk.size(), 32u);
  EXPECT_EQ(k->kex_private[31], 4);
  EXPECT_FALSE(k->recovery);
  EXPECT_TRUE(k->secrets.empty());
  // Fills the optional parts. A null recovery counts as absent, and the unknown members `more` and
  // `later` are skipped, one inside the enrolment and one at the top.
  auto full = records::DeviceKeys::deserialize(device_keys(",\"recovery\":null,\"next\":{\"generation\":4,\"vk\":" + key32(9) +
                                                  "},\"enrollment\":{\"vault_id\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"
                                                  "\"created_at\":-1,\"secret\":[1,2],\"more\":true},"
                                                  "\"secrets\":[{\"name\":\"a\",\"value\":[7]}],\"later\":1"));
  ASSERT_TRUE(full) << err(full);
  EXPECT_FALSE(full->recovery);
  ASSERT_TRUE(full->next);
  EXPECT_EQ(full->next->generation, 4u);
  ASSERT_TRUE(full->enrollment);
  EXPECT_EQ(full->enrollment->secret.size(), 2u);
  // The id is given as sixteen numbers counting from 1, so the last byte, at index 15, is 16.
  EXPECT_EQ(full->enrollment->vault_id.bytes()[15], 16);
  ASSERT_EQ(full->secrets.size(), 1u);
  EXPECT_EQ(full->secrets[0].name, "a");
  // In the array form the last three of the nine elements may be left out, but recovery may not:
  // six elements ending in null are read, while the five before it alone are refused as an invalid
  // length.
  auto positional = records::DeviceKeys::deserialize("[5," + key32(1) + "," + key32(2) + "," + key32(3) + "," + key32(4) + ",null]");
  ASSERT_TRUE(positional) << err(positional);
  EXPECT_EQ(positional->generation, 5u);
}

TEST(DeviceKeys, Refusals) {
  // The text of 32 ones has 63 characters between its brackets. Taking 61 of them leaves 31 ones
  // and 30 commas, one number short of a key.
  std::string short_vk = "[" + std::string(key32(1)).substr(1, 61) + "]";
  // A null is refused for `secrets`, although it is accepted for `recovery`. In the case with 256,
  // substr(2) cuts "[0" off the zero key, so the list still has 32 elements and only the value is
  // at fault.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {device_keys(",\"secrets\":null"), "invalid type: unit value, expected a sequence"},
      {device_keys(",\"recovery\":" + short_vk), "invalid length 31, expected an array of length 32"},
      {device_keys(",\"recovery\":[256" + key32(0).substr(2)), "invalid value: integer `256`, expected u8"},
      {"{\"generation\":-1}", "invalid value: integer `-1`, expected u32"},
      {"{\"generation\":1,\"vk\":" + key32(1) + "}", "missing field `fk`"},
      {device_keys(",\"next\":{\"generation\":1}"), "missing field `vk`"},
      {device_keys(",\"secrets\":[{\"name\":\"a\"}]"), "missing field `value`"},
      // An enrolment must name its vault, as bytes rather than id text.
      {device_keys(",\"enrollment\":{\"created_at\":1,\"secret\":[]}"), "missing field `vault_id`"},
      {device_keys(",\"enrollment\":{\"vault_id\":\"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b\",\"created_at\":1,\"secret\":[]}"),
       "invalid type: string \"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b\", expected an array of length 16"},
      {device_keys(",\"enrollment\":{\"vault_id\":[1,2],\"created_at\":1,\"secret\":[]}"),
       "invalid length 2, expected an array of length 16"},
      {"[5," + key32(1) + "," + key32(2) + "," + key32(3) + "," + key32(4) + "]",
       "invalid length 5, expected struct DeviceKeys with 9 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(records::DeviceKeys::deserialize(c.text)), c.error) << c.text;
  // read_device_keys replaces the detailed error with document_invalid. Blank space after the
  // object is allowed, other text is not.
  EXPECT_EQ(records::read_device_keys(device_keys() + " x").error(), VaultError::of(VaultError::Kind::document_invalid));
  EXPECT_TRUE(records::read_device_keys(device_keys() + " \n"));
}

// The seven required members of a row, without braces. It is a macro so that it joins with the
// string literals beside it; private_key, comment and confirm_policy are left to each test.
#define ROW "\"id\":\"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b\",\"created_at\":1,\"updated_at\":2,\"name\":\"n\",\"kind\":\"software\",\"algorithm\":\"ssh-ed25519\",\"public_key\":\"ssh-ed25519 AAAA\""

TEST(PublicKeyRow, KeepsThePrivateKeyTextAsWritten) {
  // The private key may be any JSON value, and view() returns its source text with the inner
  // spaces kept and the outer ones dropped.
  auto spaced = records::PublicKeyRow::deserialize("{" ROW ",\"private_key\": { \"a\" : 1 } }");
  ASSERT_TRUE(spaced) << err(spaced);
  ASSERT_TRUE(spaced->private_key);
  EXPECT_EQ(spaced->private_key->view(), R"({ "a" : 1 })");
  auto none = records::PublicKeyRow::deserialize("{" ROW "}");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->private_key);
  EXPECT_FALSE(none->comment);
  EXPECT_FALSE(none->confirm_policy);
  // A null that is written out counts as a key whose text is "null", unlike a member that is left
  // out.
  auto null_key = records::PublicKeyRow::deserialize("{\"private_key\":null," ROW "}");
  ASSERT_TRUE(null_key);
  EXPECT_EQ(null_key->private_key->view(), "null");
  auto escaped = records::PublicKeyRow::deserialize("{" ROW ",\"private_key\":\"-----\\nA\\u0041\"}");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->private_key->view(), R"("-----\nA\u0041")");
  auto timed = records::PublicKeyRow::deserialize("{" ROW ",\"confirm_policy\":{\"type\":\"timed\",\"seconds\":60}}");
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->confirm_policy, (records::WirePolicy{records::WirePolicy::Timed{"timed", 60}}));
  // In the array form private_key comes first, followed by the others in the order that the
  // unknown-field error lists them. The kind "k" is accepted, so this step does not check it
  // against known names.
  auto positional = records::PublicKeyRow::deserialize(
      R"([ [1,2] ,"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",1,2,"n","k","a","p",null,"every_use"])");
  ASSERT_TRUE(positional) << err(positional);
  EXPECT_EQ(positional->private_key->view(), "[1,2]");
}

TEST(PublicKeyRow, Refusals) {
  // Unlike Blob and DeviceKeys, a key row refuses unknown fields. Its array form needs all ten
  // elements, even though the last may be absent from an object.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{" ROW ",\"extra\":1}",
       "unknown field `extra`, expected one of `private_key`, `id`, `created_at`, `updated_at`, `name`, `kind`, "
       "`algorithm`, `public_key`, `comment`, `confirm_policy`"},
      {R"({"id":"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","created_at":1,"updated_at":2,"name":"n","kind":"k","public_key":"p"})",
       "missing field `algorithm`"},
      {"{" ROW ",\"confirm_policy\":5}", "data did not match any variant of untagged enum WirePolicy"},
      {"{" ROW ",\"comment\":5}", "invalid type: integer `5`, expected a string"},
      {R"([null,"0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",1,2,"n","k","a","p",null])",
       "invalid length 9, expected struct PublicKeyRow with 10 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(records::PublicKeyRow::deserialize(c.text)), c.error) << c.text;
  // read_key_row reports the same json_import error for an unknown field and for a second value
  // after the row.
  EXPECT_EQ(records::read_key_row("{" ROW ",\"extra\":1}").error(), VaultError::invalid("json_import"));
  EXPECT_EQ(records::read_key_row("{" ROW "} {}").error(), VaultError::invalid("json_import"));
}

TEST(JoinMarker, NinetyOneBytes) {
  auto text = records::JoinMarker::serialize(Id(kId1), Id(kId2));
  EXPECT_EQ(text, "{\"old\":\"" + std::string(kId1) + "\",\"new\":\"" + std::string(kId2) + "\"}");
  // 8 characters up to the first id, 36 for the id, 9 between the two, 36 again and 2 to close
  // make 91.
  EXPECT_EQ(text.size(), 91u);
  EXPECT_EQ(*records::JoinMarker::deserialize(text), (records::JoinMarker{Id(kId1), Id(kId2)}));
  EXPECT_EQ(err(records::JoinMarker::deserialize("{\"old\":\"" + std::string(kId1) + "\"}")), "missing field `new`");
  // This text also lacks `old`, but the repeated key is met while reading and is therefore the
  // error reported.
  EXPECT_EQ(err(records::JoinMarker::deserialize("{\"new\":\"" + std::string(kId1) + "\",\"new\":\"" + std::string(kId2) + "\"}")),
            "duplicate field `new`");
}

}  // namespace
}  // namespace korvane::vault
