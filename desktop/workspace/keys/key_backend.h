#pragma once
// The keys page's calls into the core: each runs on the core runtime against
// the open host book (the vault work on the blocking pool) and answers on the
// UI thread. Tests put a fake behind the same interface.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/secret.h"
#include "core/keyring/key_install.h"
#include "core/keyring/key_replace.h"
#include "core/keyring/page_data.h"

namespace korvane::desktop::workspace {
class HostBookBackend;
}

namespace korvane::desktop::workspace::keys {

using core::keyring::KeyRow;
using core::keyring::KeysPageData;

struct FileImport {
  std::string name;
  vault::records::ConfirmPolicy policy = vault::records::ConfirmPolicy::device_unlock();
  std::filesystem::path path;
};

// The client's own agent socket as the page shows it: the stored switch and,
// while it is on, what the endpoint reported.
struct AgentSocket {
  enum class State : std::uint8_t { off, serving, failed, no_path };
  State state = State::off;
  std::string path;   // serving: the socket
  std::string line;   // serving: the IdentityAgent line for ~/.ssh/config
  std::string error;  // failed: the bind error's words
};

// A new key made in this computer's TPM.
struct TpmKeyRequest {
  std::string name;
  vault::records::ConfirmPolicy policy = vault::records::ConfirmPolicy::device_unlock();
  bool pin = false;  // asked for in the prompt dialog once the creation starts
};

// A new key made on the first security key plugged in.
struct SecurityKeyRequest {
  std::string name;
  bool ed25519 = false;  // else ECDSA P-256
  bool resident = false;
  bool verify_required = false;
  // A resident key replaces the one the device keeps already.
  bool replace_existing = false;
};
// What loading a security key's stored keys found.
struct ResidentKeys {
  std::uint32_t added = 0;
  std::uint32_t existing = 0;
};

// A host and the open session the install goes over.
struct InstallTarget {
  RecordId host;
  RecordId session;
};

class KeyBackend {
public:
  virtual ~KeyBackend() = default;
  virtual void load(bool with_missing_counts, std::function<void(Result<KeysPageData>)> done) = 0;
  virtual void create(core::keyring::NewKey request, std::function<void(Result<KeyRow>)> done) = 0;
  // Reads the file on the core; an encrypted one asks its passphrase once.
  virtual void import_file(FileImport request, std::function<void(Result<KeyRow>)> done) = 0;
  // The key's private half from the file, read on the core; an encrypted one asks its passphrase once.
  virtual void set_private(RecordId key, std::filesystem::path path, std::function<void(Result<void>)> done) = 0;
  virtual void import_certificate(std::string name, std::string line, std::function<void(Result<RecordId>)> done) = 0;
  virtual void authorized_line(std::string label, RecordId key, std::function<void(Result<std::string>)> done) = 0;
  virtual void qr(RecordId key, vault::Bytes shown, std::function<void(Result<QrImage>)> done) = 0;
  virtual void check_device_line(std::string line, std::function<void(Result<core::keyring::DeviceLineCheck>)> done) = 0;
  // `platform` names the other device's platform ("linux", "ios", ...), stored with a new key.
  virtual void add_device_line(std::string name, std::string line, std::string platform,
                               std::function<void(Result<RecordId>)> done) = 0;
  virtual void switch_agent(RecordId key, bool enabled,
                            std::function<void(Result<vault::records::LocalSettings>)> done) = 0;
  virtual void rename(RecordId key, std::string name, std::function<void(Result<void>)> done) = 0;
  virtual void remove(RecordId key, std::function<void(Result<void>)> done) = 0;
  virtual void missing_hosts(RecordId key, std::function<void(Result<std::vector<RecordId>>)> done) = 0;
  // The key's line into the host's authorized_keys over the session, then a
  // sign-in with that key alone; the host counts as having the key unless
  // the server refused it there.
  virtual void install(RecordId key, std::string label, InstallTarget target,
                       std::function<void(Result<core::keyring::Deployed>)> done) = 0;
  // Whether this computer's TPM can take new keys (asked once, on the UI thread).
  virtual bool tpm_ready() = 0;
  // Whether the TPM answers now, and why not: 0 ready, 1 absent, 2 no permission,
  // 3 owned by another, 4 unavailable. The probe blocks, so it runs off the UI
  // thread and `done` comes back on it. Without a probe it is taken as there.
  virtual void probe_tpm(std::function<void(std::uint8_t status)> done) { done(0); }
  virtual void create_tpm(TpmKeyRequest request, std::function<void(Result<RecordId>)> done) = 0;
  // Whether security keys can be used here (libfido2 has loaded).
  virtual bool security_keys_ready() = 0;
  // Whether libfido2 could not be loaded (its load has ended without it).
  virtual bool security_keys_missing() { return false; }
  // The PIN and the touch are asked through the window's prompt dialog.
  virtual void create_security_key(SecurityKeyRequest request, std::function<void(Result<RecordId>)> done) = 0;
  // New keys take `name`.
  virtual void load_resident_keys(std::string name, std::function<void(Result<ResidentKeys>)> done) = 0;
  // What the agent socket is now; `switch_agent_socket` stores the switch,
  // follows it and answers once the socket is bound (or why not).
  virtual void agent_socket(std::function<void(Result<AgentSocket>)> done) = 0;
  virtual void switch_agent_socket(bool on, std::function<void(Result<AgentSocket>)> done) = 0;
  // A new key in the old one's place on every host the old one is deployed
  // on (over the host's session where `sessions`, host to session, names
  // one), then the old key gone from the vault; `progress` hears each step
  // as it starts, on the UI thread. Unsupported unless overridden.
  virtual void replace(RecordId key, std::string label, std::map<RecordId, RecordId> sessions,
                       std::function<void(const core::keyring::ReplaceStep&)> progress,
                       std::function<void(Result<core::keyring::KeyReplaced>)> done);
};

// Over the window's host book; the import's passphrase goes through the
// window's prompt dialog.
std::unique_ptr<KeyBackend> core_key_backend(std::shared_ptr<HostBookBackend> book);

}  // namespace korvane::desktop::workspace::keys
