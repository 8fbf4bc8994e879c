#pragma once
// Keys bound to this computer's TPM as the core uses them: created in the
// TPM and registered in the vault as this device's hardware keys, and signed
// with as "tpm2:<id>" references. A PIN is asked when a key has one and kept
// for as long as the key's confirmation policy lets a use go unconfirmed,
// until the vault locks (forget_pins).
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

class TpmKeySigner final : public hostbook::Signer {
public:
  // Asks the key's PIN (none: the user declined); `target` is the sign-in the
  // signature is for: "user@host:port" as the caller gave it, else the user
  // the request signs in as, empty when the data is no sign-in request.
  using PinQuestion = std::function<std::optional<SecretString>(const RecordId& key, const std::string& target)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  TpmKeySigner(TpmPlace place, PinQuestion ask, Clock clock = {});

  // The SSH signature blob of a TPM key; a reference of another back end, a
  // file whose point is not `key`, or a declined PIN are refused.
  Result<Bytes> sign_hardware(const keys::HardwareRef& ref, const keys::PublicKey& key, ByteView data,
                              std::string_view target) override;
  Result<Bytes> sign_security_key(const keys::PrivateKey& key, ByteView data) override;

  // Every remembered PIN wiped (the vault locked).
  void forget_pins();

private:
  struct Remembered {
    SecretString pin;
    std::optional<std::chrono::steady_clock::time_point> until;  // none: until the vault locks
  };
  TpmPlace place_;
  PinQuestion ask_;
  Clock clock_;
  std::mutex m_;
  std::map<RecordId, Remembered> pins_;
};

// A TPM key's PIN asked through the prompt broker, blocking the caller (the
// signer runs on the blocking pool, never on a runtime worker); a closed
// dialog, no one to ask or `limit` passing is a declined PIN.
TpmKeySigner::PinQuestion prompt_pin_question(std::shared_ptr<prompt::PromptUi> ui,
                                              std::chrono::steady_clock::duration limit);

// The program's TPM signer: its remembered PINs are forgotten each time the
// core's vault locks. Without a boot context (no storage) nothing is kept anyway.
std::shared_ptr<TpmKeySigner> program_tpm_signer(boot::CoreContext& core, TpmPlace place,
                                                 TpmKeySigner::PinQuestion ask);

// A new TPM key (with `pin` when given) registered in the vault under `name`.
asio::awaitable<Result<RecordId>> create_tpm_key(hostbook::HostBook& book, TpmPlace place, std::string name,
                                                 vault::records::ConfirmPolicy policy,
                                                 std::optional<SecretString> pin, std::int64_t now_ms);

}  // namespace korvane::core::keyring
