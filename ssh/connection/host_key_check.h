#pragma once
// The server host-key decision of every hop, against the known-host entries,
// certificate authorities, revocations and strict checking the core serves
// through HostKeyStore. Runs on each key exchange, re-keys included.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keys/public_key.h"
#include "ssh/connection/phase.h"
#include "ssh/hooks.h"

namespace korvane::ssh::connection {

// "host" on port 22, "[host]:port" otherwise.
std::string lookup_name(std::string_view host, std::uint16_t port);

// Comma list, leading "!" negates, "*" and "?" wildcards, ASCII case-insensitive.
bool patterns_match(const std::vector<std::string>& patterns, std::string_view name);

// The entries whose patterns accept the name.
std::vector<KnownHostEntry> applying_entries(std::vector<KnownHostEntry> entries, std::string_view name);

// True when no unmarked entry carries a key of the algorithm's kind.
bool lacks_known_key(std::string_view algorithm, const std::vector<KnownHostEntry>& entries);

// The host-key algorithms to offer: the plain list (ssh-rsa last when allowed),
// stably sorted so known kinds come first; with a matching @cert-authority
// entry the certificate forms go before all of them.
std::vector<std::string> host_key_algorithms(const std::vector<KnownHostEntry>& entries, bool allow_ssh_rsa);

HostKeyInfo key_info(const keys::PublicKey& key);

// The session's first accepted key, shared by its reconnects.
struct AcceptedKeySlot {
  std::mutex m;
  std::optional<keys::PublicKey> key;
};

struct HostKeyCheckInput {
  std::string host;
  std::uint16_t port = 22;
  std::shared_ptr<HostKeyStore> store;
  std::shared_ptr<AcceptedKeySlot> session_slot;  // may be null
  bool non_interactive = false;
  bool must_match = false;
  PhaseCell phase;  // may be null
  Cancel cancel;
};

class HostKeyChecker {
public:
  explicit HostKeyChecker(HostKeyCheckInput in) : in_(std::move(in)) {}
  // `blob` is the key as the server sent it: a plain key or a certificate.
  asio::awaitable<SshResult<void>> check(Bytes blob);
  const std::optional<keys::PublicKey>& expected() const { return expected_; }
  void expect(keys::PublicKey k) { expected_ = std::move(k); }

private:
  asio::awaitable<SshResult<void>> decide(Bytes blob);
  HostKeyCheckInput in_;
  std::optional<keys::PublicKey> expected_;
};

// Seconds since the epoch for certificate validity; tests fix it.
std::uint64_t wall_clock_seconds();

}  // namespace korvane::ssh::connection
