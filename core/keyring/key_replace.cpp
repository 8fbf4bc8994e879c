#include "core/keyring/key_replace.h"

#include <algorithm>

#include "common/async/timeout.h"
#include "common/clock.h"
#include "core/hostbook/errors.h"
#include "core/hostbook/host_book.h"
#include "core/keyring/key_actions.h"
#include "vault/inventory/deployments.h"

namespace korvane::core::keyring {
namespace {

class SessionKeyServer final : public KeyServer {
public:
  SessionKeyServer(session::SessionRegistry& registry, RecordId host, RecordId session, Cancel cancel)
      : registry_(registry), host_(host), session_(session), cancel_(std::move(cancel)) {}
  RecordId host() const override { return host_; }
  asio::awaitable<Result<InstallOutcome>> install(keys::PublicKey key, std::string line) override {
    auto installing = install_on_session(registry_, host_, session_, std::move(key), std::move(line), cancel_.child());
    co_return co_await std::move(installing);
  }
  asio::awaitable<Result<RemoveOutcome>> remove(keys::PublicKey key) override {
    auto removing = remove_on_session(registry_, host_, session_, std::move(key), cancel_.child());
    co_return co_await std::move(removing);
  }

private:
  session::SessionRegistry& registry_;
  RecordId host_, session_;
  Cancel cancel_;
};

// A remote step within its limit; a step over it is "core.timeout".
template <class T>
asio::awaitable<Result<T>> limited(asio::awaitable<Result<T>> step, std::chrono::steady_clock::duration limit) {
  auto racing = async::with_timeout(std::move(step), limit);
  auto r = co_await std::move(racing);
  if (!r) co_return fail_core(ErrorCode::timeout);
  co_return std::move(*r);
}

// Whether the vault shows `key` deployed on every one of `hosts`.
asio::awaitable<Result<bool>> deployed_everywhere(hostbook::HostBook& book, RecordId key,
                                                  std::vector<RecordId> hosts) {
  auto op = [key, hosts = std::move(hosts)](vault::storage::Storage& s) -> Result<bool> {
    auto entries = vault::inventory::deployments_for_key(s, key);
    if (!entries) return fail(hostbook::to_coded(entries.error()));
    return std::ranges::all_of(hosts, [&](const RecordId& h) {
      return std::ranges::any_of(*entries, [&](const auto& e) {
        return e.first == h && e.second.state == vault::records::DeploymentState::deployed;
      });
    });
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace

std::shared_ptr<KeyServer> session_key_server(session::SessionRegistry& registry, RecordId host, RecordId session,
                                              Cancel cancel) {
  return std::make_shared<SessionKeyServer>(registry, host, session, std::move(cancel));
}

asio::awaitable<Result<std::vector<ReplacedOn>>> replace_key_on_hosts(
    hostbook::HostBook& book, RecordId old_key, RecordId new_key, std::string label,
    std::vector<std::shared_ptr<KeyServer>> servers, std::chrono::steady_clock::duration step_limit) {
  KeyActions actions(book);
  auto reading_new = actions.authorized_key_line(label, new_key);
  auto fresh = co_await std::move(reading_new);
  if (!fresh) co_return fail(std::move(fresh.error()));
  auto reading_old = actions.authorized_key_line(label, old_key);
  auto old = co_await std::move(reading_old);
  if (!old && old.error().code != ErrorCode::not_found) co_return fail(std::move(old.error()));

  std::vector<ReplacedOn> report;
  std::vector<RecordId> hosts;
  for (const auto& server : servers) {
    auto installing = limited(server->install(fresh->key, fresh->line), step_limit);
    auto installed = co_await std::move(installing);
    if (!installed) co_return fail(std::move(installed.error()));
    auto recording = record_installed(book, new_key, server->host(), clock::now_unix_ms());
    if (auto kept = co_await std::move(recording); !kept) co_return fail(std::move(kept.error()));
    report.push_back({server->host(), *installed, RemoveOutcome::absent});
    hosts.push_back(server->host());
  }
  if (!old) co_return report;  // the old key was retired by an earlier run

  auto checking = deployed_everywhere(book, new_key, hosts);
  auto everywhere = co_await std::move(checking);
  if (!everywhere) co_return fail(std::move(everywhere.error()));
  if (!*everywhere) co_return fail_core(ErrorCode::internal);

  for (std::size_t i = 0; i < servers.size(); ++i) {
    auto removing = limited(servers[i]->remove(old->key), step_limit);
    auto removed = co_await std::move(removing);
    if (!removed) co_return fail(std::move(removed.error()));
    auto recording = record_removed(book, old_key, servers[i]->host(), clock::now_unix_ms());
    if (auto kept = co_await std::move(recording); !kept) co_return fail(std::move(kept.error()));
    report[i].removed = *removed;
  }
  auto retiring = actions.remove_key(old_key, clock::now_unix_ms());
  if (auto gone = co_await std::move(retiring); !gone) co_return fail(std::move(gone.error()));
  co_return report;
}

}  // namespace korvane::core::keyring
