#pragma once
// Putting a vault key on a host and taking it off again, each outcome
// written into the vault's deployment entries. A host is reached over one of
// its live sessions or over a fresh dial of its saved route; either way the
// account's authorized_keys goes over SFTP, or over the read and write
// scripts only when the server refused the SFTP subsystem. The host book's
// lock is held only for each vault step, never across the remote work, and
// every remote step has a time limit.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/async/timeout.h"
#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/keyring/key_install.h"
#include "keys/public_key.h"
#include "vault/records/value.h"

namespace korvane::core::keyring {

// The server side of one host: its authorized_keys, reached however the
// host is reached.
class KeyServer {
public:
  virtual ~KeyServer() = default;
  virtual RecordId host() const = 0;
  virtual asio::awaitable<Result<InstallOutcome>> install(keys::PublicKey key, std::string line) = 0;
  virtual asio::awaitable<Result<RemoveOutcome>> remove(keys::PublicKey key) = 0;
};

// How long one remote step (an install or a removal on one host) may take.
inline constexpr std::chrono::seconds kRemoteStepLimit{20};

// A remote step within its limit; one over it is "core.timeout".
template <class T>
asio::awaitable<Result<T>> limited(asio::awaitable<Result<T>> step, std::chrono::steady_clock::duration limit) {
  auto racing = async::with_timeout(std::move(step), limit);
  auto r = co_await std::move(racing);
  if (!r) co_return fail_core(ErrorCode::timeout);
  co_return std::move(*r);
}

// The host's live session `session` in `registry` (which must outlive it).
std::shared_ptr<KeyServer> session_key_server(session::SessionRegistry& registry, RecordId host, RecordId session,
                                              Cancel cancel);
// A host's authorized_keys over a fresh dial of its saved route for each
// step, the connection closed after it. Nothing is asked: a route that needs
// an answer fails ("core.user_cancelled").
std::shared_ptr<KeyServer> dialled_key_server(std::shared_ptr<hostbook::HostBook> book, RecordId host, Cancel cancel);

// What the user was shown of the key when the request was made; the work
// goes ahead only while the vault's key is still exactly that.
struct ExpectedKey {
  vault::Bytes public_key;
  std::string name;
};

struct DeployRequest {
  RecordId key;
  std::string label;  // marks the line on the server
  std::optional<ExpectedKey> expected;
};

struct Deployed {
  InstallOutcome installed = InstallOutcome::installed;
  // The sign-in with the key alone after the install.
  Result<void> signed_in;
};

// Installs the key through `server`, then signs in to the host with that key
// alone (a TPM or security key through `devices`). The entry says "deployed"
// unless the server refused the key at the sign-in ("unknown" then: the file
// is not the one sshd reads, or sshd will not read it). A vault key other than
// the one expected is "core.invalid_input" before the server is touched.
asio::awaitable<Result<Deployed>> deploy_key(std::shared_ptr<hostbook::HostBook> book, KeyServer& server,
                                             DeployRequest request, Cancel cancel,
                                             std::chrono::steady_clock::duration step_limit = kRemoteStepLimit,
                                             KeyDevices devices = {});

// Takes every line of the key off the host. "core.not_found" for a key the
// vault no longer holds, "core.invalid_input" for one that is not the one
// expected, both before the server is touched. The entry says "removed"
// whatever the outcome (a file that never held it included).
asio::awaitable<Result<RemoveOutcome>> undeploy_key(std::shared_ptr<hostbook::HostBook> book, KeyServer& server,
                                                    RecordId key, std::optional<ExpectedKey> expected,
                                                    std::chrono::steady_clock::duration step_limit = kRemoteStepLimit);

}  // namespace korvane::core::keyring
