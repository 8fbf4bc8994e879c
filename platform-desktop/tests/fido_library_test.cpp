// Loading libfido2: stand-ins named "libfido2.so.1" (one complete, one
// lacking a function) and the real library, which finds no device here.
#include "platform-desktop/fido/library.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform-desktop/fido/functions.h"
#include "platform-desktop/tests/fido_stub_layout.h"
#include "testsupport/testsupport.h"

namespace korvane::fido {
namespace {

namespace fs = std::filesystem;
namespace kts = korvane::testsupport;
using namespace testing;

// Holds one folder per variant, "full" and "lacking". The file name inside is the same in both, so
// a variant can be picked by path here or by search path in the child process below.
const fs::path kStubs = KORVANE_FIDO_STUB_DIR;


TEST(Fido2Library, ACompleteLibraryIsStartedOnceForFido2Only) {
  const auto lib = kStubs / "full/libfido2.so.1";
  auto loaded = load_library_from(lib);
  ASSERT_TRUE(loaded);
  // Points into the loaded library's own data, so it is good only while `loaded` holds the
  // library. The check after reset() therefore looks the symbol up afresh instead of reading
  // through this pointer.
  auto* calls = stub_value<int>(lib, "korvane_stub_init_calls");
  ASSERT_TRUE(calls);
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(*stub_value<int>(lib, "korvane_stub_init_flags"), FIDO_DISABLE_U2F_FALLBACK);
  auto devices = loaded->devices();
  // An error and an empty list both pass; all that matters at this point is that no device turns
  // up.
  EXPECT_TRUE(!devices || devices->empty());

  // The open-device registry: each operation takes out its own entry only.
  int first = 0, second = 0;
  EXPECT_FALSE(loaded->cancel("/dev/hidraw0"));
  // Two operations on the same path, told apart by their handle pointer. Releasing &first must
  // leave &second registered, so the cancel that follows reaches &second; removing by path alone
  // would drop both and make that cancel return false.
  loaded->hold_open("/dev/hidraw0", &first);
  loaded->hold_open("/dev/hidraw0", &second);
  loaded->release_open("/dev/hidraw0", &first);
  EXPECT_TRUE(loaded->cancel("/dev/hidraw0"));
  EXPECT_EQ(*stub_value<void*>(lib, "korvane_stub_cancelled"), &second);
  loaded->release_open("/dev/hidraw0", &second);
  EXPECT_FALSE(loaded->cancel("/dev/hidraw0"));

  loaded.reset();
  // stub_value() never loads anything itself, so null here proves that the last reference is gone.
  // A leaked handle anywhere would keep the symbol reachable.
  EXPECT_EQ(stub_value<int>(lib, "korvane_stub_init_calls"), nullptr) << "unloaded with its last reference";
}

TEST(Fido2Library, OneMissingFunctionMeansNoSecurityKeys) {
  const auto lib = kStubs / "lacking/libfido2.so.1";
  // The load is all or nothing: one unresolved function gives null, and the half-usable library
  // has to be closed again, which the next check sees from outside.
  EXPECT_EQ(load_library_from(lib), nullptr);
  EXPECT_EQ(stub_value<int>(lib, "korvane_stub_init_calls"), nullptr) << "unloaded again, never started";
  EXPECT_EQ(load_library_from("libkorvane-no-such-library.so.1"), nullptr);
}


// The script is written straight into the stub's variables, then devices() is compared with what
// those rows should become. Five rows go in and three come out: the one without FIDO2 and the one
// that does not open are dropped without failing the listing.
TEST(Fido2Library, DevicesAreListedWithWhatTheyCanDo) {
  const auto lib = kStubs / "full/libfido2.so.1";
  auto loaded = load_library_from(lib);
  ASSERT_TRUE(loaded);
  auto* devices = stub_value<StubDevice>(lib, "korvane_stub_devices");
  auto* count = stub_value<int>(lib, "korvane_stub_device_count");
  auto* open = stub_value<int>(lib, "korvane_stub_open_devices");
  ASSERT_TRUE(devices && count && open);
  // Columns follow StubDevice: path, manufacturer, product, opens, open_error, fido2, winhello,
  // has_pin, has_uv, credman, algorithms and their count. The first row thus opens, speaks FIDO2,
  // has a PIN set and manages credentials, but has no built-in verification.
  const StubDevice script[] = {
      {"/dev/hidraw1", "Yubico", "YubiKey 5", 1, 0, 1, 0, 1, 0, 1, {-7, -8}, 2},
      {"/dev/hidraw2", nullptr, nullptr, 1, 0, 1, 0, 0, 1, 0, {-7}, 1},           // no strings, no EdDSA
      {"/dev/hidraw3", "Old", "U2F only", 1, 0, 0, 0, 0, 0, 0, {}, 0},            // left out
      {"/dev/hidraw4", "Gone", "Unplugged", 0, -7, 1, 0, 0, 0, 0, {-8}, 1},        // does not open: skipped
      {"windows://hello", "", "Hello", 1, 0, 0, 1, 1, 1, 1, {-8}, 1},
  };
  std::copy(std::begin(script), std::end(script), devices);
  *count = std::size(script);
  auto listed = loaded->devices();
  ASSERT_TRUE(listed);
  // The label joins manufacturer and product with a space. With neither string the path takes its
  // place, and an empty manufacturer adds no leading space, giving "Hello". The last row has
  // has_pin 1 in the script, yet its PIN state is not_applicable because winhello is set.
  std::vector<SecurityKeyDevice> want{
      {"/dev/hidraw1", "Yubico YubiKey 5", true, true, true, true, false, false, PinState::set, 0},
      {"/dev/hidraw2", "/dev/hidraw2", false, true, false, true, true, false, PinState::none, 0},
      {"windows://hello", "Hello", false, false, false, false, true, true, PinState::not_applicable, 3},
  };
  EXPECT_EQ(*listed, want);
  EXPECT_EQ(*open, 0) << "every device is closed again";

  // Only the first 16 of the manifest are looked at.
  std::vector<std::string> paths(20);  // the stand-in keeps pointers into these
  // `paths` has its full size before the first c_str() is taken. Growing it inside the loop could
  // move the strings and leave earlier rows pointing at freed memory.
  for (int i = 0; i < 20; ++i) {
    paths[i] = "/dev/hidraw" + std::to_string(10 + i);
    devices[i] = {paths[i].c_str(), "M", "P", 1, 0, 1, 0, 0, 0, 0, {-7}, 1};
  }
  *count = 20;
  listed = loaded->devices();
  ASSERT_TRUE(listed);
  // Twenty usable devices are offered, so the four missing ones are cut by the limit and not by
  // any filter.
  EXPECT_EQ(listed->size(), 16u);
  *count = 0;
  EXPECT_TRUE(loaded->devices()->empty());
}


TEST(Fido2Library, AnAssertionAsksTheDeviceAndMapsWhatItAnswers) {
  const auto lib = kStubs / "full/libfido2.so.1";
  auto loaded = load_library_from(lib);
  ASSERT_TRUE(loaded);
  auto* devices = stub_value<StubDevice>(lib, "korvane_stub_devices");
  auto* count = stub_value<int>(lib, "korvane_stub_device_count");
  auto* open = stub_value<int>(lib, "korvane_stub_open_devices");
  // Counts opens and is not lowered by a close, unlike `open`. It can therefore show that a device
  // was never touched, where `open` would read 0 after an open and close as well.
  auto* opened_ever = stub_value<int>(lib, "korvane_stub_opened_ever");
  auto* script = stub_value<StubAssertion>(lib, "korvane_stub_assert");
  ASSERT_TRUE(devices && count && open && opened_ever && script);
  devices[0] = {"/dev/hidraw1", "Yubico", "YubiKey 5", 1, 0, 1, 0, 1, 0, 1, {-8}, 1};
  *count = 1;
  const SecurityKeyDevice device{"/dev/hidraw1", "Yubico YubiKey 5", true, true, true, true, false, false,
                                 PinState::set, 0};
  // Application, credential id {1, 2, 3} and signed data {9, 8, 7, 6} stay fixed; only the PIN and
  // the wish for verification vary. The two byte strings differ in content and length, so swapping
  // them on the way to the library would show.
  const auto request = [](std::optional<std::string> pin, bool uv) {
    AssertionRequest r{"ssh:", Bytes{1, 2, 3}, Bytes{9, 8, 7, 6}, std::nullopt, true, uv};
    if (pin) r.pin.emplace(*pin);
    return r;
  };

  *script = {};
  // The script was just zeroed, so result 0 lets the call succeed and one statement with a
  // three-byte signature comes back.
  script->count = 1;
  script->sig_len = 3;
  script->sig[0] = 0xAA, script->sig[1] = 0xBB, script->sig[2] = 0xCC;
  // Bits 0x01 (user present) and 0x04 (user verified) of the authenticator flags. They must reach
  // the caller unchanged along with the counter, since both are part of what the signature covers.
  script->flags = 0x05;
  script->counter = 77;
  auto signed_ = loaded->get_assertion(device, request(std::nullopt, true));
  ASSERT_TRUE(signed_);
  EXPECT_EQ(*signed_, (Assertion{Bytes{0xAA, 0xBB, 0xCC}, 77, 0x05}));
  EXPECT_STREQ(script->rp, "ssh:");
  EXPECT_EQ(Bytes(script->cred, script->cred + script->cred_len), (Bytes{1, 2, 3}));
  EXPECT_EQ(Bytes(script->clientdata, script->clientdata + script->clientdata_len), (Bytes{9, 8, 7, 6}));
  EXPECT_EQ(script->up, FIDO_OPT_TRUE);
  EXPECT_EQ(script->uv, FIDO_OPT_TRUE) << "verification asked of the device itself without a PIN";
  EXPECT_EQ(script->had_pin, 0);
  EXPECT_EQ(*open, 0);
  // A path left registered would hand a later cancel() a handle that is already closed.
  EXPECT_FALSE(loaded->cancel(device.path)) << "out of the registry once done";

  // With a PIN the device verifies through it; a wrong one tells the tries left when the device does.
  *script = {};
  script->result = FIDO_ERR_PIN_INVALID;
  script->retries = 5;
  auto wrong = loaded->get_assertion(device, request("1234", true));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, keys::SecurityKeyError::pin_invalid);
  EXPECT_EQ(wrong.error().retries, 5u);
  // The request asked for verification, but the PIN already provides it, so the separate option is
  // left out.
  EXPECT_EQ(script->uv, FIDO_OPT_OMIT);
  EXPECT_STREQ(script->pin, "1234");
  // A negative count means the stub has no number of tries to give. That must come out as no
  // value, never as 0, which would read as a blocked PIN.
  script->retries = -1;
  EXPECT_EQ(loaded->get_assertion(device, request("1234", false)).error().retries, std::nullopt);

  // "Operation denied" is a PIN request only when no PIN was given.
  script->result = FIDO_ERR_OPERATION_DENIED;
  // The same code gives two results. Without a PIN the caller is told to ask for one; with a PIN,
  // asking again would not help, so it becomes a general error carrying the code in decimal (0x27
  // is 39).
  EXPECT_EQ(loaded->get_assertion(device, request(std::nullopt, false)).error().kind,
            keys::SecurityKeyError::pin_required);
  EXPECT_EQ(loaded->get_assertion(device, request("1234", false)).error(),
            keys::SecurityKeyError::of(keys::SecurityKeyError::other, "libfido2 error 39"));

  // A PIN holding a NUL never reaches the device, which is not even opened.
  const int before = *opened_ever;
  // The length 5 is passed because a plain C string would end at the NUL. The literal is split in
  // two since "\0" directly followed by 34 would be read as the single octal escape \034.
  auto nul = loaded->get_assertion(device, request(std::string("12\0" "34", 5), false));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), keys::SecurityKeyError::of(keys::SecurityKeyError::pin_invalid));
  EXPECT_EQ(*opened_ever, before);

  // Two statements, or a device that does not open.
  *script = {};
  // One credential id was asked about, so exactly one statement may come back; with two, neither
  // is picked.
  script->count = 2;
  EXPECT_EQ(loaded->get_assertion(device, request(std::nullopt, false)).error().text, "unexpected assertion count");
  // The script still holds two statements, but a failed open ends the call before they are read.
  // The open error decides the kind: a transport error means the device has gone, while -7 means
  // there is no such device.
  devices[0].opens = 0;
  devices[0].open_error = FIDO_ERR_RX;
  EXPECT_EQ(loaded->get_assertion(device, request(std::nullopt, false)).error().kind,
            keys::SecurityKeyError::device_removed);
  devices[0].open_error = -7;
  EXPECT_EQ(loaded->get_assertion(device, request(std::nullopt, false)).error().kind,
            keys::SecurityKeyError::no_device);
  // Covers the error paths above too: neither a refused assertion nor a failed open may leave a
  // device counted as open.
  EXPECT_EQ(*open, 0);
}

// A table for codes whose result does not hang on device state. "Operation denied", which depends
// on whether a PIN was given, is checked through get_assertion() above.
TEST(Fido2Library, ResultCodesMapOntoTheSharedErrors) {
  using E = keys::SecurityKeyError;
  struct Case {
    int code;
    bool pin_given;
    E want;
  };
  // Codes that share a kind with others keep their number in the text, in decimal: 0x26 becomes
  // "libfido2 error 38" and 0x2B becomes 43. Kinds that say enough by themselves carry no text,
  // and an unlisted code such as -9 falls through to `other`.
  const Case cases[] = {
      {FIDO_ERR_RX, false, E::of(E::device_removed)},
      {FIDO_ERR_TX, true, E::of(E::device_removed)},
      {FIDO_ERR_TIMEOUT, false, E::of(E::timeout)},
      {FIDO_ERR_USER_ACTION_TIMEOUT, false, E::of(E::timeout)},
      {FIDO_ERR_ACTION_TIMEOUT, false, E::of(E::timeout)},
      {FIDO_ERR_INVALID_CREDENTIAL, false, E::of(E::no_credentials)},
      {FIDO_ERR_NO_CREDENTIALS, false, E::of(E::no_credentials)},
      {FIDO_ERR_UNSUPPORTED_ALGORITHM, false, E::of(E::unsupported, "libfido2 error 38")},
      {FIDO_ERR_UNSUPPORTED_OPTION, false, E::of(E::unsupported, "libfido2 error 43")},
      {FIDO_ERR_KEY_STORE_FULL, false, E::of(9)},
      {FIDO_ERR_KEEPALIVE_CANCEL, false, E::of(E::cancelled)},
      {FIDO_ERR_PIN_BLOCKED, true, E::of(E::pin_blocked)},
      {FIDO_ERR_PIN_AUTH_BLOCKED, true, E::of(E::pin_blocked)},
      {FIDO_ERR_PIN_NOT_SET, false, E::of(5)},
      {FIDO_ERR_PIN_REQUIRED, false, E::of(E::pin_required)},
      {FIDO_ERR_UV_BLOCKED, false, E::of(6)},
      {-9, false, E::of(E::other, "libfido2 error -9")},
  };
  for (const auto& c : cases) EXPECT_EQ(map_fido_error(c.code, c.pin_given), c.want) << c.code;
}



// Checks both directions of an enrolment: which options reach the library for each kind of key,
// and how the returned credential is turned into the key's fields. The last part covers the check
// for a resident key that exists already.
TEST(Fido2Library, EnrolmentSetsWhatTheKeyAsksAndReadsTheCredentialBack) {
  const auto lib = kStubs / "full/libfido2.so.1";
  auto loaded = load_library_from(lib);
  ASSERT_TRUE(loaded);
  auto* devices = stub_value<StubDevice>(lib, "korvane_stub_devices");
  auto* count = stub_value<int>(lib, "korvane_stub_device_count");
  auto* open = stub_value<int>(lib, "korvane_stub_open_devices");
  auto* script = stub_value<StubCredential>(lib, "korvane_stub_cred");
  ASSERT_TRUE(devices && count && open && script);
  devices[0] = {"/dev/hidraw1", "Yubico", "YubiKey 5", 1, 0, 1, 0, 1, 0, 1, {-8}, 1};
  *count = 1;
  // Not const, because credential_management starts out false and is switched on further down for
  // the duplicate check.
  SecurityKeyDevice device{"/dev/hidraw1", "Yubico YubiKey 5", true, true, false, true, false, false, PinState::set, 0};
  // The all-zero user id matters later: it is what has to match the resident entry's user id for
  // the duplicate check to fire.
  const auto request = [](bool ed25519, bool resident, bool uv) {
    RegistrationRequest r;
    r.application = "ssh:work";
    r.challenge.fill(7);
    r.user_id.fill(0);
    r.ed25519 = ed25519;
    r.resident = resident;
    r.verification_required = uv;
    return r;
  };
  // The first four members are the input; the rest is what the stub should have been told and the
  // flags the result should carry.
  struct Case {
    const char* name;
    bool ed25519, resident, uv;
    std::size_t key_len;
    int type_set, rk, prot_set;
    std::uint8_t flags;
  };
  // The flags add up from 0x01 for touch, 0x04 for required verification and 0x20 for resident, so
  // a resident key with verification has 0x25. A resident key without it still gets the weaker
  // protection level, while a plain key sets none and leaves 0.
  const Case cases[] = {
      {"ed25519, plain", true, false, false, 32, -8, 0, 0, 0x01},
      {"ecdsa, verification", false, false, true, 64, -7, 0, FIDO_CRED_PROT_UV_REQUIRED, 0x05},
      {"resident", true, true, false, 32, -8, FIDO_OPT_TRUE, FIDO_CRED_PROT_UV_OPTIONAL_WITH_ID, 0x21},
      {"resident, verification", true, true, true, 32, -8, FIDO_OPT_TRUE, FIDO_CRED_PROT_UV_REQUIRED, 0x25},
  };
  for (const auto& c : cases) {
    *script = {};
    // The script is cleared for each case, so an option the code does not set reads as 0 and
    // cannot be left over from the case before.
    script->pubkey_len = c.key_len;
    std::fill(script->pubkey, script->pubkey + c.key_len, 0x11);
    script->id_len = 2;
    script->id[0] = 0xAB, script->id[1] = 0xCD;
    auto made = loaded->make_credential(device, request(c.ed25519, c.resident, c.uv));
    ASSERT_TRUE(made) << c.name << ": " << made.error().text;
    EXPECT_EQ(script->type_set, c.type_set) << c.name;
    EXPECT_EQ(script->rk, c.rk) << c.name;
    EXPECT_EQ(script->prot_set, c.prot_set) << c.name;
    EXPECT_STREQ(script->rp, "ssh:work") << c.name;
    EXPECT_STREQ(script->user_name, "openssh") << c.name;
    // The challenge arrives whole as client data, all 32 bytes.
    EXPECT_EQ(script->clientdata_len, 32u) << c.name;
    EXPECT_EQ(made->flags, c.flags) << c.name;
    EXPECT_EQ(made->ed25519, c.ed25519) << c.name;
    // The library returns a P-256 key as bare X and Y, 64 bytes. The result puts 0x04, the mark of
    // an uncompressed point, in front and so has 65; an Ed25519 key stays at 32.
    EXPECT_EQ(made->public_key.size(), c.ed25519 ? 32u : 65u) << c.name;
    if (!c.ed25519) EXPECT_EQ(made->public_key[0], 0x04) << c.name;
    EXPECT_EQ(made->key_handle, (Bytes{0xAB, 0xCD})) << c.name;
    EXPECT_EQ(made->application, "ssh:work") << c.name;
  }
  // A P-256 key of the wrong length is no credential.
  *script = {};
  // One byte short of X and Y. Without a length check the 0x04 prefix would still be added and a
  // malformed key handed out.
  script->pubkey_len = 63;
  EXPECT_EQ(loaded->make_credential(device, request(false, false, false)).error().text, "unexpected credential");
  // The device's refusal, mapped; every device closed again.
  *script = {};
  script->result = FIDO_ERR_PIN_REQUIRED;
  EXPECT_EQ(loaded->make_credential(device, request(true, false, false)).error().kind,
            keys::SecurityKeyError::pin_required);
  EXPECT_EQ(*open, 0);
  // A resident key for an application and user id the device keeps already is not made twice.
  device.credential_management = true;
  auto* residents = stub_value<StubResident>(lib, "korvane_stub_residents");
  auto* resident_count = stub_value<int>(lib, "korvane_stub_resident_count");
  ASSERT_TRUE(residents && resident_count);
  // Same application and 32 zero bytes of user id, just as request() builds them. Both must match
  // for the entry to count as the same key.
  residents[0] = {"ssh:work", {-8, {}, 32, {1}, 1, {}, 32, 2}};
  *resident_count = 1;
  *script = {};
  script->pubkey_len = 32;
  // The script would deliver a valid 32-byte key, so this error can only come from the check made
  // beforehand.
  EXPECT_EQ(loaded->make_credential(device, request(true, true, false)).error(),
            keys::SecurityKeyError::of(keys::SecurityKeyError::credential_exists));
  auto again = request(true, true, false);
  // The matching entry is still listed; only this flag lets the enrolment through.
  again.replace_existing = true;
  EXPECT_TRUE(loaded->make_credential(device, std::move(again))) << "asked to replace it, the device is asked";
  *resident_count = 0;
  EXPECT_EQ(*open, 0);
}

TEST(Fido2Library, ResidentKeysOfSshApplicationsAreListed) {
  const auto lib = kStubs / "full/libfido2.so.1";
  auto loaded = load_library_from(lib);
  ASSERT_TRUE(loaded);
  auto* devices = stub_value<StubDevice>(lib, "korvane_stub_devices");
  auto* count = stub_value<int>(lib, "korvane_stub_device_count");
  auto* open = stub_value<int>(lib, "korvane_stub_open_devices");
  auto* residents = stub_value<StubResident>(lib, "korvane_stub_residents");
  auto* resident_count = stub_value<int>(lib, "korvane_stub_resident_count");
  auto* rp_result = stub_value<int>(lib, "korvane_stub_rp_result");
  ASSERT_TRUE(devices && count && open && residents && resident_count && rp_result);
  devices[0] = {"/dev/hidraw1", "Yubico", "YubiKey 5", 1, 0, 1, 0, 1, 0, 1, {-8}, 1};
  *count = 1;
  SecurityKeyDevice device{"/dev/hidraw1", "Yubico YubiKey 5", true, true, true, true, false, false, PinState::set, 0};
  // The last number of each entry is its protection level, from which the flags are rebuilt. Level
  // 3 requires verification and gives 0x21 | 0x04 = 0x25; level 2 gives 0x21.
  residents[0] = {"ssh:", {-8, {}, 32, {0xA1}, 1, {}, 32, 3}};
  // A well-formed entry, so nothing but its application, which lacks the "ssh:" prefix, can keep
  // it off the list.
  residents[1] = {"webauthn.io", {-8, {}, 32, {0xB1}, 1, {}, 16, 2}};
  residents[2] = {"ssh:work", {-7, {}, 64, {0xC1}, 1, {}, 32, 2}};
  residents[3] = {"ssh:work", {-7, {}, 63, {0xC2}, 1, {}, 32, 2}};  // not a P-256 key: left out
  *resident_count = 4;
  std::optional<SecretString> pin;
  pin.emplace("1234");
  auto listed = loaded->resident_credentials(device, std::move(pin));
  ASSERT_TRUE(listed) << listed.error().text;
  // Two of four remain: a foreign application and a malformed key are each passed over, and
  // neither fails the whole listing.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].application, "ssh:");
  EXPECT_EQ((*listed)[0].key_handle, Bytes{0xA1});
  EXPECT_EQ((*listed)[0].flags, 0x25) << "resident, and verification its protection asks";
  EXPECT_EQ((*listed)[1].application, "ssh:work");
  EXPECT_EQ((*listed)[1].public_key.size(), 65u);
  EXPECT_EQ((*listed)[1].flags, 0x21);
  EXPECT_EQ(*open, 0);

  *rp_result = FIDO_ERR_OPERATION_DENIED;
  // Unlike get_assertion(), a denied listing without a PIN is not turned into pin_required but
  // stays a general error.
  EXPECT_EQ(loaded->resident_credentials(device, std::nullopt).error(),
            keys::SecurityKeyError::of(keys::SecurityKeyError::other, "libfido2 error 39"));
  *rp_result = 0;
  *resident_count = 0;
  EXPECT_TRUE(loaded->resident_credentials(device, std::nullopt)->empty());
  device.credential_management = false;
  // The stub's device still has credman 1; the refusal follows the description passed in by the
  // caller.
  EXPECT_EQ(loaded->resident_credentials(device, std::nullopt).error(),
            keys::SecurityKeyError::of(keys::SecurityKeyError::unsupported, "credential management"));
}

// Run in a child whose LD_LIBRARY_PATH names a stand-in's folder.
TEST(Fido2Library, DISABLED_LoadByName) {
  auto loaded = load_library();
  ASSERT_TRUE(loaded);
  // RTLD_NOLOAD finds the library only if load_library() has already brought it in, so this cannot
  // load a copy of its own. The symbol looked up next exists in the stub alone.
  void* h = ::dlopen("libfido2.so.1", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_TRUE(h);
  EXPECT_NE(::dlsym(h, "korvane_stub_full"), nullptr) << "the stand-in, not the system's library";
  ::dlclose(h);
}

// The dynamic loader reads LD_LIBRARY_PATH when a process starts, so setting it in this process
// would come too late. The test binary therefore runs itself again with the variable set and only
// the disabled case selected.
TEST(Fido2Library, TheNameIsLookedUpAlongTheLibraryPath) {
  for (const char* variant : {"full", "lacking"}) {
    auto r = kts::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                       "--gtest_filter=Fido2Library.DISABLED_LoadByName"},
                      std::nullopt, {"LD_LIBRARY_PATH=" + (kStubs / variant).string()});
    // With "lacking" the child must fail: the incomplete library is found first, and the search
    // may not go on to a complete one elsewhere.
    EXPECT_EQ(r.status == 0, std::string(variant) == "full") << variant << "\n" << r.output;
  }
}

// The real libfido2: it loads, and no device can exist on this machine.
TEST(Fido2Library, TheSystemLibraryFindsNoDevice) {
  auto loaded = load_library();
  // Without the real library there is nothing to check, so it is treated as a missing peer and not
  // as a failure of the loader.
  KORVANE_REQUIRE_PEER(loaded, "libfido2.so.1");
  auto devices = loaded->devices();
  ASSERT_TRUE(devices) << "the listing itself works";
  EXPECT_TRUE(devices->empty());
}

}  // namespace
}  // namespace korvane::fido
