#pragma once
// The vault's hosts as an ssh_config, with the public files of its keys,
// written into a folder the user chose: "ssh_config" beside "keys/<name>.pub"
// (the paths its IdentityFile lines name). Each file is written beside its
// place and renamed over it, so an interrupted export leaves every file old
// or new, never cut.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/hostbook/host_book.h"

namespace korvane::core::hostbook::config_export {

struct Files {
  std::size_t hosts = 0;
  std::map<std::string, std::string> files;  // relative path -> text
};

// Read under the host book's lock; refused while the vault's document is not
// whole ("vault storage operation failed").
vault::VaultResult<Files> build(const vault::storage::Storage& s);
// Every file under `folder` (made 0700 when missing); the paths written.
Result<std::vector<std::filesystem::path>> write(const Files& files, const std::filesystem::path& folder);

asio::awaitable<Result<std::vector<std::filesystem::path>>> export_to(HostBook& book, std::filesystem::path folder);

}  // namespace korvane::core::hostbook::config_export
