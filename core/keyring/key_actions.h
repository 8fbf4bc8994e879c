#pragma once
// The key operations behind the keys page and the new-key dialog: creating
// and importing keys into the vault, certificates, the texts and QR code of
// a key, the inventory with coverage, and which keys the agent offers. Each
// vault step is one host-book job; key generation and passphrase derivation
// run on the blocking pool outside the vault lock.
#include <cstddef>  // before asio

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "common/secret.h"
#include "core/core_services.h"
#include "core/hostbook/host_book.h"
#include "core/prompt.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "vault/certificates/certificate_rows.h"
#include "vault/inventory/deployments.h"
#include "vault/records/confirm_policy.h"
#include "vault/records/settings.h"

namespace korvane::core::keyring {

using KeyRow = vault::inventory::KeyInventoryRow;

// The most keys the client's own agent offers.
inline constexpr std::size_t kMaxAgentKeys = 16;
// How long the passphrase question of an import waits for the user.
inline constexpr std::chrono::seconds kPassphraseWait{300};

// The passphrase of a key file, asked once through `prompt` and answered
// within `wait` ("core.prompt_expired" otherwise).
// `number`: the attempt (from 1); past the first the question says the last one was wrong.
asio::awaitable<Result<SecretString>> ask_key_passphrase(std::shared_ptr<prompt::Prompt> prompt, std::string name,
                                                         std::chrono::steady_clock::duration wait, std::uint32_t number = 1);

// How many passphrases a key file's import takes before it gives up.
inline constexpr std::uint32_t kPassphraseAttempts = 3;
// A key file's text decoded, its passphrase asked through `prompt` and asked
// again after a wrong one, up to kPassphraseAttempts times ("key_unavailable" then).
asio::awaitable<Result<keys::PrivateKey>> decode_asking(SecretString text, std::string name,
                                                        std::shared_ptr<prompt::Prompt> prompt,
                                                        std::chrono::steady_clock::duration wait);

// The vault keeps no private key before its recovery words are checked: the
// store's refusal, given before a key file's passphrase is asked, so that the
// words come first and the passphrase is asked once.
Result<void> private_keys_stored(const vault::storage::Storage& s);

enum class NewKeyType : std::uint8_t { ed25519, ecdsa_p256, ecdsa_p384, ecdsa_p521, rsa };
struct NewKey {
  std::string name;
  vault::records::ConfirmPolicy policy = vault::records::ConfirmPolicy::device_unlock();
  NewKeyType type = NewKeyType::ed25519;
  unsigned rsa_bits = 3072;  // 2048 to 16384
  std::string comment;       // written into the public line; empty: none
};

struct KeyImport {
  std::string name;
  vault::records::ConfirmPolicy policy = vault::records::ConfirmPolicy::device_unlock();
  SecretString text;  // the key file: openssh-key-v1 or PEM, plain or encrypted
};

// The texts shown for a key.
struct AuthorizedLine {
  keys::PublicKey key;
  std::string line;
};

// What a pasted device key line stands for.
struct DeviceLineCheck {
  std::string fingerprint;
  std::vector<RecordId> known_ids;  // vault keys with the same key
  bool security_key = false;
};

// Keeps the agent switches in the order they were asked: each call queues
// its change before it first waits, and whichever job gets the vault lock
// first applies every queued change in order.
class AgentSwitchQueue {
public:
  struct Change {
    std::uint64_t ticket = 0;
    RecordId key_id;
    bool enabled = false;
  };
  std::uint64_t push(const RecordId& key_id, bool enabled);
  // The queued changes up to and including `ticket`, taken out; empty when
  // another job already applied them.
  std::vector<Change> take_through(std::uint64_t ticket);
  // What became of a change, kept until its caller takes it.
  void record(std::uint64_t ticket, Result<void> outcome);
  std::optional<Result<void>> outcome(std::uint64_t ticket);

private:
  std::mutex m_;
  std::uint64_t next_ = 1;
  std::vector<Change> queued_;
  std::map<std::uint64_t, Result<void>> outcomes_;
};

// The agent list after one switch: every entry of the key removed, then the
// key appended when enabled. A 17th key is "invalid agent.key_ids".
vault::VaultResult<std::vector<RecordId>> switched_agent_list(std::vector<RecordId> list, const RecordId& key_id,
                                                              bool enabled);


class KeyActions {
public:
  explicit KeyActions(hostbook::HostBook& book) : book_(book), agent_queue_(std::make_shared<AgentSwitchQueue>()) {}

  // A new key generated here and kept in the vault. Name and policy are
  // checked before anything else ("core.invalid_input").
  asio::awaitable<Result<KeyRow>> create_key(NewKey request, std::int64_t now_ms);
  // A key file into the vault; an encrypted one asks its passphrase once
  // through `prompt` ("core.prompt_expired" after kPassphraseWait). A key the
  // vault already holds is "core.already_exists".
  asio::awaitable<Result<KeyRow>> import_key(KeyImport request, std::shared_ptr<prompt::Prompt> prompt,
                                             std::int64_t now_ms,
                                             std::chrono::steady_clock::duration wait = kPassphraseWait);
  // A user certificate line for a key in the vault; its id. The same
  // certificate again is "core.already_exists"; one for a key the vault does
  // not hold, or that does not verify, is "core.invalid_input".
  asio::awaitable<Result<RecordId>> import_certificate(std::string name, std::string line, std::int64_t now_ms);

  // The listing; with `with_missing_counts`, each row's count of hosts that
  // lack the key.
  asio::awaitable<Result<std::vector<KeyRow>>> key_rows(bool with_missing_counts);
  asio::awaitable<Result<std::vector<vault::certificates::CertificateRow>>> certificate_rows();
  // The hosts that would offer the key and lack it, ascending.
  asio::awaitable<Result<std::vector<RecordId>>> missing_hosts(RecordId key_id);

  // "alg base64 [comment]" as the inventory shows it; "core.not_found" for
  // a key that is gone.
  asio::awaitable<Result<std::string>> public_line(RecordId key_id);
  // The line that goes into a server's authorized_keys, marked with the
  // label and the key id. RSA keys are written "ssh-rsa", whatever hash
  // they sign with.
  asio::awaitable<Result<AuthorizedLine>> authorized_key_line(std::string label, RecordId key_id);
  // The QR code of the key's wire blob, refused (the stale-preview error) when the
  // key no longer has the blob the user was shown.
  asio::awaitable<Result<QrImage>> key_qr(RecordId key_id, vault::Bytes shown);

  // Device key lines: a public key line from another device.
  asio::awaitable<Result<DeviceLineCheck>> check_device_line(std::string line);
  // The key the line names, added as public only unless the vault has it;
  // a new key keeps the platform of the device it came from.
  asio::awaitable<Result<RecordId>> add_device_line_key(std::string name, std::string line, std::int64_t now_ms,
                                                        std::optional<std::string> platform = std::nullopt);

  // Offers the key through the client's agent or stops offering it; the
  // settings as stored afterwards.
  asio::awaitable<Result<vault::records::LocalSettings>> switch_agent_key(RecordId key_id, bool enabled);
  asio::awaitable<Result<void>> rename_key(RecordId key_id, std::string name, std::int64_t now_ms);
  // A software key's private half from a key file: a public-only key becomes
  // a full one, a full key gets the file's copy. The file must hold exactly
  // the stored public key ("core.invalid_input" otherwise, nothing stored);
  // a key of another kind is "core.unsupported". An encrypted file asks its
  // passphrase once, as an import does.
  asio::awaitable<Result<void>> set_private_key(RecordId key_id, SecretString text,
                                                std::shared_ptr<prompt::Prompt> prompt, std::int64_t now_ms,
                                                std::chrono::steady_clock::duration wait = kPassphraseWait);
  // Deletes the key with its certificates and deployments; the agent stops
  // offering it. A key already gone is a success.
  asio::awaitable<Result<void>> remove_key(RecordId key_id, std::int64_t now_ms);

private:
  asio::awaitable<Result<vault::records::LocalSettings>> apply_agent_switches(std::uint64_t ticket);
  asio::awaitable<Result<KeyRow>> row_of(RecordId id);
  // Stores a decoded key and gives its row.
  asio::awaitable<Result<KeyRow>> keep(std::string name, vault::records::ConfirmPolicy policy, keys::PrivateKey key,
                                       std::int64_t now_ms);

  hostbook::HostBook& book_;
  std::shared_ptr<AgentSwitchQueue> agent_queue_;
};

// "korvane:" + the label's slug + ":" + the key id: the mark of a key this
// program installed.
std::string key_marker(std::string_view label, const RecordId& key_id);

}  // namespace korvane::core::keyring
