#include "platform-desktop/keyring/secret_service.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include <sdbus-c++/sdbus-c++.h>

#include "common/crypto/aes.h"
#include "common/crypto/dh.h"
#include "common/crypto/hash.h"
#include "common/crypto/random.h"

namespace korvane::keyring {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kService = "org.freedesktop.Secret.Service";
constexpr const char* kCollection = "org.freedesktop.Secret.Collection";
constexpr const char* kItem = "org.freedesktop.Secret.Item";
constexpr const char* kPrompt = "org.freedesktop.Secret.Prompt";
constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr const char* kNoObject = "/";

// The 1024-bit MODP group of RFC 2409 (the Second Oakley Group), generator 2.
constexpr std::uint8_t kModp1024[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34,
    0xC4, 0xC6, 0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74,
    0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD,
    0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37,
    0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6,
    0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7, 0xED,
    0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6,
    0x49, 0x28, 0x66, 0x51, 0xEC, 0xE6, 0x53, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint8_t kGenerator[1] = {2};

// The wire form of a secret: (session, parameters, value, content type).
using WireSecret = sdbus::Struct<sdbus::ObjectPath, std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::string>;

std::map<std::string, std::string> attributes_for(const std::string& name) {
  return {{"application", "korvane"}, {"key", name}};
}

// A bus call that failed: the bus error's name and message are kept.
KeyringError bus_failure(const char* step, const sdbus::Error& e) {
  return KeyringError(KeyringError::Failed, std::string(step) + ": " + e.getName() + ": " + e.getMessage());
}
KeyringError failure(const char* step) { return KeyringError(KeyringError::Failed, step); }

std::unique_ptr<sdbus::IProxy> proxy(sdbus::IConnection& c, const std::string& path) {
  return sdbus::createProxy(c, kBusName, path);
}

// Shows the service's prompt (no parent window) and waits for "Completed".
// No time limit of our own: the user answers the service's dialog.
bool run_prompt(sdbus::IConnection& c, const sdbus::ObjectPath& prompt_path) {
  if (prompt_path == kNoObject) return true;
  auto prompt = proxy(c, prompt_path);
  bool done = false;
  bool dismissed = true;
  prompt->uponSignal("Completed").onInterface(kPrompt).call([&](bool was_dismissed, const sdbus::Variant&) {
    dismissed = was_dismissed;
    done = true;
  });
  prompt->finishRegistration();
  prompt->callMethod("Prompt").onInterface(kPrompt).withArguments(std::string());
  while (!done) {
    if (c.processPendingRequest()) continue;
    auto pd = c.getEventLoopPollData();
    pollfd fd{pd.fd, pd.events, 0};
    if (::poll(&fd, 1, pd.getPollTimeout()) < 0 && errno != EINTR) return false;
  }
  return !dismissed;
}

}  // namespace

std::string describe(const KeyringError& e) {
  std::string out(to_text(e.kind));
  if (!e.detail.empty()) out += ": " + e.detail;
  return out;
}

std::string_view to_text(KeyringError::Kind e) noexcept {
  switch (e) {
    case KeyringError::Failed: return "failed";
    case KeyringError::Unsupported: return "unsupported";
    case KeyringError::Ambiguous: return "ambiguous";
  }
  return "failed";
}

std::string vault_key_entry(std::string_view vault_id) {
  return "korvane/vault/" + std::string(vault_id) + "/s";
}
std::string webdav_entry(std::string_view vault_id) {
  return "korvane/sync/" + std::string(vault_id) + "/webdav";
}

std::string session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  std::string runtime;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
    runtime = r;
  else
    runtime = "/run/user/" + std::to_string(::geteuid());
  return "unix:path=" + runtime + "/bus";
}

Collection::~Collection() = default;
Collection::Collection(Collection&&) noexcept = default;
Collection& Collection::operator=(Collection&&) noexcept = default;

Expected<std::vector<std::uint8_t>, KeyringError> seal_value(const SecretBytes& key, ByteView iv, ByteView plain) {
  const std::size_t pad = 16 - plain.size() % 16;
  SecretBytes padded(plain);
  for (std::size_t i = 0; i < pad; ++i) padded.append(std::array<std::uint8_t, 1>{static_cast<std::uint8_t>(pad)});
  auto cbc = crypto::AesCbc::create(key.span(), iv, true);
  if (!cbc) return std::unexpected(KeyringError::Failed);
  std::vector<std::uint8_t> out(padded.size());
  if (!cbc->apply(padded.span(), out)) return std::unexpected(KeyringError::Failed);
  return out;
}

Expected<SecretBytes, KeyringError> open_value(const SecretBytes& key, ByteView iv, ByteView sealed) {
  if (iv.size() != 16 || sealed.empty() || sealed.size() % 16 != 0) return std::unexpected(KeyringError::Failed);
  auto cbc = crypto::AesCbc::create(key.span(), iv, false);
  if (!cbc) return std::unexpected(KeyringError::Failed);
  SecretBytes plain(sealed.size());
  if (!cbc->apply(sealed, plain.span())) return std::unexpected(KeyringError::Failed);
  const std::uint8_t pad = plain[plain.size() - 1];
  if (pad == 0 || pad > 16) return std::unexpected(KeyringError::Failed);
  for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
    if (plain[i] != pad) return std::unexpected(KeyringError::Failed);
  plain.resize(plain.size() - pad);
  return plain;
}

Expected<Collection, KeyringError> open_default_collection() {
  const char* step = "connect";
  try {
    Collection c;
    c.connection_ = sdbus::createSessionBusConnectionWithAddress(session_bus_address());
    auto service = proxy(*c.connection_, kServicePath);

    auto dh = crypto::Dh::generate(ByteView(kModp1024), ByteView(kGenerator));
    if (!dh) return std::unexpected(failure("key pair"));
    step = "OpenSession";
    const auto& ours = dh->public_value();
    sdbus::Variant output;
    sdbus::ObjectPath session;
    service->callMethod("OpenSession")
        .onInterface(kService)
        .withArguments(std::string(kAlgorithm), sdbus::Variant(std::vector<std::uint8_t>(ours.begin(), ours.end())))
        .storeResultsTo(output, session);
    if (session == kNoObject) return std::unexpected(failure("OpenSession: no session"));
    const auto theirs = output.get<std::vector<std::uint8_t>>();
    // derive() gives the shared value padded to the prime's length, which the
    // service expects (without the padding one session in 256 fails).
    auto shared = dh->derive(ByteView(theirs));
    if (!shared) return std::unexpected(failure("OpenSession: the service's public value"));
    auto key = crypto::hkdf(crypto::HashAlg::sha256, shared->span(), {}, {}, 16);
    if (!key) return std::unexpected(failure("transfer key"));
    c.key_ = std::move(*key);
    c.session_ = session;

    sdbus::ObjectPath collection;
    step = "ReadAlias";
    service->callMethod("ReadAlias").onInterface(kService).withArguments(std::string("default")).storeResultsTo(collection);
    if (collection == kNoObject) return std::unexpected(failure("ReadAlias: no default collection"));
    c.path_ = collection;
    step = "Locked";

    auto coll = proxy(*c.connection_, collection);
    const bool locked = coll->getProperty("Locked").onInterface(kCollection).get<bool>();
    if (locked) {
      std::vector<sdbus::ObjectPath> unlocked;
      sdbus::ObjectPath prompt;
      step = "Unlock";
      service->callMethod("Unlock")
          .onInterface(kService)
          .withArguments(std::vector<sdbus::ObjectPath>{collection})
          .storeResultsTo(unlocked, prompt);
      if (!run_prompt(*c.connection_, prompt)) return std::unexpected(failure("Unlock: dismissed"));
    }
    return c;
  } catch (const sdbus::Error& e) {
    return std::unexpected(bus_failure(step, e));
  } catch (...) {
    return std::unexpected(failure(step));
  }
}

Expected<std::optional<Item>, KeyringError> find_items(const Collection& c, const std::string& name) {
  try {
    auto coll = proxy(c.connection(), c.path());
    std::vector<sdbus::ObjectPath> found;
    coll->callMethod("SearchItems").onInterface(kCollection).withArguments(attributes_for(name)).storeResultsTo(found);
    if (found.empty()) return std::optional<Item>();
    if (found.size() > 1) return std::unexpected(KeyringError::Ambiguous);
    return std::optional<Item>(Item{found.front()});
  } catch (const sdbus::Error& e) {
    return std::unexpected(bus_failure("SearchItems", e));
  } catch (...) {
    return std::unexpected(failure("SearchItems"));
  }
}

Expected<void, KeyringError> create_item(const Collection& c, const std::string& name, const SecretBytes& secret) {
  try {
    std::vector<std::uint8_t> iv(16);
    if (!crypto::random_bytes(iv)) return std::unexpected(failure("random"));
    auto sealed = TRY(seal_value(c.transfer_key(), ByteView(iv), secret.span()));
    std::map<std::string, sdbus::Variant> props;
    props["org.freedesktop.Secret.Item.Label"] = sdbus::Variant(name);
    props["org.freedesktop.Secret.Item.Attributes"] = sdbus::Variant(attributes_for(name));
    WireSecret wire(sdbus::ObjectPath(c.session_path()), std::move(iv), std::move(sealed),
                    std::string("application/octet-stream"));
    auto coll = proxy(c.connection(), c.path());
    sdbus::ObjectPath item, prompt;
    coll->callMethod("CreateItem").onInterface(kCollection).withArguments(props, wire, true).storeResultsTo(item, prompt);
    if (!run_prompt(c.connection(), prompt)) return std::unexpected(failure("CreateItem: dismissed"));
    return {};
  } catch (const sdbus::Error& e) {
    return std::unexpected(bus_failure("CreateItem", e));
  } catch (...) {
    return std::unexpected(failure("CreateItem"));
  }
}

Expected<SecretBytes, KeyringError> read_secret(const Collection& c, const Item& item) {
  try {
    auto p = proxy(c.connection(), item.path);
    WireSecret wire;
    p->callMethod("GetSecret").onInterface(kItem).withArguments(sdbus::ObjectPath(c.session_path())).storeResultsTo(wire);
    auto& params = std::get<1>(wire);
    auto& value = std::get<2>(wire);
    auto plain = open_value(c.transfer_key(), ByteView(params), ByteView(value));
    secure_zero(value.data(), value.size());
    if (!plain) return std::unexpected(failure("GetSecret: the value does not open with the transfer key"));
    return plain;
  } catch (const sdbus::Error& e) {
    return std::unexpected(bus_failure("GetSecret", e));
  } catch (...) {
    return std::unexpected(failure("GetSecret"));
  }
}

Expected<void, KeyringError> delete_item(const Collection& c, const Item& item) {
  try {
    auto p = proxy(c.connection(), item.path);
    sdbus::ObjectPath prompt;
    p->callMethod("Delete").onInterface(kItem).storeResultsTo(prompt);
    if (!run_prompt(c.connection(), prompt)) return std::unexpected(failure("Delete: dismissed"));
    return {};
  } catch (const sdbus::Error& e) {
    return std::unexpected(bus_failure("Delete", e));
  } catch (...) {
    return std::unexpected(failure("Delete"));
  }
}

}  // namespace korvane::keyring
