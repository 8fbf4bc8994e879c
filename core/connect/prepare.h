#pragma once
// From a saved host to what a session dials: the hops of its route (jump
// hosts first, each a saved host, or the host's proxy command), their time
// limits, users, sign-in material from the vault, and the services through
// which the connection asks the user and checks host keys.
#include <cstddef>  // before asio

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/host_key_store.h"
#include "core/hostbook/agent/agent_identity.h"
#include "core/hostbook/agent/agent_key_store.h"
#include "core/hostbook/host_book.h"
#include "core/prompt.h"
#include "core/session/connection_transport.h"
#include "core/session/service.h"
#include "ssh/auth/security_key.h"
#include "ssh/auth/sign_in.h"
#include "ssh/connection/connection.h"

namespace korvane::core::connect {

// A host that leaves the time-out to the built-in value gets this one.
inline constexpr std::chrono::seconds kDefaultConnectTimeout{30};
inline constexpr std::uint32_t kMinConnectTimeout = 5, kMaxConnectTimeout = 600;
inline constexpr std::uint32_t kMinKeepalive = 3, kMaxKeepalive = 120;
// A host that leaves the keep-alive to the built-in value probes this often.
inline constexpr std::chrono::seconds kDefaultKeepalive{15};
// A server cuts the sign-in after so many refused tries (sshd's MaxAuthTries
// is 6): the device's keys fill the offers only up to one below, so the next
// way in (a password, say) still has its try.
inline constexpr std::size_t kMaxKeyOffers = 5;

// One hop as the vault describes it.
struct HopPlan {
  RecordId host_id;
  std::string name;         // the name the user gave the host
  std::string destination;  // "user@address:port", for the questions
  ssh::connection::HopTarget target;
  std::vector<ssh::auth::Method> auth_order;
  std::vector<ssh::auth::HostCredential> credentials;  // the host's vault keys
  // The keys this device signs with that the host does not name, offered
  // after its own (asked about before they sign, and only up to kMaxKeyOffers).
  std::vector<ssh::auth::HostCredential> device_credentials;
  // Keys the host names that this device cannot sign with (deleted, public
  // only, another device's), in the host's order.
  std::vector<RecordId> unavailable_keys;
  // The host's own key files (its IdentityFile lines), read at each dial and offered first.
  std::vector<std::string> key_files;
  // The destination the host's saved password is read for at each dial (none
  // when no layer saved one): one changed since the plan is sent as it is
  // now; one cleared, or moved to another layer or destination, is not sent.
  std::optional<vault::params::hosts::Destination> password_for;
  bool use_agent = false;
  bool forward_agent = false;
  bool keep_password = true;  // a typed password is kept for reconnects
  // Where a typed password the user asks to save goes: the layer that holds
  // the host's saved password, else the host's own.
  vault::params::ParamLayer password_layer;
};

struct DialPlan {
  std::vector<HopPlan> hops;  // jump hosts in order, the target last
  RecordId device_id;         // who records an accepted host key
  // How a typed password may be saved: 1 offered, 2 only once the recovery
  // words are confirmed (the vault keeps no secret before).
  std::uint8_t save_option = 1;
};

// The vault part, run under the host book's lock on the blocking pool.
// Errors: "core.invalid_input" for a missing host, a hop without a user, a
// proxy command behind a jump host, a jump loop or a time limit out of range
// (the field in the detail "path", as the vault names it); vault failures through their conversion.
Result<DialPlan> plan_dial(const vault::storage::Storage& s, const RecordId& host_id);

struct ConnectContext {
  std::shared_ptr<hostbook::HostBook> book;
  std::shared_ptr<prompt::PromptUi> prompts;  // none: every question is refused
  // How long a connection's question (host key, password, ...) stays open.
  std::chrono::steady_clock::duration question_limit = kHostKeyQuestionLimit;
  // The security-key devices; none: a host's security keys are not offered.
  std::shared_ptr<ssh::auth::SecurityKeyDriver> security_keys;
  // This computer's key store (TPM); none: a host's hardware keys are not offered.
  std::shared_ptr<hostbook::Signer> hardware;
  // The forwarded agent's keys; none: each dial plan makes its own over `hardware`.
  std::shared_ptr<hostbook::AgentKeyStore> agent_keys;
  // The one key of the user's agent the target is offered (picked before the dial).
  std::optional<Bytes> agent_key;
  // A check of the host's own keys (a key just installed): the device's
  // other keys stay back, or a pass would prove nothing.
  bool host_keys_only = false;
};

// Each hop of a plan with its own host-key store, questions and sign-in. With
// `kept`, a password that signs a hop in is kept there for the next dial, on
// the hops whose host allows it.
std::vector<session::DialHop> plan_hops(const DialPlan& plan, const ConnectContext& ctx,
                                        std::shared_ptr<session::KeptPasswords> kept = nullptr);
// The dialer over a plan: every call dials the whole route anew.
session::Dialer plan_dialer(const DialPlan& plan, const ConnectContext& ctx,
                            std::shared_ptr<session::KeptPasswords> kept = nullptr);

// The session request for a saved host, its dialer used again for every reconnect.
asio::awaitable<Result<session::RemoteRequest>> prepare_remote(ConnectContext ctx, RecordId host,
                                                               session::TerminalSettings terminal);

// What the desktop is handed to open a saved host: prepares the request on
// the core runtime.
// `agent_key`: the one key of the user's agent to offer the host (the user's pick).
using HostOpener = std::function<asio::awaitable<Result<session::RemoteRequest>>(
    RecordId host, session::TerminalSettings terminal, std::optional<Bytes> agent_key)>;

}  // namespace korvane::core::connect
