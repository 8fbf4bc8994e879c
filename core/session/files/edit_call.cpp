/*
 * Puts the edit functions behind calls that take a session id. Opening and resuming both go
 * through link_of, which finds the session, learns its server's identity and binds the two into
 * one EditLink. The actual work then runs in the edit namespace on the caller's executor; stopping
 * needs no session and goes to the blocking pool.
 */
#include "core/session/files/edit_call.h"

#include <asio/this_coro.hpp>

#include "core/session/session.h"
#include "core/session/transfers_facade.h"
#include "sftp/browser/blocking.h"

namespace korvane::core::session::files {
namespace {

// The session's link, with the identity of the server it is connected to now.
asio::awaitable<Result<edit::EditLink>> link_of(std::shared_ptr<SessionRegistry> registry, RecordId session,
                                                Cancel cancel) {
  auto s = registry->find(session);
  if (!s) co_return fail_core(ErrorCode::not_found);
  const RecordId host = s->host().value_or(RecordId());
  // The client is opened for its peer identity alone. The call works on *registry, so it must be
  // awaited to its end before the pointer is moved on.
  auto opening = transfers_facade::open_transfer_client(*registry, session, std::move(cancel), std::nullopt);
  CO_TRY(client, co_await std::move(opening));
  co_return edit::session_link(std::move(registry), session, host, client.peer);
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<edit::RemoteEdit>>> open_edit(std::shared_ptr<SessionRegistry> registry,
                                                                      RecordId session, std::filesystem::path data_dir,
                                                                      std::string remote, Cancel cancel) {
  // Parsed first, so a bad path costs no request to the server.
  auto path = sftp::browser::RemotePath::parse(remote);
  if (!path) co_return fail_core(ErrorCode::invalid_input);
  CO_TRY(link, co_await link_of(std::move(registry), session, cancel));
  auto ex = co_await asio::this_coro::executor;
  auto opening = edit::open(ex, std::move(link), std::move(data_dir), std::move(*path), std::move(cancel));
  co_return co_await std::move(opening);
}

asio::awaitable<std::vector<std::shared_ptr<edit::RemoteEdit>>> resume_edits(std::shared_ptr<SessionRegistry> registry,
                                                                             RecordId session,
                                                                             std::filesystem::path data_dir,
                                                                             std::vector<RecordId> open_ids,
                                                                             Cancel cancel) {
  auto s = registry->find(session);
  // link_of would accept a session without a host and use a blank id, so this check has to come
  // before it.
  if (!s || !s->host()) co_return std::vector<std::shared_ptr<edit::RemoteEdit>>{};
  auto link = co_await link_of(std::move(registry), session, std::move(cancel));
  // A link that fails gives the same empty list as a session without a host; the caller is not
  // told why.
  if (!link) co_return std::vector<std::shared_ptr<edit::RemoteEdit>>{};
  auto ex = co_await asio::this_coro::executor;
  auto resuming = edit::resume(ex, std::move(*link), std::move(data_dir), std::move(open_ids));
  co_return co_await std::move(resuming);
}

asio::awaitable<Result<void>> stop_edit(std::shared_ptr<edit::RemoteEdit> edit) {
  auto stop = [edit = std::move(edit)] { return edit->stop(); };
  auto r = co_await sftp::browser::on_pool(std::move(stop));
  // The outer result is the pool's, the inner one is stop()'s own and is passed on as it is.
  if (!r) co_return fail(CodedError::internal());
  co_return std::move(*r);
}

}  // namespace korvane::core::session::files
