#pragma once
// What an export of the open vault would hold, for the export page to show
// before anything is written: the record counts, the key files by name and
// how many keys stay on their device. Reads only; opens no secret.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "common/coded_error.h"
#include "vault/storage/storage.h"

namespace korvane::core::hostbook {

class HostBook;

namespace export_preview {

struct Preview {
  std::vector<std::string> key_file_names;         // "keys/...": public keys and certificates
  std::vector<std::string> secret_key_file_names;  // "keys/...": the private key files, with secrets
  std::uint32_t hosts = 0, groups = 0, keys = 0, tunnels = 0, snippets = 0;
  std::uint32_t hardware_keys = 0;  // their private part never leaves the device
  bool operator==(const Preview&) const = default;
};

// Under the host book's lock.
vault::VaultResult<Preview> build(const vault::storage::Storage& s);
// On the blocking pool, under the lock.
asio::awaitable<Result<Preview>> load(HostBook& book);

}  // namespace export_preview
}  // namespace korvane::core::hostbook
