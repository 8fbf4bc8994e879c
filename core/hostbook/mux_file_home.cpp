/*
 * Resolves the file's path under the vault's directory and reads the device id in one vault job,
 * so both belong to the same open vault.
 */
#include "core/hostbook/mux_file_home.h"

#include "vault/storage/local_files.h"

namespace korvane::core::hostbook {

asio::awaitable<Result<MuxFileHome>> mux_file_home(HostBook& book, MuxFile file) {
  auto op = [file](vault::storage::Storage& s) -> vault::VaultResult<MuxFileHome> {
    auto path = TRY(vault::storage::local_files::path_for(s.dir(), file_name(file)));
    return MuxFileHome{s.header().device_id, std::move(path)};
  };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::hostbook
