#pragma once
// Replacing one key by another on every host it is installed on. The order
// is what keeps the user able to sign in whatever fails: the new key goes on
// every host first, each install a deployment (installed, then signed in
// with the new key alone, then recorded), then only when the vault shows it
// deployed on all of them are the old key's lines taken off (each recorded as
// removed), and the old key leaves the vault last. In the
// vault the new key is listed beside the old one wherever that is used
// before the first install, and takes its place there once the old key's
// lines are off.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/coded_error.h"
#include "common/record_id.h"
#include "core/keyring/deployment.h"
#include "keys/public_key.h"

namespace korvane::core::keyring {

// What the sign-in with a newly installed key found: the server took it,
// refused it, or the check could not be made (nothing said of the server).
enum class SignInCheck : std::uint8_t { accepted, refused, unverified };
SignInCheck sign_in_check(const Result<void>& signed_in);

struct ReplacedOn {
  RecordId host;
  InstallOutcome installed = InstallOutcome::installed;
  RemoveOutcome removed = RemoveOutcome::absent;
  SignInCheck checked = SignInCheck::accepted;  // the new key's sign-in there
  bool operator==(const ReplacedOn&) const = default;
};

// Where a replacement run is: the step that starts now on one host, counted
// among the hosts of that step, and each host's install once it is done
// (`installed` and `checked` are set for that kind). Reported from the core's threads.
struct ReplaceStep {
  enum class Kind : std::uint8_t { installing, installed, removing };
  Kind kind = Kind::installing;
  RecordId host;
  std::size_t number = 1;  // 1-based
  std::size_t count = 0;
  InstallOutcome installed = InstallOutcome::installed;
  SignInCheck checked = SignInCheck::accepted;
  bool operator==(const ReplaceStep&) const = default;
};
using ReplaceProgress = std::function<void(const ReplaceStep&)>;

// `new_key` (marked with `label`) in place of `old_key` on every server.
// The first failure ends it with that error ("core.timeout" for a step over
// the limit; "core.auth_failed" for a server that refused the new key at its
// sign-in, after the installs on all hosts): nothing is removed anywhere
// before the new key is on every host and no server refused it, and the old
// key stays in the vault until its lines are off every host. An old key
// already gone from the vault (a run again after the end) has nothing left
// to remove: only the installs run. `devices` sign the new key's checks.
asio::awaitable<Result<std::vector<ReplacedOn>>> replace_key_on_hosts(
    std::shared_ptr<hostbook::HostBook> book, RecordId old_key, RecordId new_key, std::string label,
    std::vector<std::shared_ptr<KeyServer>> servers,
    std::chrono::steady_clock::duration step_limit = kRemoteStepLimit, ReplaceProgress progress = {},
    KeyDevices devices = {}, Cancel cancel = {});

struct KeyReplaced {
  RecordId new_key;
  std::string fingerprint;  // the new key's, "SHA256:..."
  std::vector<ReplacedOn> hosts;
};

// Which key stands in for the old one. `reuse`: the key an earlier run made
// for it, taken again while the vault holds it as a full software key (a run
// that failed on a host then leaves no second key behind). `made`: told the
// id of a key just made, before any host is touched; its failure ends the run.
struct StandIn {
  std::optional<RecordId> reuse;
  std::function<asio::awaitable<Result<void>>(RecordId)> made;
};

// A new key of the old one's name, type and confirmation made in the vault
// (or the one `stand_in` reuses), then put in the old key's place on every
// host the vault shows the old key deployed on: over the host's live session
// when `sessions` names one (host to session), else over a fresh dial of the
// host's saved route. Only a software key whose private half the vault holds
// can be replaced this way ("core.unsupported"); "core.not_found" for a key
// that is gone.
asio::awaitable<Result<KeyReplaced>> replace_key_everywhere(std::shared_ptr<hostbook::HostBook> book,
                                                            session::SessionRegistry* registry, RecordId old_key,
                                                            std::string label, std::map<RecordId, RecordId> sessions,
                                                            Cancel cancel, ReplaceProgress progress = {},
                                                            StandIn stand_in = {}, KeyDevices devices = {});

}  // namespace korvane::core::keyring
