/*
 * Serves SSH agent requests from the vault's keys: listing keys and certificates, naming the hosts
 * behind a host key, approving a use and signing. The static functions taking a KeyBook do the
 * work; ForwardingKeySource calls them with its fixed book, LocalAgentKeySource with the one
 * current_ yields at each call. Vault and signing failures end as empty lists or no signature.
 * Approval and signing are separate calls: credential() does not check that approve_use() said
 * yes, so the caller must ask first.
 */
#include "core/hostbook/agent/forwarding_keys.h"

#include <algorithm>

#include "common/async/hop.h"
#include "common/async/runtime.h"
#include "core/hostbook/agent/key_load.h"
#include "core/hostbook/trust/trust_store.h"
#include "ssh/agent/forwarded_agent.h"
#include "vault/known_hosts/known_hosts_rules.h"

namespace korvane::core::hostbook::agent {
namespace {

constexpr auto kRemember = std::chrono::seconds(900);

// Only a value of exactly 2 selects SHA-256; 0, 4 and 6 all give SHA-512.
keys::RsaHash hash_of_flags(std::uint32_t flags) {
  return flags == 2 ? keys::RsaHash::sha256 : keys::RsaHash::sha512;
}

// Any identity of a loaded key signs the same way; a hardware signer that
// asks the user is told the sign-in's `target`.
Result<Bytes> sign_loaded(const LoadedIdentity& l, ByteView data, keys::RsaHash hash, std::string_view target) {
  return std::visit(
      [&](const auto& id) -> Result<Bytes> {
        using T = std::decay_t<decltype(id)>;
        if constexpr (std::is_same_v<T, HardwareLoaded> || std::is_same_v<T, SecurityKeyLoaded>) {
          return id.identity->sign(data, hash, target);
        } else {
          auto s = id.key.sign(data, hash);
          if (!s) return fail(CodedError::from_keys(s.error()));
          return std::move(*s);
        }
      },
      l.identity);
}

}  // namespace

// "ann" and "db" give "ann@db", "ann" alone gives "ann", and without a user the text is empty even
// if the host is known. approve_use relies on that: an empty target is never remembered.
std::string agent_target_text(const std::string& user, const std::string& host) {
  if (user.empty()) return {};
  return host.empty() ? user : user + "@" + host;
}

vault::VaultResult<std::vector<std::string>> hosts_for_host_key(const vault::storage::Storage& s, const vault::Bytes& host_key) {
  auto listed = TRY(trust::list(s.vdoc()));
  std::vector<std::string> out;
  for (const auto& l : listed) {
    const auto* r = std::get_if<vault::records::KnownRecord>(&l);
    // Only plain records of exactly this key count; a record with a marker does not simply trust
    // the key for its hosts.
    if (!r || r->marker != vault::records::KnownHostMarker::none || r->public_key != host_key) continue;
    for (const auto& p : r->host_patterns) {
      // A hashed pattern cannot be turned back into a name. Names are not deduplicated, so a host
      // listed in two records appears twice.
      if (vault::known_hosts::is_hashed_pattern(p)) continue;
      // A negated or wildcard pattern is no host name.
      if (p.starts_with("!") || p.find_first_of("*?") != std::string::npos) continue;
      out.push_back(p);
    }
  }
  return out;
}

ForwardingKeySource::ForwardingKeySource(KeyBook book, std::string host_label, UseQuestion ask, Clock clock)
    : book_(std::move(book)), label_(std::move(host_label)), ask_(std::move(ask)),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

// The common filter for listing, signing and certificates. `book` is a reference held across
// suspension, so the caller must keep it alive until the coroutine ends.
asio::awaitable<std::vector<InventoryEntry>> ForwardingKeySource::candidates(const KeyBook& book) {
  auto cell = book.cell.lock();
  if (!cell) co_return std::vector<InventoryEntry>{};
  // Without a config both switches are off.
  bool only = book.config && book.config->agent_keys_only;
  bool security_keys = book.config && book.config->security_keys;
  auto op = key_inventory_task(cell, only, security_keys);
  auto r = co_await std::move(op);
  if (!r) co_return std::vector<InventoryEntry>{};
  // A key without its private half cannot sign.
  std::erase_if(*r, [](const InventoryEntry& e) { return e.public_only; });
  co_return std::move(*r);
}

asio::awaitable<std::vector<ssh::AgentIdentity>> ForwardingKeySource::identities(const KeyBook& book) {
  auto list = co_await candidates(book);
  std::vector<ssh::AgentIdentity> out;
  for (auto& e : list) out.push_back(ssh::AgentIdentity{std::move(e.public_key), std::move(e.name)});
  co_return out;
}

asio::awaitable<std::vector<std::string>> ForwardingKeySource::hosts(const KeyBook& book, Bytes host_key) {
  auto cell = book.cell.lock();
  if (!cell) co_return std::vector<std::string>{};
  // The operation owns the key blob, since it is handed on to a task.
  auto op = [key = std::move(host_key)](std::unique_ptr<vault::storage::Storage>& s) -> Result<std::vector<std::string>> {
    if (!s) return std::vector<std::string>{};
    auto r = hosts_for_host_key(*s, key);
    if (!r) return fail(CodedError::from_vault(r.error()));
    return std::move(*r);
  };
  auto task = with_vault(cell, std::move(op));
  auto r = co_await std::move(task);
  if (!r) co_return std::vector<std::string>{};
  co_return std::move(*r);
}

// The key is looked up again among the current candidates, so a blob that was listed earlier but
// has since left the inventory gets no signature.
asio::awaitable<std::optional<Bytes>> ForwardingKeySource::sign(const KeyBook& book, ssh::AgentSignRequest req) {
  auto list = co_await candidates(book);
  auto it = std::ranges::find_if(list, [&](const InventoryEntry& e) { return e.public_key == req.key_blob; });
  // Locked only after the await above, as the host book may have gone away in the meantime.
  auto cell = book.cell.lock();
  if (it == list.end() || !cell || !book.store) co_return std::nullopt;
  auto op = load_key_task(cell, book.store, it->id);
  auto loaded = co_await std::move(op);
  // The load can fail, or succeed without yielding an identity; both mean no signature.
  if (!loaded || !*loaded) co_return std::nullopt;
  // The user name is read out of the data to be signed. With no destination the signer gets an
  // empty target, even if a user is known.
  const std::string target =
      req.destination.empty() ? std::string() : agent_target_text(ssh::agent::classify_sign_data(req.data).user, req.destination);
  Result<Bytes> sig = fail(CodedError::internal());
  if (std::holds_alternative<HardwareLoaded>((**loaded).identity) ||
      std::holds_alternative<SecurityKeyLoaded>((**loaded).identity)) {
    // A hardware key or a security key blocks (a device round trip, a question
    // to the user answered on the runtime): never on a worker, which may be
    // the one the question runs on.
    auto rt = async::core_runtime();
    if (!rt) co_return std::nullopt;
    // Captures this frame by reference, so the frame must not resume or be destroyed before the
    // work has finished.
    auto work = [&] { return sign_loaded(**loaded, req.data, hash_of_flags(req.flags), target); };
    try {
      sig = co_await async::run_blocking(**rt, std::move(work));
    } catch (...) {
      co_return std::nullopt;
    }
  } else {
    sig = sign_loaded(**loaded, req.data, hash_of_flags(req.flags), target);
  }
  if (!sig) co_return std::nullopt;
  co_return std::move(*sig);
}

asio::awaitable<std::vector<ssh::AgentIdentity>> ForwardingKeySource::certificates(const KeyBook& book) {
  auto list = co_await candidates(book);
  auto cell = book.cell.lock();
  // Certificates are sought only for keys that could sign; with no candidates the vault is not
  // asked again.
  if (!cell || list.empty()) co_return std::vector<ssh::AgentIdentity>{};
  auto op = certificates_now_task(cell, std::move(list), now_seconds());
  auto certs = co_await std::move(op);
  std::vector<ssh::AgentIdentity> out;
  if (certs)
    for (auto& c : *certs) out.push_back(ssh::AgentIdentity{std::move(c.blob), std::move(c.name)});
  co_return out;
}

asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> ForwardingKeySource::list_keys() {
  co_return co_await identities(book_);
}
asio::awaitable<ssh::SshResult<std::vector<std::string>>> ForwardingKeySource::trusted_host_names(Bytes host_key) {
  auto op = hosts(book_, std::move(host_key));
  co_return co_await std::move(op);
}
asio::awaitable<ssh::SshResult<std::optional<Bytes>>> ForwardingKeySource::credential(ssh::AgentSignRequest r) {
  auto op = sign(book_, std::move(r));
  co_return co_await std::move(op);
}
asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> ForwardingKeySource::list_extra() {
  co_return co_await certificates(book_);
}

// Drops expired approvals, looks for a matching one and only then asks. The lock covers just the
// list and is released before the question is awaited; holding it there would block other requests
// for as long as the user thinks.
asio::awaitable<ssh::SshResult<bool>> ForwardingKeySource::approve_use(ssh::AgentUseRequest r) {
  // Remembered per key and sign-in target only; the forwarding host stands for
  // a destination the binding does not name.
  std::string target = r.target == ssh::AgentUseTarget::sign_in
                           ? agent_target_text(r.user, r.destination.empty() ? r.host : r.destination)
                           : std::string();
  auto now = clock_();
  if (!target.empty()) {
    std::lock_guard l(m_);
    // An approval given at second 100 still holds at 999 and is dropped at 1000. Using it does not
    // extend it.
    std::erase_if(remembered_, [&](const Remembered& x) { return x.at <= now && now - x.at >= kRemember; });
    for (const auto& x : remembered_)
      if (x.key == r.key_text && x.target == target) co_return true;
  }
  if (!ask_) co_return false;
  // Shown: the destination only where the binding names it.
  std::string shown = r.target == ssh::AgentUseTarget::sign_in ? agent_target_text(r.user, r.destination) : "";
  auto q = ask_(UseAsk{label_, r.key_display, r.key_text, r.target, std::move(shown)});
  UseAnswer a = co_await std::move(q);
  // The clock is read again, so the time counts from the answer and not from the request. With an
  // empty target, `remember` allows this one use only.
  if (a == UseAnswer::remember && !target.empty()) {
    std::lock_guard l(m_);
    remembered_.push_back({r.key_text, target, clock_()});
  }
  co_return a != UseAnswer::deny;
}

asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> LocalAgentKeySource::list_keys() {
  // Fetched anew for each request, so a change of book takes effect at the next call. The book
  // lives in this frame while the static function uses it by reference.
  auto book = co_await current_();
  if (!book) co_return std::vector<ssh::AgentIdentity>{};
  co_return co_await ForwardingKeySource::identities(*book);
}
asio::awaitable<ssh::SshResult<std::vector<std::string>>> LocalAgentKeySource::trusted_host_names(Bytes host_key) {
  auto book = co_await current_();
  if (!book) co_return std::vector<std::string>{};
  auto op = ForwardingKeySource::hosts(*book, std::move(host_key));
  co_return co_await std::move(op);
}
asio::awaitable<ssh::SshResult<bool>> LocalAgentKeySource::approve_use(ssh::AgentUseRequest r) {
  // With nobody to ask, the use is refused.
  if (!ask_) co_return false;
  // `host` is the program that asks, as the socket's peer check named it.
  std::string target = r.target == ssh::AgentUseTarget::sign_in ? agent_target_text(r.user, r.destination) : "";
  auto q = ask_(UseAsk{r.host, r.key_display, r.key_text, r.target, std::move(target)});
  UseAnswer a = co_await std::move(q);
  co_return a != UseAnswer::deny;  // nothing remembered: the next use asks again
}
asio::awaitable<ssh::SshResult<std::optional<Bytes>>> LocalAgentKeySource::credential(ssh::AgentSignRequest r) {
  auto book = co_await current_();
  // Without a book the reply is an empty value, not an error, just like a key that was not found.
  if (!book) co_return std::optional<Bytes>{};
  auto op = ForwardingKeySource::sign(*book, std::move(r));
  co_return co_await std::move(op);
}
asio::awaitable<ssh::SshResult<std::vector<ssh::AgentIdentity>>> LocalAgentKeySource::list_extra() {
  auto book = co_await current_();
  if (!book) co_return std::vector<ssh::AgentIdentity>{};
  co_return co_await ForwardingKeySource::certificates(*book);
}

}  // namespace korvane::core::hostbook::agent
