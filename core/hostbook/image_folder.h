#pragma once
// Where on the server the images sent into a host's sessions go.
#include <cstddef>  // before asio

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "common/coded_error.h"
#include "common/record_id.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook {

class HostBook;

// The host's own setting, else its groups' (nearest first), else the host
// defaults', else "~/.cache/korvane/images".
vault::VaultResult<std::string> image_folder_of(const vault::storage::Storage& s, const RecordId& host);
// The same over the host book, under its lock.
asio::awaitable<Result<std::string>> image_folder(HostBook& book, RecordId host);
// For how many days images sent earlier are kept in that folder (0: always).
asio::awaitable<Result<std::uint16_t>> image_retention_days(HostBook& book);

}  // namespace korvane::core::hostbook
