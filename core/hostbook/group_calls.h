#pragma once
// The groups page's changes of the host book: saving a group over the state
// it was loaded in, and deleting one in two steps (a plan the user confirms,
// then the deletion, refused when the book changed in between).
#include <cstddef>  // before asio

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "core/hostbook/group_values.h"

namespace korvane::core::hostbook {
class HostBook;
}

namespace korvane::core::hostbook::groups {

// No `expected`: a new group. A group changed since `expected` is refused.
asio::awaitable<Result<void>> save_group(HostBook& book, std::optional<ExpectedGroup> expected,
                                         vault::records::Group values, std::int64_t now_ms);
asio::awaitable<Result<GroupDeletePlan>> plan_group_delete(HostBook& book, RecordId id, GroupForm expected);
asio::awaitable<Result<void>> delete_group(HostBook& book, GroupDeletePlan plan, std::int64_t now_ms);

}  // namespace korvane::core::hostbook::groups
