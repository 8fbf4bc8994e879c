#pragma once
// Replacing one key by another on every host it is installed on. The order
// is what keeps the user able to sign in whatever fails: the new key goes on
// every host first (each install awaited, each recorded), then only when the
// vault shows it deployed on all of them are the old key's lines taken off
// (each recorded as removed), and the old key leaves the vault last.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/keyring/key_install.h"
#include "keys/public_key.h"

namespace korvane::core::keyring {

// The server side of one host: its authorized_keys, reached however the
// host is reached (a live session's SFTP).
class KeyServer {
public:
  virtual ~KeyServer() = default;
  virtual RecordId host() const = 0;
  virtual asio::awaitable<Result<InstallOutcome>> install(keys::PublicKey key, std::string line) = 0;
  virtual asio::awaitable<Result<RemoveOutcome>> remove(keys::PublicKey key) = 0;
};

// The host's live session `session` in `registry` (which must outlive it).
std::shared_ptr<KeyServer> session_key_server(session::SessionRegistry& registry, RecordId host, RecordId session,
                                              Cancel cancel);

// How long one remote step (an install or a removal on one host) may take.
inline constexpr std::chrono::seconds kRemoteStepLimit{20};

struct ReplacedOn {
  RecordId host;
  InstallOutcome installed = InstallOutcome::installed;
  RemoveOutcome removed = RemoveOutcome::absent;
  bool operator==(const ReplacedOn&) const = default;
};

// `new_key` (marked with `label`) in place of `old_key` on every server.
// The first failure ends it with that error ("core.timeout" for a step over
// the limit): nothing is removed anywhere before the new key is on every
// host, and the old key stays in the vault until its lines are off every
// host. An old key already gone from the vault (a run again after the end)
// has nothing left to remove: only the installs run.
asio::awaitable<Result<std::vector<ReplacedOn>>> replace_key_on_hosts(
    hostbook::HostBook& book, RecordId old_key, RecordId new_key, std::string label,
    std::vector<std::shared_ptr<KeyServer>> servers,
    std::chrono::steady_clock::duration step_limit = kRemoteStepLimit);

}  // namespace korvane::core::keyring
