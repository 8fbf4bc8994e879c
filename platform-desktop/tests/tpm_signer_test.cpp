// TPM keys on swtpm, with tpm2-tools as the second opinion on what the TPM
// holds and python's cryptography as the judge of the signatures.
#include "platform-desktop/tpm/signer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/text.h"
#include "testsupport/swtpm.h"
#include "testsupport/testsupport.h"

namespace korvane::tpm {
namespace {

namespace fs = std::filesystem;
namespace kts = korvane::testsupport;

std::string hex(ByteView b) { return text::hex_lower(b.data(), b.size()); }

// The stream is a temporary, so it is closed at the end of the statement and the bytes are in the
// file before any later step reads them. An empty view still creates the file, which the access
// test relies on.
void write_bytes(const fs::path& p, ByteView b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Each test gets its own swtpm and its own data folder, so a lockout count, an owner password or a
// leaked handle from one test cannot show up in another.
struct TpmKeys : ::testing::Test {
  std::unique_ptr<kts::Swtpm> tpm;
  kts::TempDir data{"korvane-tpm-data"};
  std::string tcti;

  void SetUp() override {
    KORVANE_REQUIRE_PEER(kts::Swtpm::available() && kts::find_program("tpm2_getcap"), "swtpm and tpm2-tools");
    tpm = std::make_unique<kts::Swtpm>();
    tcti = tpm->tcti();
  }
  // Runs a tpm2-tools command with the environment of this fixture's swtpm, so it looks at the
  // same TPM that the code under test reaches through tcti.
  kts::CommandResult tool(std::vector<std::string> argv) { return kts::run(argv, std::nullopt, tpm->env()); }
  // Makes a key and hands back what read_key finds on disk, so tests that use it also go through
  // the file format. A failure is recorded and an empty key returned, because ASSERT macros cannot
  // be used in a function that returns a value.
  StoredTpmKey created(const std::optional<SecretString>& pin, ConfirmPolicy policy = {2, 0}) {
    auto id = create_key(tcti, data.path(), pin, policy);
    EXPECT_TRUE(id) << (id ? 0 : int(id.error()));
    auto key = id ? read_key(data.path(), *id) : Expected<StoredTpmKey, HwKeyError>(std::unexpected(HwKeyError::storage));
    EXPECT_TRUE(key);
    return key ? *key : StoredTpmKey{};
  }
  // The TPM's count of failed authorizations.
  int lockout_counter() {
    auto r = tool({"tpm2_getcap", "properties-variable"});
    auto at = r.output.find("TPM2_PT_LOCKOUT_COUNTER:");
    if (at == std::string::npos) return -1;
    // The label with its colon is 24 characters long, so parsing starts right after it. Base 0
    // lets stoi take a hexadecimal value such as 0x1 as well as a decimal one. The -1 above equals
    // no count a test expects.
    return std::stoi(r.output.substr(at + 24), nullptr, 0);
  }
};

// python's cryptography checks every signature against the point.
void expect_verified(const Bytes& point, const std::vector<std::pair<std::string, Bytes>>& signed_data) {
  auto py = kts::find_python("import cryptography");
  // The skip returns from this helper only. The calling test goes on with its next statement.
  if (!py) GTEST_SKIP() << "python3 with cryptography missing";
  // verify raises on a bad signature, which ends python with a non-zero status. The printed count
  // guards the other side: input that was lost on the way would leave the status at 0 but the
  // number too low.
  std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.asymmetric import ec\n"
      "from cryptography.hazmat.primitives import hashes\n"
      "k = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(sys.argv[1]))\n"
      "n = 0\n"
      "for line in sys.stdin:\n"
      "    d, s = line.split()\n"
      "    k.verify(bytes.fromhex(s), bytes.fromhex(d), ec.ECDSA(hashes.SHA256()))\n"
      "    n += 1\n"
      "print(n)\n";
  std::string input;
  // One line for each pair, both halves in hex. The script splits on white space, so a message
  // like "message 7" could not be sent as plain text.
  for (const auto& [d, s] : signed_data) input += hex(as_bytes(d)) + " " + hex(s) + "\n";
  auto r = kts::run_stdout({py->string(), "-c", script, hex(point)}, input);
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, std::to_string(signed_data.size()) + "\n");
}

TEST_F(TpmKeys, ManySignaturesLeaveNothingLoaded) {
  auto key = created(std::nullopt);
  auto point = public_point(key);
  ASSERT_TRUE(point);
  // An uncompressed P-256 point: one byte 04, then 32 bytes each for X and Y.
  ASSERT_EQ(point->size(), 65u);
  // Without a resource manager a leaked object or session fills swtpm in a few rounds.
  std::vector<std::pair<std::string, Bytes>> signed_data;
  // The messages differ by round and are kept with their signatures, so that a single python run
  // can check them all after the handle checks.
  for (int i = 0; i < 40; ++i) {
    std::string d = "message " + std::to_string(i);
    auto sig = sign(tcti, key, as_bytes(d), std::nullopt);
    ASSERT_TRUE(sig) << "round " << i << ": kind " << int(sig.error());
    // The longest DER form of a P-256 signature: two integers of up to 33 bytes, each with a
    // 2-byte header, inside a 2-byte sequence header, so 2 + 2 * 35 = 72.
    EXPECT_LE(sig->size(), 72u);
    signed_data.emplace_back(std::move(d), std::move(*sig));
  }
  // The tool prints one line for each handle, so empty output means none is left. Objects and
  // sessions are listed separately and need a query each.
  auto handles = tool({"tpm2_getcap", "handles-transient"});
  EXPECT_EQ(handles.output, "") << "transient objects left";
  auto sessions = tool({"tpm2_getcap", "handles-loaded-session"});
  EXPECT_EQ(sessions.output, "") << "sessions left";
  expect_verified(*point, signed_data);
}

// tpm2-tools make the same primary from the same template and load our key under it.
TEST_F(TpmKeys, ThePrimaryIsDerivedTheSameWayEachTime) {
  auto key = created(std::nullopt);
  auto point = public_point(key);
  ASSERT_TRUE(point);
  kts::TempDir work;
  // public_area already starts with its own 2-byte size, so it is a complete file for tpm2_load as
  // it stands.
  write_bytes(work / "key.pub", key.public_area);
  // private_blob is kept without its size, which tpm2_load expects in front, high byte first: a
  // blob of 300 bytes gets 01 2C.
  Bytes priv{static_cast<std::uint8_t>(key.private_blob.size() >> 8), static_cast<std::uint8_t>(key.private_blob.size())};
  priv.insert(priv.end(), key.private_blob.begin(), key.private_blob.end());
  write_bytes(work / "key.priv", priv);
  kts::write_file(work / "data", "signed by tpm2-tools");
  const auto p = [&](const char* n) { return (work / n).string(); };
  // A primary key is computed from the hierarchy's seed and the template. Every attribute and
  // algorithm here has to match the template used by create_key, or the result is a different
  // parent.
  auto primary = tool({"tpm2_createprimary", "-Q", "-C", "o", "-g", "sha256", "-G", "ecc256:null:aes128cfb", "-a",
                       "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|noda|restricted|decrypt", "-c",
                       p("primary.ctx")});
  ASSERT_EQ(primary.status, 0) << primary.output;
  // This is the actual proof: the private part is wrapped by its parent, so the TPM loads it only
  // under the same primary that create_key used.
  auto load = tool({"tpm2_load", "-Q", "-C", p("primary.ctx"), "-u", p("key.pub"), "-r", p("key.priv"), "-c",
                    p("key.ctx")});
  ASSERT_EQ(load.status, 0) << load.output;
  (void)tool({"tpm2_flushcontext", "-t"});
  // The plain format writes an ECDSA signature as bare DER, the form that the python check takes.
  auto signed_by_tools = tool({"tpm2_sign", "-Q", "-c", p("key.ctx"), "-g", "sha256", "-f", "plain", "-o",
                               p("sig"), p("data")});
  ASSERT_EQ(signed_by_tools.status, 0) << signed_by_tools.output;
  (void)tool({"tpm2_flushcontext", "-t"});
  const auto sig = kts::read_file(work / "sig");
  expect_verified(*point, {{"signed by tpm2-tools", Bytes(sig.begin(), sig.end())}});
}

TEST_F(TpmKeys, AWrongPinCountsTowardsTheLockoutAndAKeyWithoutPinNever) {
  std::optional<SecretString> pin;
  pin.emplace("2468");
  auto key = created(pin, {1, 60});
  EXPECT_TRUE(key.has_pin);
  // The count starts at 0, so the 1 further down comes from the single wrong PIN.
  ASSERT_EQ(lockout_counter(), 0);
  std::optional<SecretString> other_pin;
  // As long as the right PIN, so the refusal comes from the value and not from a length check.
  other_pin.emplace("1357");
  auto wrong = sign(tcti, key, as_bytes(std::string_view("x")), other_pin);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), HwKeyError::auth_failed);
  EXPECT_EQ(lockout_counter(), 1);
  // A refused signature does not end its session in the TPM: it is flushed
  // with the key and the primary all the same.
  EXPECT_EQ(tool({"tpm2_getcap", "handles-transient"}).output, "") << "transient objects left";
  EXPECT_EQ(tool({"tpm2_getcap", "handles-loaded-session"}).output, "") << "sessions left";
  // Resets the failure count, so that the checks from here on start at 0 again.
  auto cleared = tool({"tpm2_dictionarylockout", "-c"});
  ASSERT_EQ(cleared.status, 0) << cleared.output;
  EXPECT_EQ(lockout_counter(), 0);
  auto right = sign(tcti, key, as_bytes(std::string_view("x")), pin);
  ASSERT_TRUE(right);
  expect_verified(*public_point(key), {{"x", *right}});

  // Asked the wrong way round, nothing reaches the TPM.
  auto plain = created(std::nullopt);
  // A PIN for a key that has none, then no PIN for a key that needs one. Both give the same error
  // as a wrong PIN, but the count checked at the end has not moved.
  EXPECT_EQ(sign(tcti, plain, as_bytes(std::string_view("x")), pin).error(), HwKeyError::auth_failed);
  EXPECT_EQ(sign(tcti, key, as_bytes(std::string_view("x")), std::nullopt).error(), HwKeyError::auth_failed);
  std::optional<SecretString> short_pin;
  // Three characters are refused when the key is made, while the four of "2468" above were
  // accepted.
  short_pin.emplace("123");
  EXPECT_EQ(create_key(tcti, data.path(), short_pin, {2, 0}).error(), HwKeyError::invalid);
  EXPECT_EQ(lockout_counter(), 0);
}

TEST_F(TpmKeys, KeyFilesAreCheckedAsTheyAreRead) {
  // 300 seconds are stored as 00 00 01 2C in bytes 10 to 13, which the damage cases below build
  // on.
  auto id = create_key(tcti, data.path(), std::nullopt, {1, 300});
  ASSERT_TRUE(id);
  const auto file = key_folder(data.path()) / (id->to_string() + ".tpm");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_folder(data.path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto key = read_key(data.path(), *id);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->policy, (ConfirmPolicy{1, 300}));
  auto bytes = encode_key(*key);
  ASSERT_TRUE(bytes);
  // Encoding the key that was read gives the file back byte for byte, so reading loses nothing.
  EXPECT_EQ(kts::read_file(file), std::string(bytes->begin(), bytes->end()));
  // The length is given because the magic ends in a zero byte, where a plain C string would stop.
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), std::string("HWKTPM1\0", 8));

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  // Each case spoils one thing in a good file. Clearing byte 9 leaves 300 seconds under code 0,
  // which takes none. Bytes 12 and 13 set to 0 and 10 make the time 10 seconds, below the least of
  // 30. A length of 15 is one short of the fixed header.
  const Case cases[] = {
      {"magic", [](Bytes& b) { b[6] = '2'; }},
      {"PIN flag 2", [](Bytes& b) { b[8] = 2; }},
      {"seconds under a policy without them", [](Bytes& b) { b[9] = 0; }},
      {"seconds out of range", [](Bytes& b) { b[12] = 0; b[13] = 10; }},
      {"a byte more", [](Bytes& b) { b.push_back(0); }},
      {"a byte less", [](Bytes& b) { b.pop_back(); }},
      {"short", [](Bytes& b) { b.resize(15); }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that damage does not add up and hide which check refused it.
    Bytes b = *bytes;
    c.damage(b);
    EXPECT_EQ(decode_key(b).error(), HwKeyError::invalid) << c.name;
  }
  // Another key's public area under this key's flags: the template check refuses it.
  StoredTpmKey other = *key;
  // The key was made without a PIN, so its public area no longer agrees with the flag.
  other.has_pin = true;
  EXPECT_EQ(public_point(other).error(), HwKeyError::invalid);

  // A folder others can read, or a link in its place, is not used.
  fs::permissions(key_folder(data.path()), fs::perms(0755));
  EXPECT_EQ(read_key(data.path(), *id).error(), HwKeyError::storage);
  // Narrowed again before the next step. Otherwise the link would be refused for the mode of its
  // target, and delete_key below would fail too.
  fs::permissions(key_folder(data.path()), fs::perms(0700));
  kts::TempDir elsewhere;
  fs::create_directory_symlink(key_folder(data.path()), elsewhere / "hwkeys");
  EXPECT_EQ(read_key(elsewhere.path(), *id).error(), HwKeyError::storage);

  ASSERT_TRUE(delete_key(data.path(), *id));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(delete_key(data.path(), *id)) << "a key already gone";
}

// Each probe status as the availability record; the two fixed bytes never change.
TEST(TpmAccess, TheAvailabilityRecordSaysWhy) {
  struct Case {
    ProbeStatus status;
    TpmAvailability record;
  };
  // Only ready sets the first field. Each other status keeps a reason of its own, so a caller can
  // tell a missing TPM from one it may not open.
  const Case cases[] = {
      {ProbeStatus::ready, {true, 0, 2, TpmReason::none}},
      {ProbeStatus::absent, {false, 0, 2, TpmReason::absent}},
      {ProbeStatus::permission, {false, 0, 2, TpmReason::permission}},
      {ProbeStatus::owner, {false, 0, 2, TpmReason::owner}},
      {ProbeStatus::unavailable, {false, 0, 2, TpmReason::unavailable}},
  };
  for (const auto& c : cases) EXPECT_EQ(availability_of(c.status), c.record) << int(c.status);
  EXPECT_EQ(sizeof(TpmAvailability), 4u);
  // A device path that does not exist counts as absent, whereas a TCTI name that cannot be loaded
  // counts as unavailable.
  EXPECT_EQ(availability("device:/dev/korvane-no-such-tpm"), (TpmAvailability{false, 0, 2, TpmReason::absent}));
  EXPECT_EQ(availability("no-such-tcti-korvane:x"), (TpmAvailability{false, 0, 2, TpmReason::unavailable}));
  kts::TempDir dir;
  const auto node = dir / "tpm";
  // An empty file with no permission bits stands in for a device node that this user may not open.
  write_bytes(node, {});
  ::chmod(node.c_str(), 0);
  if (::geteuid() != 0) {  // root opens it anyway
    EXPECT_EQ(availability("device:" + node.string()).reason, TpmReason::permission);
  }
}

// A TPM whose owner has a password: no key can be made under its storage
// hierarchy, and the record says so.
TEST_F(TpmKeys, AnOwnerPasswordMakesTheTpmUnavailable) {
  // Taken before the password is set, so the change to owner below can only come from the
  // password.
  EXPECT_EQ(availability(tcti), (TpmAvailability{true, 0, 2, TpmReason::none}));
  auto changed = tool({"tpm2_changeauth", "-c", "owner", "owner-secret"});
  ASSERT_EQ(changed.status, 0) << changed.output;
  EXPECT_EQ(availability(tcti), (TpmAvailability{false, 0, 2, TpmReason::owner}));
  EXPECT_EQ(create_key(tcti, data.path(), std::nullopt, {2, 0}).error(), HwKeyError::owner);
}

TEST(TpmAccess, WhereTheTpmIsAndWhetherItAnswers) {
  {
    const char* was = std::getenv("TPM2TOOLS_TCTI");
    // Copied at once, because the pointer from getenv may not outlive the changes to the variable
    // that follow.
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::unsetenv("TPM2TOOLS_TCTI");
    EXPECT_EQ(tcti_from_env(), "device:/dev/tpmrm0");
    ::setenv("TPM2TOOLS_TCTI", "swtpm:host=127.0.0.1,port=1", 1);
    EXPECT_EQ(tcti_from_env(), "swtpm:host=127.0.0.1,port=1");
    ::setenv("TPM2TOOLS_TCTI", "device:\xff", 1);
    // A value that is not valid UTF-8 gives nothing, rather than falling back to the default
    // device.
    EXPECT_EQ(tcti_from_env(), std::nullopt);
    if (saved) ::setenv("TPM2TOOLS_TCTI", saved->c_str(), 1);
    else ::unsetenv("TPM2TOOLS_TCTI");
  }
  EXPECT_EQ(probe("device:/dev/korvane-no-such-tpm"), ProbeStatus::absent);
  const auto id = RecordId::make();
  EXPECT_EQ(key_reference(id), "tpm2:" + id.to_string());
  // What comes before needs no TPM and is checked on every machine. The rest needs a running
  // swtpm.
  if (!kts::Swtpm::available()) return;
  kts::Swtpm tpm;
  EXPECT_EQ(probe(tpm.tcti()), ProbeStatus::ready);
  // The variables meant for tpm2-tools are read by tcti_from_env as well, so both end up at the
  // same TPM.
  kts::ScopedEnv env(tpm.env());
  auto from_env = tcti_from_env();
  ASSERT_TRUE(from_env);
  EXPECT_EQ(probe(*from_env), ProbeStatus::ready);
}

}  // namespace
}  // namespace korvane::tpm
