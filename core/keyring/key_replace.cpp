#include "core/keyring/key_replace.h"

#include <algorithm>

#include "common/clock.h"
#include "core/hostbook/errors.h"
#include "core/hostbook/host_book.h"
#include "core/keyring/key_actions.h"
#include "vault/inventory/deployments.h"
#include "vault/inventory/key_refs.h"

namespace korvane::core::keyring {
namespace {

// Whether the vault shows `key` deployed on every one of `hosts`.
asio::awaitable<Result<bool>> deployed_everywhere(hostbook::HostBook& book, RecordId key,
                                                  std::vector<RecordId> hosts) {
  // One read of the entries serves all hosts. An empty host list gives true, so an old key
  // deployed nowhere goes straight on to being retired.
  auto reading = book.deployments_of_key(key);
  CO_TRY(entries, co_await std::move(reading));
  co_return std::ranges::all_of(hosts, [&](const RecordId& h) {
    return std::ranges::any_of(entries, [&](const auto& e) {
      // An entry in another state counts the same as no entry: either one makes the whole answer
      // false.
      return e.first == h && e.second.state == vault::records::DeploymentState::deployed;
    });
  });
}

// One change of where the keys are used.
template <class Change>
asio::awaitable<Result<void>> change_refs(hostbook::HostBook& book, Change change) {
  // The change moves into the operation, which is awaited here, so its captured ids live until the
  // vault has run it. Its storage error is turned into a coded one for the callers.
  auto op = [change = std::move(change)](vault::storage::Storage& s) -> Result<void> {
    auto r = change(s);
    if (!r) return fail(hostbook::to_coded(r.error()));
    return {};
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace

// Only auth_failed speaks for the server. A timeout, for example, gives unverified, which does not
// stop a replacement the way refused does.
SignInCheck sign_in_check(const Result<void>& signed_in) {
  if (signed_in) return SignInCheck::accepted;
  return signed_in.error().code == ErrorCode::auth_failed ? SignInCheck::refused : SignInCheck::unverified;
}

asio::awaitable<Result<std::vector<ReplacedOn>>> replace_key_on_hosts(
    std::shared_ptr<hostbook::HostBook> book, RecordId old_key, RecordId new_key, std::string label,
    std::vector<std::shared_ptr<KeyServer>> servers, std::chrono::steady_clock::duration step_limit,
    ReplaceProgress progress, KeyDevices devices, Cancel cancel) {
  if (!book) co_return fail_core(ErrorCode::vault_locked);
  // Fills in the place before reporting: with three servers, index 0 is reported as number 1 of 3.
  // An empty progress function is skipped, since calling one would throw.
  auto step = [&](ReplaceStep s, std::size_t i) {
    s.host = servers[i]->host();
    s.number = i + 1;
    s.count = servers.size();
    if (progress) progress(s);
  };
  KeyActions actions(*book);
  auto reading_new = actions.authorized_key_line(label, new_key);
  // The line itself is not used here. Reading it first ends the run on a new key that yields none,
  // before any reference or server has changed.
  CO_CHECK(co_await std::move(reading_new));
  auto reading_old = actions.authorized_key_line(label, old_key);
  auto old = co_await std::move(reading_old);
  // A missing old key is no failure: `old` then stays without a value, which skips the reference
  // change below and ends the run after the installs.
  if (!old && old.error().code != ErrorCode::not_found) co_return fail(std::move(old.error()));

  if (old) {
    // Both keys sign in while the new one goes on: a dial for an install
    // still offers the old key, and a host left half done keeps working.
    auto beside = change_refs(*book, [old_key, new_key](vault::storage::Storage& s) {
      return vault::inventory::add_key_beside(s, old_key, new_key, clock::now_unix_ms());
    });
    CO_CHECK(co_await std::move(beside));
  }
  std::vector<ReplacedOn> report;
  std::vector<RecordId> hosts;
  bool refused = false;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const auto& server = servers[i];
    step(ReplaceStep{ReplaceStep::Kind::installing}, i);
    // As an install does: the line, a sign-in with the new key alone, the entry.
    auto deploying = deploy_key(book, *server, DeployRequest{new_key, label, std::nullopt}, cancel.child(), step_limit,
                                devices);
    CO_TRY(deployed, co_await std::move(deploying));
    const auto checked = sign_in_check(deployed.signed_in);
    // Once set it stays set, and the loop goes on. If the first of two hosts refuses and the
    // second accepts, both are visited and the run still fails afterwards.
    refused = refused || checked == SignInCheck::refused;
    ReplaceStep done{ReplaceStep::Kind::installed};
    done.installed = deployed.installed;
    done.checked = checked;
    step(done, i);
    // The removal outcome is a placeholder until the second walk. One entry is pushed per server,
    // so report[i] and servers[i] are the same host there.
    report.push_back({server->host(), deployed.installed, RemoveOutcome::absent, checked});
    hosts.push_back(server->host());
  }
  // A server that will not take the new key keeps the old one everywhere.
  if (refused) co_return fail_core(ErrorCode::auth_failed);
  if (!old) co_return report;  // the old key was retired by an earlier run

  // Asks the vault itself and not the report just built: the old key's lines come off only on the
  // strength of stored deployments.
  auto checking = deployed_everywhere(*book, new_key, hosts);
  auto everywhere = co_await std::move(checking);
  if (!CO_VALUE(everywhere)) co_return fail_core(ErrorCode::internal);

  for (std::size_t i = 0; i < servers.size(); ++i) {
    step(ReplaceStep{ReplaceStep::Kind::removing}, i);
    // As a removal does: the key's lines off the server, then the entry.
    auto removing = undeploy_key(book, *servers[i], old_key, std::nullopt, step_limit);
    CO_TRY(removed, co_await std::move(removing));
    report[i].removed = removed;
  }
  // Reached only when no removal returned an error; until then both keys stay listed, so a run
  // that stops among the removals can still use either.
  auto repointing = change_refs(*book, [old_key, new_key](vault::storage::Storage& s) {
    return vault::inventory::replace_key_refs(s, old_key, new_key, clock::now_unix_ms());
  });
  CO_CHECK(co_await std::move(repointing));
  auto retiring = actions.remove_key(old_key, clock::now_unix_ms());
  CO_CHECK(co_await std::move(retiring));
  co_return report;
}

namespace {

// Maps the stored algorithm name to the type to create. A name outside this list gives none, which
// the caller turns into "core.unsupported".
std::optional<NewKeyType> type_of(std::string_view algorithm) {
  if (algorithm == "ssh-ed25519") return NewKeyType::ed25519;
  if (algorithm == "ecdsa-sha2-nistp256") return NewKeyType::ecdsa_p256;
  if (algorithm == "ecdsa-sha2-nistp384") return NewKeyType::ecdsa_p384;
  if (algorithm == "ecdsa-sha2-nistp521") return NewKeyType::ecdsa_p521;
  if (algorithm == "ssh-rsa") return NewKeyType::rsa;
  return std::nullopt;
}

struct Made {
  RecordId id;
  std::string fingerprint;
};

// Plain values copied out of the vault call, so nothing here refers to the storage once that call
// is over.
struct OldKey {
  NewKey request;
  std::vector<RecordId> hosts;  // where it is deployed
  std::optional<Made> kept;     // the stand-in an earlier run made
};

}  // namespace

asio::awaitable<Result<KeyReplaced>> replace_key_everywhere(std::shared_ptr<hostbook::HostBook> book,
                                                            session::SessionRegistry* registry, RecordId old_key,
                                                            std::string label, std::map<RecordId, RecordId> sessions,
                                                            Cancel cancel, ReplaceProgress progress,
                                                            StandIn stand_in, KeyDevices devices) {
  if (!book) co_return fail_core(ErrorCode::vault_locked);
  auto reading = book->with_vault([old_key, reuse = stand_in.reuse](vault::storage::Storage& s) -> Result<OldKey> {
    auto rows = vault::inventory::list_deployments(s);
    if (!rows) return fail(hostbook::to_coded(rows.error()));
    auto row = std::ranges::find(*rows, old_key, &vault::inventory::KeyInventoryRow::id);
    if (row == rows->end()) return fail_core(ErrorCode::not_found);
    auto type = type_of(row->algorithm);
    // Checked before anything is created, so an unsupported key leaves no new key behind in the
    // vault.
    if (row->key_class != vault::inventory::KeyClass::software || row->public_only || !type)
      return fail_core(ErrorCode::unsupported);
    OldKey out;
    out.request.name = row->name;
    out.request.type = *type;
    if (row->confirm_policy) out.request.policy = *row->confirm_policy;
    if (*type == NewKeyType::rsa) {
      // The new RSA key is never smaller than the old: 2048 bits become 3072, 4096 stay 4096. If
      // the public key does not decode, the request keeps its default size.
      auto bits = keys::decode_public_key(ByteView(row->public_key.data(), row->public_key.size()));
      if (bits) out.request.rsa_bits = std::max(3072u, bits->bits());
    }
    auto deployed = vault::inventory::deployments_for_key(s, old_key);
    if (!deployed) return fail(hostbook::to_coded(deployed.error()));
    for (const auto& [host, d] : *deployed)
      if (d.state == vault::records::DeploymentState::deployed) out.hosts.push_back(host);
    // The old key's own id is ignored here, as it would be replaced by itself and then removed. A
    // reuse id that fails these tests is no error: a new key is made instead.
    if (reuse && *reuse != old_key)
      if (auto kept = std::ranges::find(*rows, *reuse, &vault::inventory::KeyInventoryRow::id);
          kept != rows->end() && kept->key_class == vault::inventory::KeyClass::software && !kept->public_only)
        out.kept = Made{kept->id, kept->fingerprint};
    return out;
  });
  CO_TRY(old, co_await std::move(reading));

  std::optional<Made> made = old.kept;
  if (!made) {
    KeyActions actions(*book);
    auto making = actions.create_key(old.request, clock::now_unix_ms());
    CO_TRY(fresh, co_await std::move(making));
    made = Made{fresh.id, fresh.fingerprint};
    // Not called for a reused key, whose id came from the caller in the first place.
    if (stand_in.made) {
      auto telling = stand_in.made(made->id);
      CO_CHECK(co_await std::move(telling));
    }
  }

  std::vector<std::shared_ptr<KeyServer>> servers;
  for (const auto& host : old.hosts) {
    // Without a registry a named session is passed over and the host is dialled.
    auto live = sessions.find(host);
    if (registry && live != sessions.end()) servers.push_back(session_key_server(*registry, host, live->second, cancel));
    else servers.push_back(dialled_key_server(book, host, cancel));
  }
  auto replacing = replace_key_on_hosts(book, old_key, made->id, std::move(label), std::move(servers),
                                        kRemoteStepLimit, std::move(progress), std::move(devices), cancel);
  CO_TRY(replaced, co_await std::move(replacing));
  co_return KeyReplaced{made->id, made->fingerprint, std::move(replaced)};
}

}  // namespace korvane::core::keyring
