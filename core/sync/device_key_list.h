#pragma once
// The keys of the vault's devices that are missing on hosts: what the sync
// page offers to install from this device.
#include <cstddef>  // before asio

#include <asio/awaitable.hpp>

#include <string>
#include <utility>
#include <vector>

#include "common/coded_error.h"
#include "core/hostbook/host_book.h"

namespace korvane::core::sync {

struct DeviceKeyEntry {
  std::string key_id, device_id, device_name, fingerprint;
  // The hosts that would offer the key and lack it, ascending by id: (id text, host name).
  std::vector<std::pair<std::string, std::string>> hosts;
};

// For each device still in the vault, in the vault's device order, each live
// and usable key of its own that at least one host lacks. One vault job.
asio::awaitable<Result<std::vector<DeviceKeyEntry>>> missing_device_keys(hostbook::HostBook& book);

}  // namespace korvane::core::sync
