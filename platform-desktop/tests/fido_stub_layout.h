/*
 * Lets tests script the libfido2 stub from outside and read back what it was asked. stub_value()
 * finds a variable inside the loaded stub by name, and the structs give that memory its C++ shape.
 * Field order, types and array sizes must match the C side exactly, as nothing checks them across
 * the symbol lookup.
 */
#pragma once
// The test-only libfido2 stand-in's scripted state, laid out as its C
// structs (tests/data/fido_stub.c), and the way to reach it once loaded.
#include <dlfcn.h>

#include <cstddef>
#include <filesystem>

namespace korvane::fido::testing {

inline std::filesystem::path stub_library(const char* variant = "full") {
  return std::filesystem::path(KORVANE_BINARY_DIR) / "platform-desktop/fido-stub" / variant / "libfido2.so.1";
}

// A variable of the loaded stand-in; null when it is not loaded.
template <class T>
T* stub_value(const std::filesystem::path& lib, const char* name) {
  // RTLD_NOLOAD still takes a reference, which the dlclose() below gives back. The returned
  // pointer therefore keeps nothing loaded and dangles once the code under test drops the library.
  void* h = ::dlopen(lib.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return nullptr;
  auto* v = static_cast<T*>(::dlsym(h, name));
  ::dlclose(h);
  return v;
}

struct StubDevice {
  const char* path;
  const char* manufacturer;
  const char* product;
  int opens;
  int open_error;
  int fido2, winhello, has_pin, has_uv, credman;
  // Only the first algorithm_count entries count.
  int algorithms[4];
  int algorithm_count;
};

struct StubAssertion {
  int result;
  int retries;
  std::size_t count;
  unsigned char sig[80];
  std::size_t sig_len;
  unsigned char flags;
  unsigned int counter;
  char rp[64];
  unsigned char cred[64];
  std::size_t cred_len;
  unsigned char clientdata[64];
  std::size_t clientdata_len;
  int up, uv;
  int had_pin;
  char pin[64];
};

struct StubCred {
  int type;
  unsigned char pubkey[80];
  std::size_t pubkey_len;
  unsigned char id[64];
  std::size_t id_len;
  unsigned char user_id[64];
  std::size_t user_id_len;
  int prot;
};
struct StubResident {
  const char* rp;
  StubCred cred;
};

struct StubCredential {
  int result;
  int type_made;
  unsigned char pubkey[80];
  std::size_t pubkey_len;
  unsigned char id[64];
  std::size_t id_len;
  int type_set;
  char rp[64];
  unsigned char clientdata[64];
  std::size_t clientdata_len;
  unsigned char user_id[64];
  std::size_t user_id_len;
  char user_name[32];
  int rk;
  int prot_set;
  int had_pin;
};

}  // namespace korvane::fido::testing
