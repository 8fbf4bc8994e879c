#include "desktop/workspace/snippets/snippet_backend.h"

#include <chrono>
#include <memory>

#include "core/services/run_on_connect.h"
#include "desktop/bridge/core_state.h"
#include "desktop/workspace/hosts/host_book_calls.h"

namespace korvane::desktop::workspace::snippets {
namespace {

using core::hostbook::HostBook;
namespace hs = core::hostbook::snippets;

std::int64_t now_ms() { return core::hostbook::epoch_millis(std::chrono::system_clock::now()); }

}  // namespace

void HostBookSnippets::list(std::function<void(Result<std::vector<SnippetRow>>)> done) {
  using R = Result<std::vector<SnippetRow>>;
  backend_.run<R>([](HostBook& book) -> asio::awaitable<R> { co_return co_await hs::list_snippets(book); },
                  std::move(done));
}

void HostBookSnippets::save(hs::Draft draft, std::vector<RecordId> startup_hosts, std::function<void(Result<RecordId>)> done) {
  using R = Result<RecordId>;
  // Shared: the call may run twice (after an unlock), the draft is taken once.
  auto held = std::make_shared<hs::Draft>(std::move(draft));
  backend_.run<R>(
      [held, hosts = std::move(startup_hosts)](HostBook& book) -> asio::awaitable<R> {
        auto task = hs::save_snippet(book, std::move(*held), hosts, now_ms());
        co_return co_await std::move(task);
      },
      std::move(done));
}

void HostBookSnippets::remove(RecordId id, hs::Baseline shown, std::function<void(Result<void>)> done) {
  using R = Result<void>;
  auto held = std::make_shared<hs::Baseline>(std::move(shown));
  backend_.run<R>(
      [id, held](HostBook& book) -> asio::awaitable<R> {
        hs::Baseline shown{held->name, held->body.clone(), held->send_newline};
        auto task = hs::remove_snippet(book, id, std::move(shown), now_ms());
        co_return co_await std::move(task);
      },
      std::move(done));
}

void HostBookSnippets::fill(RecordId id, std::function<void(Result<std::optional<FillFields>>)> done) {
  using R = Result<std::optional<FillFields>>;
  backend_.run<R>([id](HostBook& book) -> asio::awaitable<R> { co_return co_await book.prepare_snippet_fill(id); },
                  std::move(done));
}

void HostBookSnippets::prepare(hs::RunRequest request, std::function<void(Result<hs::RunAnswer>)> done) {
  using R = Result<hs::RunAnswer>;
  auto held = std::make_shared<hs::RunRequest>(std::move(request));
  backend_.run<R>(
      [held](HostBook& book) -> asio::awaitable<R> {
        auto r = std::move(*held);
        if (r.dir.empty()) r.dir = book.vault_dir();
        co_return co_await book.prepare_snippet_run(std::move(r));
      },
      std::move(done));
}

void HostBookSnippets::startup_snippet(RecordId host, std::function<void(Result<std::optional<RecordId>>)> done) {
  using R = Result<std::optional<RecordId>>;
  backend_.run<R>([host](HostBook& book) -> asio::awaitable<R> { co_return co_await hs::startup_snippet(book, host); },
                  std::move(done));
}

void HostBookSnippets::run_startup(const std::string& session_id, core::services::PendingSnippetRun run,
                                   StartupDone done) {
  using R = Result<core::services::StartupRunOutcome>;
  const auto session = RecordId::parse(session_id);
  if (!session) return done(std::unexpected(CodedError::core(ErrorCode::invalid_input)));
  run.session = *session;
  // Shared: the call may run twice (after an unlock), the values are taken once.
  auto held = std::make_shared<core::services::PendingSnippetRun>(std::move(run));
  backend_.run<R>(
      [held](bridge::OpenBook book, std::shared_ptr<bridge::CoreState> core, Cancel cancel) -> asio::awaitable<R> {
        if (!core->sessions) co_return R(std::unexpected(CodedError::core(ErrorCode::connection_lost)));
        auto task = core::services::run_on_connect(core->sessions, std::move(book), std::move(*held), std::move(cancel));
        co_return co_await std::move(task);
      },
      std::move(done));
}

}  // namespace korvane::desktop::workspace::snippets
