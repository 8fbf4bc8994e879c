// Loading libfido2: stand-ins named "libfido2.so.1" (one complete, one
// lacking a function) and the real library, which finds no device here.
#include "platform-desktop/fido/library.h"

#include <dlfcn.h>

#include <filesystem>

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
