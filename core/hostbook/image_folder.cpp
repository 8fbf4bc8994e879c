/*
 * Reads a host's image upload folder and the days images are kept, passing each read through the
 * host book.
 */
#include "core/hostbook/image_folder.h"

#include <utility>

#include "core/hostbook/host_book.h"
#include "vault/ops/settings_ops.h"
#include "vault/params/effective.h"

namespace korvane::core::hostbook {

vault::VaultResult<std::string> image_folder_of(const vault::storage::Storage& s, const RecordId& host) {
  // A failed resolve is returned as an error, not replaced by a default folder.
  auto e = TRY(vault::params::hosts::resolve(s, host));
  return e.image_upload_dir.value;
}

asio::awaitable<Result<std::string>> image_folder(HostBook& book, RecordId host) {
  auto op = [host](const vault::storage::Storage& s) { return image_folder_of(s, host); };
  co_return co_await book.with_vault(std::move(op));
}

// Takes no host, since the value comes from the vault's settings.
asio::awaitable<Result<std::uint16_t>> image_retention_days(HostBook& book) {
  auto op = [](const vault::storage::Storage& s) -> vault::VaultResult<std::uint16_t> {
    auto settings = TRY(vault::ops::settings::read_settings(s));
    return settings.image_retention_days;
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook
