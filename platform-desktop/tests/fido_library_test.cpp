// Loading libfido2: stand-ins named "libfido2.so.1" (one complete, one
// lacking a function) and the real library, which finds no device here.
#include "platform-desktop/fido/library.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform-desktop/fido/functions.h"
#include "testsupport/testsupport.h"

namespace korvane::fido {
namespace {

namespace fs = std::filesystem;
namespace kts = korvane::testsupport;

const fs::path kStubs = KORVANE_FIDO_STUB_DIR;

// A variable of the loaded stand-in; null when it is not loaded.
template <class T>
T* stub_value(const fs::path& lib, const char* name) {
  void* h = ::dlopen(lib.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return nullptr;
  auto* v = static_cast<T*>(::dlsym(h, name));
  ::dlclose(h);
  return v;
}

TEST(Fido2Library, ACompleteLibraryIsStartedOnceForFido2Only) {
  const auto lib = kStubs / "full/libfido2.so.1";
  auto loaded = load_library_from(lib);
  ASSERT_TRUE(loaded);
  auto* calls = stub_value<int>(lib, "korvane_stub_init_calls");
  ASSERT_TRUE(calls);
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(*stub_value<int>(lib, "korvane_stub_init_flags"), FIDO_DISABLE_U2F_FALLBACK);
  EXPECT_TRUE(loaded->device_paths().empty());

  // The open-device registry: each operation takes out its own entry only.
  int first = 0, second = 0;
  EXPECT_FALSE(loaded->cancel("/dev/hidraw0"));
  loaded->hold_open("/dev/hidraw0", &first);
  loaded->hold_open("/dev/hidraw0", &second);
  loaded->release_open("/dev/hidraw0", &first);
  EXPECT_TRUE(loaded->cancel("/dev/hidraw0"));
  EXPECT_EQ(*stub_value<void*>(lib, "korvane_stub_cancelled"), &second);
  loaded->release_open("/dev/hidraw0", &second);
  EXPECT_FALSE(loaded->cancel("/dev/hidraw0"));

  loaded.reset();
  EXPECT_EQ(stub_value<int>(lib, "korvane_stub_init_calls"), nullptr) << "unloaded with its last reference";
}

TEST(Fido2Library, OneMissingFunctionMeansNoSecurityKeys) {
  const auto lib = kStubs / "lacking/libfido2.so.1";
  EXPECT_EQ(load_library_from(lib), nullptr);
  EXPECT_EQ(stub_value<int>(lib, "korvane_stub_init_calls"), nullptr) << "unloaded again, never started";
  EXPECT_EQ(load_library_from("libkorvane-no-such-library.so.1"), nullptr);
}

// The stand-in's scripted devices, laid out as its C struct.
struct StubDevice {
  const char* path;
  const char* manufacturer;
  const char* product;
  int opens;
  int open_error;
  int fido2, winhello, has_pin, has_uv, credman;
  int algorithms[4];
  int algorithm_count;
};

TEST(Fido2Library, DevicesAreListedWithWhatTheyCanDo) {
  const auto lib = kStubs / "full/libfido2.so.1";
  auto loaded = load_library_from(lib);
  ASSERT_TRUE(loaded);
  auto* devices = stub_value<StubDevice>(lib, "korvane_stub_devices");
  auto* count = stub_value<int>(lib, "korvane_stub_device_count");
  auto* open = stub_value<int>(lib, "korvane_stub_open_devices");
  ASSERT_TRUE(devices && count && open);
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
  std::vector<SecurityKeyDevice> want{
      {"/dev/hidraw1", "Yubico YubiKey 5", true, true, true, true, false, false, PinState::set, 0},
      {"/dev/hidraw2", "/dev/hidraw2", false, true, false, true, true, false, PinState::none, 0},
      {"windows://hello", "Hello", false, false, false, false, true, true, PinState::not_applicable, 3},
  };
  EXPECT_EQ(*listed, want);
  EXPECT_EQ(*open, 0) << "every device is closed again";

  // Only the first 16 of the manifest are looked at.
  std::vector<std::string> paths(20);  // the stand-in keeps pointers into these
  for (int i = 0; i < 20; ++i) {
    paths[i] = "/dev/hidraw" + std::to_string(10 + i);
    devices[i] = {paths[i].c_str(), "M", "P", 1, 0, 1, 0, 0, 0, 0, {-7}, 1};
  }
  *count = 20;
  listed = loaded->devices();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 16u);
  *count = 0;
  EXPECT_TRUE(loaded->devices()->empty());
}

// Run in a child whose LD_LIBRARY_PATH names a stand-in's folder.
TEST(Fido2Library, DISABLED_LoadByName) {
  auto loaded = load_library();
  ASSERT_TRUE(loaded);
  void* h = ::dlopen("libfido2.so.1", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_TRUE(h);
  EXPECT_NE(::dlsym(h, "korvane_stub_full"), nullptr) << "the stand-in, not the system's library";
  ::dlclose(h);
}

TEST(Fido2Library, TheNameIsLookedUpAlongTheLibraryPath) {
  for (const char* variant : {"full", "lacking"}) {
    auto r = kts::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                       "--gtest_filter=Fido2Library.DISABLED_LoadByName"},
                      std::nullopt, {"LD_LIBRARY_PATH=" + (kStubs / variant).string()});
    EXPECT_EQ(r.status == 0, std::string(variant) == "full") << variant << "\n" << r.output;
  }
}

// The real libfido2: it loads, and no device can exist on this machine.
TEST(Fido2Library, TheSystemLibraryFindsNoDevice) {
  auto loaded = load_library();
  KORVANE_REQUIRE_PEER(loaded, "libfido2.so.1");
  EXPECT_TRUE(loaded->device_paths().empty());
}

}  // namespace
}  // namespace korvane::fido
