#pragma once
// This computer's keys as the running program uses them: the TPM signer
// (its PINs forgotten when the vault locks), the security-key devices over
// libfido2 once the library has loaded, and the client's own agent endpoint
// while the stored switch is on. Made once by the core's boot.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "common/async/event.h"
#include "common/async/runtime.h"
#include "common/cancel.h"
#include "common/coded_error.h"
#include "core/connect/prepare.h"
#include "core/keyring/agent_endpoint.h"
#include "core/keyring/key_install.h"
#include "core/keyring/tpm_keys.h"

namespace korvane::core::boot {
struct CoreContext;
}

namespace korvane::core::keyring {

struct KeyServicesSetup {
  std::optional<std::string> tcti;  // none: no TPM access
  std::filesystem::path data_dir;   // where "hwkeys" lives
  std::shared_ptr<prompt::PromptUi> prompts;  // none: every question is declined
  // The file libfido2 is loaded from; none: "libfido2.so.1", as the system finds it.
  std::optional<std::string> fido_library;
  EndpointOptions agent;  // the socket's place (none: the private socket's own)
};

class KeyServices : public std::enable_shared_from_this<KeyServices> {
public:
  // Listens to the core's vault: an open starts the agent when its stored
  // switch is on, a lock forgets the TPM PINs. libfido2 loads on the blocking pool.
  static std::shared_ptr<KeyServices> start(std::shared_ptr<boot::CoreContext> core, async::CoreRuntime& runtime,
                                            KeyServicesSetup setup);

  std::shared_ptr<TpmKeySigner> tpm() const { return tpm_; }
  // Where new TPM keys are made; none without TPM access.
  std::optional<TpmPlace> tpm_place() const {
    if (!setup_.tcti) return std::nullopt;
    return TpmPlace{*setup_.tcti, setup_.data_dir};
  }
  // None until libfido2 has loaded, and when it cannot be.
  std::shared_ptr<ssh::auth::SecurityKeyDriver> security_keys() const;
  // Waits until the library's load has ended (tests; a dial does not wait).
  void wait_for_devices() const;
  // The load has ended without the library (not there, or lacking a function).
  bool security_keys_missing() const;
  // A dial's context over `book`: these devices and this TPM.
  connect::ConnectContext connect_context(std::shared_ptr<hostbook::HostBook> book) const;
  // The same devices and questions for a key's own sign-in check.
  KeyDevices key_devices() const;

  // Stores the agent switch and follows it at once; switched on, it returns
  // once the endpoint has reported (bound, or why not).
  asio::awaitable<Result<void>> set_agent(std::shared_ptr<hostbook::HostBook> book, bool on);
  // What the agent last reported: none while it is off.
  std::optional<EndpointReport> agent_report() const;
  // Stops the agent (the program quits); the switch stays as stored.
  void stop();

private:
  KeyServices(std::weak_ptr<boot::CoreContext> core, async::CoreRuntime& runtime, KeyServicesSetup setup);
  struct ReportGate;
  // Opened once the endpoint that runs now has reported; none while off.
  std::shared_ptr<ReportGate> follow_switch(bool on);
  asio::awaitable<void> read_switch(std::shared_ptr<hostbook::HostBook> book);

  std::weak_ptr<boot::CoreContext> core_;
  async::CoreRuntime& runtime_;
  KeyServicesSetup setup_;
  std::shared_ptr<TpmKeySigner> tpm_;
  mutable std::mutex m_;
  std::shared_ptr<ssh::auth::SecurityKeyDriver> devices_;
  bool devices_loaded_ = false;
  mutable std::condition_variable loaded_;
  std::optional<Cancel> agent_;  // set while the endpoint runs
  std::shared_ptr<ReportGate> reported_;  // of the endpoint that runs now
  // Set once the last endpoint started has ended: a new one binds only after
  // it, or the old socket would still be the process's endpoint.
  std::shared_ptr<async::Event> ended_;
  std::optional<EndpointReport> report_;
  std::uint64_t generation_ = 0;  // of the endpoint that runs now
  bool stopped_ = false;
};

}  // namespace korvane::core::keyring
