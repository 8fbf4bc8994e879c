/*
 * Runs security-key operations through a libfido2 table filled by dlopen and dlsym.
 * load_library_from builds the table and hands it, with the library handle, to a Fido2Library.
 * Signing, registration and listing of resident credentials then share one path: refuse text with
 * a NUL, copy the PIN, let on_device open and register the device, make the libfido2 calls in a
 * lambda, and turn a failing code into a SecurityKeyError. The registry of open devices, guarded
 * by one mutex, lets cancel on another thread interrupt a call that is still waiting.
 */
#include "platform-desktop/fido/library.h"

#include <dlfcn.h>

#include <algorithm>

#include "common/text.h"
#include "platform-desktop/fido/functions.h"

namespace korvane::fido {

// Takes over the handle from dlopen. A null handle is accepted, and then nothing is unloaded at
// the end.
Fido2Library::Fido2Library(std::unique_ptr<Functions> functions, void* handle)
    : functions_(std::move(functions)), handle_(handle) {}

Fido2Library::~Fido2Library() {
  // The pointers in functions_ dangle from here on, so no operation may still be running on this
  // object.
  if (handle_) ::dlclose(handle_);
}

// Works in two passes: the manifest's strings are copied out first, then the devices are opened
// one by one to ask what they can do. No value means the listing itself failed; an empty vector
// means it worked but no device was kept.
std::optional<std::vector<SecurityKeyDevice>> Fido2Library::devices() const {
  constexpr std::size_t kMax = 16;
  const auto& f = *functions_;
  const auto text_of = [](const char* p) { return p ? text::to_valid_utf8(p) : std::string(); };
  fido_dev_info_t* list = f.fido_dev_info_new(kMax);
  if (!list) return std::nullopt;
  std::size_t found = 0;
  if (f.fido_dev_info_manifest(list, kMax, &found) != FIDO_OK) {
    f.fido_dev_info_free(&list, kMax);
    return std::nullopt;
  }
  // Copies, because the strings belong to the manifest entries, which are freed before the second
  // pass.
  std::vector<std::pair<std::string, std::string>> listed;  // path, label
  for (std::size_t i = 0; i < found && i < kMax; ++i) {
    const fido_dev_info_t* d = f.fido_dev_info_ptr(list, i);
    if (!d) continue;
    // An empty manufacturer and the product "Key" give " Key", trimmed to "Key". With both empty
    // only the space is left, the trimmed label is empty, and the path takes its place below.
    std::string label = text_of(f.fido_dev_info_manufacturer_string(d)) + " " +
                        text_of(f.fido_dev_info_product_string(d));
    listed.emplace_back(text_of(f.fido_dev_info_path(d)), std::string(text::trim(label)));
  }
  f.fido_dev_info_free(&list, kMax);

  std::vector<SecurityKeyDevice> out;
  for (auto& [path, label] : listed) {
    fido_dev_t* dev = f.fido_dev_new();
    if (!dev) continue;
    if (path.find('\0') != std::string::npos || f.fido_dev_open(dev, path.c_str()) != FIDO_OK) {
      f.fido_dev_free(&dev);
      continue;
    }
    SecurityKeyDevice d;
    d.fido2 = f.fido_dev_is_fido2(dev);
    d.windows_hello = f.fido_dev_is_winhello(dev);
    d.direct_device = !d.windows_hello;
    // Windows Hello counts as unable to manage credentials whatever the library answers.
    // make_credential and resident_credentials test this flag before they list resident
    // credentials.
    d.credential_management = f.fido_dev_supports_credman(dev) && !d.windows_hello;
    d.user_verification = f.fido_dev_has_uv(dev);
    // The device is asked about a PIN only when it speaks FIDO2 and is not Windows Hello.
    d.pin = d.windows_hello || !d.fido2 ? PinState::not_applicable
            : f.fido_dev_has_pin(dev)   ? PinState::set
                                        : PinState::none;
    if (d.fido2 && !d.windows_hello) {
      if (fido_cbor_info_t* info = f.fido_cbor_info_new()) {
        if (f.fido_dev_get_cbor_info(dev, info) == FIDO_OK) {
          const std::size_t n = f.fido_cbor_info_algorithm_count(info);
          // Stops at the first EdDSA entry. If the info cannot be read, supports_ed25519 keeps its
          // default of false.
          for (std::size_t i = 0; i < n && !d.supports_ed25519; ++i)
            d.supports_ed25519 = f.fido_cbor_info_algorithm_cose(info, i) == COSE_EDDSA;
        }
        f.fido_cbor_info_free(&info);
      }
    }
    const bool keep = d.windows_hello || f.fido_dev_is_fido2(dev);  // a U2F-only device is of no use
    f.fido_dev_close(dev);
    f.fido_dev_free(&dev);
    if (!keep) continue;
    // Transport and label both read the path, so they must come before the line that moves it into
    // the result.
    d.transport = path == "windows://hello" ? 3 : 0;
    d.label = label.empty() ? path : label;
    d.path = std::move(path);
    out.push_back(std::move(d));
  }
  return out;
}

// Two operations on one path get two entries under the same key, told apart by their device
// pointers.
void Fido2Library::hold_open(const std::string& path, void* device) {
  std::lock_guard l(m_);
  open_.emplace(path, device);
}

void Fido2Library::release_open(const std::string& path, void* device) {
  std::lock_guard l(m_);
  auto [from, to] = open_.equal_range(path);
  for (auto it = from; it != to; ++it) {
    if (it->second == device) {
      open_.erase(it);
      return;
    }
  }
}

// fido_dev_cancel runs under the lock on purpose: on_device must get the same lock in release_open
// before it closes the device, so a pointer found here stays open until the loop is done.
bool Fido2Library::cancel(const std::string& path) {
  std::lock_guard l(m_);
  auto [from, to] = open_.equal_range(path);
  if (from == to) return false;
  // Every operation registered on this path is told to stop, not just the latest.
  for (auto it = from; it != to; ++it) functions_->fido_dev_cancel(static_cast<fido_dev_t*>(it->second));
  return true;
}

keys::SecurityKeyError map_fido_error(int code, bool pin_given) {
  using E = keys::SecurityKeyError;
  // The numbers the drivers share; 5, 6 and 9 carry these meanings here.
  constexpr std::uint32_t pin_not_set = 5, uv_blocked = 6, key_store_full = 9;
  // Keeps the raw number in the text, so that a code without a case of its own can still be
  // identified.
  const auto other = [code] { return E::of(E::other, "libfido2 error " + std::to_string(code)); };
  switch (code) {
    case FIDO_ERR_RX:
    case FIDO_ERR_TX: return E::of(E::device_removed);
    case FIDO_ERR_TIMEOUT:
    case FIDO_ERR_USER_ACTION_TIMEOUT:
    case FIDO_ERR_ACTION_TIMEOUT: return E::of(E::timeout);
    case FIDO_ERR_INVALID_CREDENTIAL:
    case FIDO_ERR_NO_CREDENTIALS: return E::of(E::no_credentials);
    case FIDO_ERR_UNSUPPORTED_ALGORITHM:
    case FIDO_ERR_UNSUPPORTED_OPTION: return E::of(E::unsupported, "libfido2 error " + std::to_string(code));
    case FIDO_ERR_OPERATION_DENIED: return pin_given ? other() : E::of(E::pin_required);
    case FIDO_ERR_KEY_STORE_FULL: return E::of(key_store_full);
    case FIDO_ERR_KEEPALIVE_CANCEL: return E::of(E::cancelled);
    case FIDO_ERR_PIN_INVALID: return E::of(E::pin_invalid);
    case FIDO_ERR_PIN_BLOCKED:
    case FIDO_ERR_PIN_AUTH_BLOCKED: return E::of(E::pin_blocked);
    case FIDO_ERR_PIN_NOT_SET: return E::of(pin_not_set);
    case FIDO_ERR_PIN_REQUIRED: return E::of(E::pin_required);
    case FIDO_ERR_UV_BLOCKED: return E::of(uv_blocked);
    default: return other();
  }
}

namespace {

// A NUL-terminated copy of a PIN, wiped when it goes.
struct PinCopy {
  std::vector<char> bytes;
  // No PIN and an empty PIN stay distinct: without one, bytes is empty and get() returns null,
  // which libfido2 takes as "no PIN"; an empty one becomes a single NUL and get() returns an empty
  // string.
  explicit PinCopy(const std::optional<SecretString>& pin) {
    if (pin) {
      bytes.assign(pin->data(), pin->data() + pin->size());
      bytes.push_back('\0');
    }
  }
  ~PinCopy() { secure_zero(bytes.data(), bytes.capacity()); }
  const char* get() const { return bytes.empty() ? nullptr : bytes.data(); }
};

// The checks every device operation makes before it touches the device: a
// PIN with a NUL never reaches it, nor a path or application with one.
std::optional<keys::SecurityKeyError> refused_text(const std::optional<SecretString>& pin, const std::string& path,
                                                   const std::string& application) {
  using E = keys::SecurityKeyError;
  // libfido2 takes the PIN as a C string, so it would stop at the NUL and submit a shorter PIN,
  // which could cost one of the device's tries.
  if (pin && pin->view().find('\0') != std::string_view::npos) return E::of(E::pin_invalid);
  if (path.find('\0') != std::string::npos || application.find('\0') != std::string::npos)
    return E::of(E::other, "NUL in text");
  return std::nullopt;
}

// Opens the device, keeps it in the registry while `body(dev)` runs, and
// takes it out again before closing it, so a cancel never reaches a closed one.
template <class T, class Body>
Expected<T, keys::SecurityKeyError> on_device(Fido2Library& lib, const SecurityKeyDevice& device, Body body) {
  using E = keys::SecurityKeyError;
  const auto& f = lib.functions();
  fido_dev_t* dev = f.fido_dev_new();
  if (!dev) return std::unexpected(E::of(E::other, "out of memory"));
  // A send or receive error while opening is reported as a removed device, any other failure as no
  // device at that path.
  if (int r = f.fido_dev_open(dev, device.path.c_str()); r != FIDO_OK) {
    f.fido_dev_free(&dev);
    return std::unexpected(r == FIDO_ERR_TX || r == FIDO_ERR_RX ? E::of(E::device_removed) : E::of(E::no_device));
  }
  lib.hold_open(device.path, dev);
  // The body runs before this function returns, so the lambdas may capture their caller's locals
  // by reference. It must not close or free dev: that happens below, for success and error alike.
  Expected<T, E> out = body(dev);
  lib.release_open(device.path, dev);
  f.fido_dev_close(dev);
  f.fido_dev_free(&dev);
  return out;
}

// A failed call's error, with the PIN tries left after a wrong PIN.
keys::SecurityKeyError call_error(const Functions& f, fido_dev_t* dev, int code, bool pin_given) {
  auto e = map_fido_error(code, pin_given);
  // Starts at -1 so that only a count the library filled in is passed on; cast to 32 unsigned
  // bits, -1 would read as 4294967295 tries. The query needs the device still open, hence the
  // calls from inside the body.
  int retries = -1;
  if (e.kind == keys::SecurityKeyError::pin_invalid && f.fido_dev_get_retry_count(dev, &retries) == FIDO_OK &&
      retries >= 0)
    e.retries = static_cast<std::uint32_t>(retries);
  return e;
}

}  // namespace

Expected<Assertion, keys::SecurityKeyError> Fido2Library::get_assertion(const SecurityKeyDevice& device,
                                                                        AssertionRequest request) {
  using E = keys::SecurityKeyError;
  const auto& f = *functions_;
  if (auto refused = refused_text(request.pin, device.path, request.application)) return std::unexpected(*refused);
  // The order matters: the flag and the terminated copy are both taken from request.pin before the
  // reset empties it. The copy then lives until the operation has returned.
  const bool pin_given = request.pin.has_value();
  const PinCopy pin(request.pin);
  request.pin.reset();  // the caller's copy goes now, whatever happens
  return on_device<Assertion>(*this, device, [&](fido_dev_t* dev) -> Expected<Assertion, E> {
    fido_assert_t* a = f.fido_assert_new();
    if (!a) return std::unexpected(E::of(E::other, "out of memory"));
    // Stands unless a branch below replaces it: a successful call that yields no assertion, or
    // several, ends as this error.
    Expected<Assertion, E> out = std::unexpected(E::of(E::other, "unexpected assertion count"));
    // r carries the first failure down the chain. Once it is not FIDO_OK, the remaining steps, the
    // device call among them, are skipped, and control still reaches the free at the end.
    int r = f.fido_assert_set_clientdata(a, request.client_data.data(), request.client_data.size());
    if (r == FIDO_OK) r = f.fido_assert_set_rp(a, request.application.c_str());
    if (r == FIDO_OK) r = f.fido_assert_allow_cred(a, request.key_handle.data(), request.key_handle.size());
    if (r == FIDO_OK) r = f.fido_assert_set_up(a, request.presence_required ? FIDO_OPT_TRUE : FIDO_OPT_FALSE);
    // A PIN already verifies the user, so the device's own verification is requested only when it
    // is required and no PIN was given. In the other cases the option is left out.
    if (r == FIDO_OK)
      r = f.fido_assert_set_uv(a, request.verification_required && !pin_given ? FIDO_OPT_TRUE : FIDO_OPT_OMIT);
    if (r == FIDO_OK) r = f.fido_dev_get_assert(dev, a, pin.get());
    if (r != FIDO_OK) {
      out = std::unexpected(call_error(f, dev, r, pin_given));
    } else if (f.fido_assert_count(a) == 1) {
      Assertion got;
      // The signature belongs to the assertion object, so it is copied before that is freed below.
      if (const unsigned char* sig = f.fido_assert_sig_ptr(a, 0)) got.signature.assign(sig, sig + f.fido_assert_sig_len(a, 0));
      got.flags = f.fido_assert_flags(a, 0);
      got.counter = f.fido_assert_sigcount(a, 0);
      out = std::move(got);
    }
    f.fido_assert_free(&a);
    return out;
  });
}

Expected<SecurityKeyCredential, keys::SecurityKeyError> Fido2Library::make_credential(const SecurityKeyDevice& device,
                                                                                    RegistrationRequest request) {
  using E = keys::SecurityKeyError;
  const auto& f = *functions_;
  if (auto refused = refused_text(request.pin, device.path, request.application)) return std::unexpected(*refused);
  const bool pin_given = request.pin.has_value();
  const PinCopy pin(request.pin);
  request.pin.reset();
  return on_device<SecurityKeyCredential>(*this, device, [&](fido_dev_t* dev) -> Expected<SecurityKeyCredential, E> {
    // A resident key for this application and user id is not made twice.
    if (request.resident && !request.replace_existing && device.credential_management) {
      // An authenticator overwrites a resident credential of the same application and user id, so
      // the existing ones are listed first. If the listing fails the registration stops here,
      // before anything is created.
      auto existing = resident_of(dev, request.application, pin.get(), pin_given);
      if (!existing) return std::unexpected(std::move(existing.error()));
      // The size test must come first: the request's user_id is a fixed array of 32 bytes. A
      // longer id would make std::equal read past it, and a shorter one could match as a mere
      // prefix.
      for (const auto& e : *existing)
        if (e.user_id.size() == 32 && std::equal(e.user_id.begin(), e.user_id.end(), request.user_id.begin()))
          return std::unexpected(E::of(E::credential_exists));
    }
    fido_cred_t* c = f.fido_cred_new();
    if (!c) return std::unexpected(E::of(E::other, "out of memory"));
    int r = f.fido_cred_set_type(c, request.ed25519 ? COSE_EDDSA : COSE_ES256);
    if (r == FIDO_OK) r = f.fido_cred_set_clientdata(c, request.challenge.data(), request.challenge.size());
    if (r == FIDO_OK) r = f.fido_cred_set_rp(c, request.application.c_str(), nullptr);
    if (r == FIDO_OK)
      r = f.fido_cred_set_user(c, request.user_id.data(), request.user_id.size(), "openssh", "openssh", nullptr);
    // A resident credential gets a protection level either way; UV_OPTIONAL_WITH_ID lets it be
    // used without verification only when its id is supplied. One that is not resident gets a
    // level only when verification is required.
    if (r == FIDO_OK && request.resident) {
      r = f.fido_cred_set_rk(c, FIDO_OPT_TRUE);
      if (r == FIDO_OK)
        r = f.fido_cred_set_prot(c, request.verification_required ? FIDO_CRED_PROT_UV_REQUIRED
                                                                  : FIDO_CRED_PROT_UV_OPTIONAL_WITH_ID);
    } else if (r == FIDO_OK && request.verification_required) {
      r = f.fido_cred_set_prot(c, FIDO_CRED_PROT_UV_REQUIRED);
    }
    if (r == FIDO_OK) r = f.fido_dev_make_cred(dev, c, pin.get());
    Expected<SecurityKeyCredential, E> out = std::unexpected(E::of(E::other, "unexpected credential"));
    if (r != FIDO_OK) {
      out = std::unexpected(call_error(f, dev, r, pin_given));
    } else if (auto read = read_credential(c, request.application, request.resident)) {
      // The verification flag is dropped if the request did not ask for it, whatever level the
      // credential reports: a resident credential read as 0x25 becomes 0x21.
      if (!request.verification_required) read->flags &= ~std::uint8_t(0x04);
      out = std::move(*read);
    }
    f.fido_cred_free(&c);
    return out;
  });
}

// Works on a device the caller has already opened, so it can run inside another operation's body
// without a second open. A device with no credentials for the application gives an empty list, and
// an entry read_credential cannot use is skipped.
Expected<std::vector<SecurityKeyCredential>, keys::SecurityKeyError> Fido2Library::resident_of(
    fido_dev_t* dev, const std::string& application, const char* pin, bool pin_given) const {
  using E = keys::SecurityKeyError;
  const auto& f = *functions_;
  if (application.find('\0') != std::string::npos) return std::unexpected(E::of(E::other, "NUL in text"));
  fido_credman_rk_t* list = f.fido_credman_rk_new();
  if (!list) return std::unexpected(E::of(E::other, "out of memory"));
  std::vector<SecurityKeyCredential> out;
  const int r = f.fido_credman_get_dev_rk(dev, application.c_str(), list, pin);
  if (r == FIDO_OK) {
    for (std::size_t i = 0; i < f.fido_credman_rk_count(list); ++i)
      if (const fido_cred_t* c = f.fido_credman_rk(list, i))
        if (auto read = read_credential(c, application, true)) out.push_back(std::move(*read));
  }
  f.fido_credman_rk_free(&list);
  if (r != FIDO_OK && r != FIDO_ERR_NO_CREDENTIALS) return std::unexpected(map_fido_error(r, pin_given));
  return out;
}

// Collects the application ids first and frees that list, then asks for the credentials of one
// application after another. An error on any of them fails the whole call, and what was gathered
// so far is dropped.
Expected<std::vector<SecurityKeyCredential>, keys::SecurityKeyError> Fido2Library::resident_credentials(
    const SecurityKeyDevice& device, std::optional<SecretString> pin_text) {
  using E = keys::SecurityKeyError;
  using List = std::vector<SecurityKeyCredential>;
  const auto& f = *functions_;
  if (device.windows_hello || !device.credential_management)
    return std::unexpected(E::of(E::unsupported, "credential management"));
  if (auto refused = refused_text(pin_text, device.path, {})) return std::unexpected(*refused);
  const bool pin_given = pin_text.has_value();
  const PinCopy pin(pin_text);
  pin_text.reset();
  return on_device<List>(*this, device, [&](fido_dev_t* dev) -> Expected<List, E> {
    fido_credman_rp_t* rps = f.fido_credman_rp_new();
    if (!rps) return std::unexpected(E::of(E::other, "out of memory"));
    std::vector<std::string> ids;
    const int r = f.fido_credman_get_dev_rp(dev, rps, pin.get());
    if (r == FIDO_OK)
      for (std::size_t i = 0; i < f.fido_credman_rp_count(rps); ++i) {
        const char* id = f.fido_credman_rp_id(rps, i);
        ids.push_back(id ? text::to_valid_utf8(id) : std::string());
      }
    f.fido_credman_rp_free(&rps);
    // "Denied" here is never a request for a PIN.
    if (r != FIDO_OK && r != FIDO_ERR_NO_CREDENTIALS) return std::unexpected(map_fido_error(r, true));
    List all;
    for (const auto& id : ids) {
      if (id.size() < 4 || !id.starts_with("ssh:")) continue;  // a web site's credentials
      // This gets the real pin_given, unlike the error mapping above, so a denial without a PIN
      // comes back as pin_required.
      auto listed = resident_of(dev, id, pin.get(), pin_given);
      if (!listed) return std::unexpected(std::move(listed.error()));
      for (auto& c : *listed) all.push_back(std::move(c));
    }
    return all;
  });
}

// Copies a credential into the program's own type, so the result outlives c. Another algorithm, or
// a key of the wrong length, gives no value.
std::optional<SecurityKeyCredential> Fido2Library::read_credential(const fido_cred_t* c, const std::string& application,
                                                                   bool resident) const {
  const auto& f = *functions_;
  SecurityKeyCredential out;
  const int type = f.fido_cred_type(c);
  if (type != COSE_EDDSA && type != COSE_ES256) return std::nullopt;
  out.ed25519 = type == COSE_EDDSA;
  const unsigned char* key = f.fido_cred_pubkey_ptr(c);
  const std::size_t len = f.fido_cred_pubkey_len(c);
  if (!key || len != (out.ed25519 ? 32u : 64u)) return std::nullopt;
  // libfido2 hands out a P-256 key as bare x and y, 64 bytes; the 0x04 in front marks an
  // uncompressed point and makes 65. An Ed25519 key is copied as it is.
  if (!out.ed25519) out.public_key.push_back(0x04);
  out.public_key.insert(out.public_key.end(), key, key + len);
  const int prot = f.fido_cred_prot(c);
  if (const unsigned char* id = f.fido_cred_id_ptr(c)) out.key_handle.assign(id, id + f.fido_cred_id_len(c));
  if (const unsigned char* u = f.fido_cred_user_id_ptr(c)) out.user_id.assign(u, u + f.fido_cred_user_id_len(c));
  out.application = application;
  // A resident credential that requires verification gives 0x01 | 0x04 | 0x20 = 0x25; one with
  // neither property gives 0x01.
  out.flags = 0x01 | (prot == FIDO_CRED_PROT_UV_REQUIRED ? 0x04 : 0) | (resident ? 0x20 : 0);
  return out;
}

std::shared_ptr<Fido2Library> load_library() { return load_library_from("libfido2.so.1"); }

// This function owns the handle until the last line, so a failure after dlopen has to close it
// here. From then on the Fido2Library's destructor does.
std::shared_ptr<Fido2Library> load_library_from(const std::string& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_LAZY);
  if (!handle) {
    (void)::dlerror();  // why is no one's business: there are no security keys
    return nullptr;
  }
  auto functions = std::make_unique<Functions>();
  bool complete = true;
// For fido_init this looks up the symbol "fido_init" and casts the address to the type the header
// declares. The first missing name clears complete, which skips the lookups after it.
#define KORVANE_FIDO_RESOLVE(name)                                                       \
  if (complete) {                                                                        \
    (void)::dlerror();                                                                   \
    void* at = ::dlsym(handle, #name);                                                   \
    if (at) functions->name = reinterpret_cast<decltype(&::name)>(at);                   \
    else complete = false;                                                               \
  }
  KORVANE_FIDO_FUNCTIONS(KORVANE_FIDO_RESOLVE)
#undef KORVANE_FIDO_RESOLVE
  if (!complete) {
    ::dlclose(handle);
    return nullptr;
  }
  // Called once the table is complete and before anyone else can hold the library, since libfido2
  // must be initialised ahead of its other calls.
  functions->fido_init(FIDO_DISABLE_U2F_FALLBACK);
  return std::make_shared<Fido2Library>(std::move(functions), handle);
}

}  // namespace korvane::fido
