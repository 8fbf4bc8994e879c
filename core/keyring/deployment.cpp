#include "core/keyring/deployment.h"

#include "common/clock.h"
#include "core/connect/prepare.h"
#include "core/hostbook/errors.h"
#include "core/hostbook/host_book.h"
#include "core/hostbook/record_texts.h"
#include "core/keyring/key_actions.h"
#include "core/keyring/script_install.h"
#include "core/session/connection_transport.h"
#include "core/session/sftp_handles.h"
#include "vault/inventory/deployments.h"
#include "vault/inventory/key_inventory.h"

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

// One step over its own dial: the browser, or the scripts when the server
// refused the subsystem; the connection closed whatever came of the step.
class DialledKeyServer final : public KeyServer {
public:
  DialledKeyServer(std::shared_ptr<hostbook::HostBook> book, RecordId host, Cancel cancel)
      : book_(std::move(book)), host_(host), cancel_(std::move(cancel)) {}
  RecordId host() const override { return host_; }
  asio::awaitable<Result<InstallOutcome>> install(keys::PublicKey key, std::string line) override {
    Step<InstallOutcome> step{
        [key, line](const sftp::browser::Browser& b) { return install_line(b, key, line); },
        [key, line](ScriptRunner run) { return install_by_script(std::move(run), key, line); }};
    auto stepping = over_dial(std::move(step));
    co_return co_await std::move(stepping);
  }
  asio::awaitable<Result<RemoveOutcome>> remove(keys::PublicKey key) override {
    Step<RemoveOutcome> step{[key](const sftp::browser::Browser& b) { return remove_key_lines(b, key); },
                             [key](ScriptRunner run) { return remove_by_script(std::move(run), key); }};
    auto stepping = over_dial(std::move(step));
    co_return co_await std::move(stepping);
  }

private:
  template <class T>
  struct Step {
    std::function<asio::awaitable<Result<T>>(const sftp::browser::Browser&)> sftp;
    std::function<asio::awaitable<Result<T>>(ScriptRunner)> scripts;
  };
  template <class T>
  asio::awaitable<Result<T>> over_dial(Step<T> step) {
    if (!book_) co_return fail_core(ErrorCode::vault_locked);
    auto job = book_->with_vault([host = host_](vault::storage::Storage& s) { return connect::plan_dial(s, host); });
    CO_TRY(plan, co_await std::move(job));
    connect::ConnectContext ctx{book_, nullptr};
    auto dial = connect::plan_dialer(plan, ctx);
    auto dialled = dial(cancel_.child());
    auto transport = co_await std::move(dialled);
    if (!transport) co_return fail(CodedError::from_ssh(transport.error()));
    Result<T> out = fail_core(ErrorCode::internal);
    {
      auto opening = session::open_browser_on(**transport, std::chrono::seconds(20), true, cancel_.child());
      auto browser = co_await std::move(opening);
      if (browser) {
        auto running = step.sftp(**browser);
        out = co_await std::move(running);
      } else if (auto connection = session::connection_of(*transport);
                 browser.error().code == ErrorCode::unsupported && connection) {
        auto running = step.scripts(connection_script_runner(std::move(connection)));
        out = co_await std::move(running);
      } else {
        out = fail(std::move(browser.error()));
      }
    }  // the browser goes before its transport
    (*transport)->close();
    co_return out;
  }

  std::shared_ptr<hostbook::HostBook> book_;
  RecordId host_;
  Cancel cancel_;
};

// The key as the vault holds it now, held against what the request expected:
// the name and the fingerprint the user was shown.
asio::awaitable<Result<void>> still_expected(hostbook::HostBook& book, RecordId key,
                                             std::optional<ExpectedKey> expected, bool must_sign = false) {
  std::optional<std::string> shown;
  if (expected) {
    auto decoded = keys::decode_public_key(ByteView(expected->public_key.data(), expected->public_key.size()));
    if (!decoded) co_return fail_core(ErrorCode::invalid_input);
    shown = keys::fingerprint(*decoded);
  }
  auto op = [key, must_sign, expected = std::move(expected),
             shown = std::move(shown)](vault::storage::Storage& s) -> Result<void> {
    auto rows = vault::inventory::list_deployments(s);
    if (!rows) return fail(hostbook::to_coded(rows.error()));
    // An install ends in a sign-in with the key: one that can never sign is
    // not put on a server at all.
    if (must_sign && std::any_of(rows->begin(), rows->end(), [&](const auto& r) {
          return r.id == key && r.state == vault::records::KeyState::invalidated;
        }))
      return fail_core(ErrorCode::key_invalidated);
    std::string name, fingerprint;
    if (!hostbook::copy_record_texts(key, std::span<const vault::inventory::KeyInventoryRow>(*rows),
                                     &vault::inventory::KeyInventoryRow::name,
                                     &vault::inventory::KeyInventoryRow::fingerprint, name, fingerprint))
      return fail_core(ErrorCode::not_found);
    if (expected && (fingerprint != *shown || name != expected->name)) return fail_core(ErrorCode::invalid_input);
    return {};
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<void>> record(hostbook::HostBook& book, RecordId key, RecordId host,
                                     vault::records::DeploymentState state) {
  auto op = [key, host, state, now = clock::now_unix_ms()](vault::storage::Storage& s) -> Result<void> {
    auto r = vault::inventory::record_deployment(s, key, host, state, now);
    if (!r) return fail(hostbook::to_coded(r.error()));
    return {};
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace

std::shared_ptr<KeyServer> session_key_server(session::SessionRegistry& registry, RecordId host, RecordId session,
                                              Cancel cancel) {
  return std::make_shared<SessionKeyServer>(registry, host, session, std::move(cancel));
}

std::shared_ptr<KeyServer> dialled_key_server(std::shared_ptr<hostbook::HostBook> book, RecordId host, Cancel cancel) {
  return std::make_shared<DialledKeyServer>(std::move(book), host, std::move(cancel));
}

asio::awaitable<Result<Deployed>> deploy_key(std::shared_ptr<hostbook::HostBook> book, KeyServer& server,
                                             DeployRequest request, Cancel cancel,
                                             std::chrono::steady_clock::duration step_limit, KeyDevices devices) {
  if (!book) co_return fail_core(ErrorCode::vault_locked);
  auto checking = still_expected(*book, request.key, std::move(request.expected), true);
  CO_CHECK(co_await std::move(checking));
  KeyActions actions(*book);
  auto making = actions.authorized_key_line(std::move(request.label), request.key);
  CO_TRY(line, co_await std::move(making));
  auto installing = limited(server.install(std::move(line.key), std::move(line.line)), step_limit);
  CO_TRY(installed, co_await std::move(installing));

  Deployed out{installed, {}};
  // The key's own question (a PIN, a touch) is the user's time, not the server's.
  const auto check_limit = devices.prompts ? step_limit + kHostKeyQuestionLimit : step_limit;
  auto trying = limited(check_sign_in(book, server.host(), request.key, std::move(cancel), std::move(devices)), check_limit);
  out.signed_in = co_await std::move(trying);
  const bool refused = !out.signed_in && out.signed_in.error().code == ErrorCode::auth_failed;
  auto recording = record(*book, request.key, server.host(),
                          refused ? vault::records::DeploymentState::unknown : vault::records::DeploymentState::deployed);
  CO_CHECK(co_await std::move(recording));
  co_return out;
}

asio::awaitable<Result<RemoveOutcome>> undeploy_key(std::shared_ptr<hostbook::HostBook> book, KeyServer& server,
                                                    RecordId key, std::optional<ExpectedKey> expected,
                                                    std::chrono::steady_clock::duration step_limit) {
  if (!book) co_return fail_core(ErrorCode::vault_locked);
  auto checking = still_expected(*book, key, std::move(expected));
  CO_CHECK(co_await std::move(checking));
  KeyActions actions(*book);
  auto making = actions.authorized_key_line("", key);
  CO_TRY(line, co_await std::move(making));
  auto removing = limited(server.remove(std::move(line.key)), step_limit);
  CO_TRY(removed, co_await std::move(removing));
  auto recording = record(*book, key, server.host(), vault::records::DeploymentState::removed);
  CO_CHECK(co_await std::move(recording));
  co_return removed;
}

}  // namespace korvane::core::keyring
