/*
 * Wraps the vault's group operations as closures that the host book runs under its lock. A
 * deletion takes two separate calls with the lock free in between, so the plan travels through the
 * caller and is handed back for the second one.
 */
#include "core/hostbook/group_calls.h"

#include "core/hostbook/host_book.h"

namespace korvane::core::hostbook::groups {

asio::awaitable<Result<void>> save_group(HostBook& book, std::optional<ExpectedGroup> expected,
                                         vault::records::Group values, std::int64_t now_ms) {
  // The closure owns its values, because it runs on another thread than the caller's.
  auto op = [expected = std::move(expected), values = std::move(values), now_ms](vault::storage::Storage& s) {
    return vault::commits::groups::save(s, expected, values, now_ms);
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<GroupDeletePlan>> plan_group_delete(HostBook& book, RecordId id, GroupForm expected) {
  auto op = [id, expected = std::move(expected)](const vault::storage::Storage& s) {
    return vault::ops::groups::delete_preview(s, id, expected);
  };
  co_return co_await book.with_vault(std::move(op));
}

asio::awaitable<Result<void>> delete_group(HostBook& book, GroupDeletePlan plan, std::int64_t now_ms) {
  // Passes on the plan exactly as the user confirmed it; it is not rebuilt here.
  auto op = [plan = std::move(plan), now_ms](vault::storage::Storage& s) {
    return vault::ops::groups::delete_confirmed(s, plan, now_ms);
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook::groups
