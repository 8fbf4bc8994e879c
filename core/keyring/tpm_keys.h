#pragma once
// Keys bound to this computer's TPM as the core uses them: created in the
// TPM and registered in the vault as this device's hardware keys, and signed
// with as "tpm2:<id>" references. A use is confirmed (with the PIN when the
// key has one) as the key's policy asks, and the confirmation kept for as
// long as the policy lets a use go unconfirmed, until the vault locks
// (forget_pins).
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>

#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "common/secret.h"
#include "core/hostbook/agent/agent_identity.h"
#include "platform-desktop/tpm/key_file.h"
#include "vault/records/confirm_policy.h"

namespace korvane::core::hostbook {
class HostBook;
}
namespace korvane::prompt {
class PromptUi;
}
namespace korvane::core::boot {
struct CoreContext;
}

namespace korvane::core::keyring {

// The error a TPM or key-file failure is to the rest of the program.
CodedError tpm_coded(tpm::HwKeyError e);

tpm::ConfirmPolicy tpm_policy(const vault::records::ConfirmPolicy& p);

struct TpmPlace {
  std::string tcti;                // tpm::tcti_from_env() in the program
  std::filesystem::path data_dir;  // the folder "hwkeys" lives in
};

// One signature asked of a TPM key, as its caller builds it.
struct TpmSignRequest {
  tpm::ConfirmPolicy policy;         // as the vault records it for the key
  std::string expected_fingerprint;  // "SHA256:..." of the key the caller means
  bool fresh_confirmation = false;   // a remembered confirmation does not do
  bool may_prompt = true;
  Cancel cancel;
  RecordId key;          // the key's TPM id
  std::string target;    // the sign-in it is for ("user@host:port", the user), or empty
  std::string key_name;  // as the vault names it, or empty
  bool confirmed = false;  // the caller asked the user for this use: no PIN, no question
};

// The user's side of the TPM keys.
class TpmPrompter {
public:
  virtual ~TpmPrompter() = default;
  // The PIN of a key about to be made; none: the key gets no PIN.
  virtual Result<std::optional<SecretString>> new_pin() = 0;
  // Asked before a signature: the user allows it, and with `needs_pin` gives
  // the key's PIN (then, and only then, the answer carries one).
  virtual Result<std::optional<SecretString>> confirm_use(const TpmSignRequest& request, bool needs_pin) = 0;
};

class TpmKeySigner final : public hostbook::Signer, public std::enable_shared_from_this<TpmKeySigner> {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  TpmKeySigner(TpmPlace place, std::shared_ptr<TpmPrompter> prompter, Clock clock = {});

  // The SSH signature blob of a TPM key after the confirmation its policy
  // asks: none for a device-unlock key without PIN; else a remembered one
  // (timed: until its seconds pass; device unlock: until the vault locks)
  // unless the request wants it fresh; else the prompter's. A key file that
  // is not the expected key, or holds another policy, is refused.
  Result<Bytes> sign(ByteView data, TpmSignRequest request);

  // A reference of another back end, a file whose point is not `key`, or a
  // declined question are refused. A file's signature (SSHSIG) is always
  // confirmed afresh.
  Result<Bytes> sign_hardware(const keys::HardwareRef& ref, const keys::PublicKey& key, ByteView data,
                              const hostbook::HardwareUse& use) override;
  Result<Bytes> sign_security_key(const keys::PrivateKey& key, ByteView data) override;

  // Every remembered confirmation and PIN wiped (the vault locked).
  void forget_pins();

private:
  struct KeyState {
    std::mutex m;  // held for a whole signature, its question included
    bool cached = false;
    std::optional<SecretString> pin;  // none with `cached`: confirmed without PIN
    std::optional<std::chrono::steady_clock::time_point> expiry;
    std::uint64_t generation = 0;  // of forget_pins() when filled
    void clear() {
      cached = false;
      pin.reset();
      expiry.reset();
    }
  };
  std::shared_ptr<KeyState> state_of(const RecordId& key);
  // Wipes a timed confirmation once its time is up, unless a later one took its place.
  void schedule_expiry(const std::shared_ptr<KeyState>& state, std::chrono::steady_clock::time_point until,
                       std::chrono::seconds after);

  TpmPlace place_;
  std::shared_ptr<TpmPrompter> prompter_;
  Clock clock_;
  std::shared_mutex states_m_;
  std::map<RecordId, std::shared_ptr<KeyState>> states_;
  std::atomic<std::uint64_t> generation_{0};
};

// The TPM's questions through the prompt broker, blocking the caller (the
// signer and the key creation run on the blocking pool, never on a runtime
// worker); a closed dialog, no one to ask or `limit` passing declines.
// `new_key`: the name of the key being made when it is to get a PIN (none:
// no PIN is asked). A signature's question names the sign-in it is for: the
// TPM's PIN dialog for a key with a PIN, else a confirmation with the key's
// fingerprint.
std::shared_ptr<TpmPrompter> prompt_tpm_prompter(std::shared_ptr<prompt::PromptUi> ui,
                                                 std::chrono::steady_clock::duration limit,
                                                 std::optional<std::string> new_key = std::nullopt);

// The program's TPM signer: its remembered confirmations are forgotten each
// time the core's vault locks. Without a boot context (no storage) nothing is kept anyway.
std::shared_ptr<TpmKeySigner> program_tpm_signer(boot::CoreContext& core, TpmPlace place,
                                                 std::shared_ptr<TpmPrompter> prompter);

// A new TPM key with the PIN the prompter gives (none: no PIN), registered in
// the vault under `name`; the question is asked on the blocking pool.
asio::awaitable<Result<RecordId>> create_tpm_key(hostbook::HostBook& book, TpmPlace place, std::string name,
                                                 vault::records::ConfirmPolicy policy,
                                                 std::shared_ptr<TpmPrompter> prompter, std::int64_t now_ms);

// The same with the PIN given (when given) registered in the vault under `name`.
asio::awaitable<Result<RecordId>> create_tpm_key(hostbook::HostBook& book, TpmPlace place, std::string name,
                                                 vault::records::ConfirmPolicy policy,
                                                 std::optional<SecretString> pin, std::int64_t now_ms);

}  // namespace korvane::core::keyring
