#include "core/services/run_on_connect.h"

#include <algorithm>

#include "common/async/cancel_wait.h"
#include "common/async/deadline.h"
#include "common/async/watch.h"
#include "core/hostbook/host_book.h"
#include "core/session/service.h"

namespace korvane::core::services {
namespace {

using Outcome = StartupRunOutcome;

Outcome of(Outcome::Kind k) {
  Outcome o;
  o.kind = k;
  return o;
}

// The terminal the run types into: the session's first one still attached.
std::shared_ptr<session::Attachment> current_target(const session::SessionRegistry& registry,
                                                    const session::Session& s) {
  for (const auto& id : s.attached())
    if (auto a = registry.attachment(id); a && !a->taken()) return a;
  return nullptr;
}

}  // namespace

asio::awaitable<Result<StartupRunOutcome>> run_on_connect(std::shared_ptr<session::SessionService> service,
                                                          std::shared_ptr<hostbook::HostBook> book,
                                                          PendingSnippetRun request, Cancel cancel) {
  const auto& registry = *service->registry();
  auto s = registry.find(request.session);
  if (!s || s->closing() || !current_target(registry, *s)) co_return of(Outcome::Kind::ended);

  // Until the state reads ready, the session closes, or the wait runs out.
  async::Deadline deadline(co_await asio::this_coro::executor, cancel, request.wait);
  for (;;) {
    const auto seen = s->state_channel().get();
    if (seen.value.closed || s->closing()) co_return of(Outcome::Kind::ended);
    if (s->health().state == session::ReconnectState::Connected) break;
    auto changed = s->state_channel().changed(seen.version);
    auto got = co_await async::unless_cancelled(std::move(changed), deadline.token());
    if (got) continue;
    if (deadline.expired()) co_return of(Outcome::Kind::timed_out);
    co_return std::unexpected(CodedError::core(ErrorCode::cancelled));
  }

  hostbook::snippets::RunRequest r;
  r.dir = book->vault_dir();
  r.snippet_id = request.snippet;
  r.preview = std::move(request.preview);
  r.host_id = s->host();
  for (auto& v : request.values) r.entered.emplace_back(std::move(v.name), std::move(v.value));
  CO_TRY(prepared, co_await book->prepare_startup_run(std::move(r)));
  if (!prepared) co_return std::unexpected(CodedError::core(ErrorCode::not_found));
  auto& p = *prepared;
  Outcome out;
  out.name = p.name;
  if (!p.ready) {
    out.kind = Outcome::Kind::skipped;
    out.missing = std::move(p.missing);
    co_return out;
  }

  // The session may have gone while the host book answered.
  auto target = current_target(registry, *s);
  if (s->closing() || !target) co_return of(Outcome::Kind::ended);
  const auto text = p.ready->text.view();
  const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
  auto sent = service->write_input(target->id(), std::string(text), p.ready->send_newline);
  p.ready->text.clear();
  CO_CHECK(sent);
  out.kind = Outcome::Kind::sent;
  out.report = {request.session.to_string(), request.snippet.to_string(), std::to_string(lines)};
  co_return out;
}

}  // namespace korvane::core::services
