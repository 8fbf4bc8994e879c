/*
 * Wraps storage operations in lambdas and hands each to the host book's with_vault, whose result
 * the coroutine awaits and returns. The lambdas hold their arguments by copy, move or shared
 * pointer, so none of them refers to a caller's variable.
 */
#include "core/hostbook/snippet_calls.h"

#include <memory>
#include <utility>

#include "core/hostbook/host_book.h"

namespace korvane::core::hostbook::snippets {

asio::awaitable<Result<std::vector<SnippetRow>>> list_snippets(HostBook& book) {
  auto op = [](const vault::storage::Storage& s) { return vault::ops::snippets::list(s); };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<RecordId>> save_snippet(HostBook& book, Draft draft, std::vector<RecordId> startup_hosts,
                                               std::int64_t now_ms) {
  // The lambda's call operator is const, so the draft sits behind a shared pointer to let save
  // move it out. That uses it up: the lambda is good for one run.
  auto held = std::make_shared<Draft>(std::move(draft));
  auto op = [held, hosts = std::move(startup_hosts), now_ms](vault::storage::Storage& s) -> vault::VaultResult<RecordId> {
    auto id = TRY(save(s, std::move(*held), now_ms));
    // Runs second because a new snippet has no id until save returns it.
    TRY(set_startup_hosts(s, id, hosts, now_ms));
    return id;
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<void>> remove_snippet(HostBook& book, RecordId id, Baseline shown, std::int64_t now_ms) {
  auto held = std::make_shared<Baseline>(std::move(shown));
  auto op = [id, held, now_ms](vault::storage::Storage& s) { return remove_checked(s, id, *held, now_ms); };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<std::optional<RecordId>>> startup_snippet(HostBook& book, RecordId host) {
  auto op = [host](const vault::storage::Storage& s) { return startup_snippet_of(s, host); };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook::snippets
