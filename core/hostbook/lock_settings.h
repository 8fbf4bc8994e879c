#pragma once
// The two device-local lock settings: minutes without input before the
// workspace locks (none: never by time) and whether it locks with the screen.
#include <cstddef>  // before asio

#include <cstdint>
#include <optional>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"

namespace korvane::core::hostbook {

class HostBook;

struct StoredLockSettings {
  std::optional<std::uint16_t> auto_lock_minutes;
  bool lock_with_screen = false;
  bool operator==(const StoredLockSettings&) const = default;
};

asio::awaitable<Result<StoredLockSettings>> lock_settings(HostBook& book);
// Replaces both values in one change of the device-local settings and answers
// what is stored now.
asio::awaitable<Result<StoredLockSettings>> set_lock_settings(HostBook& book, StoredLockSettings values);

}  // namespace korvane::core::hostbook
