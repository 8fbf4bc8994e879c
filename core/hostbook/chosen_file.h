#pragma once
// What a file chosen for the import holds when it is neither a JSON export
// nor one public key or certificate line: an SSH configuration, a private key
// for the keys page, or something the import does not read, named as such.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/coded_error.h"

namespace korvane::core::hostbook::chosen_file {

enum class Kind : std::uint8_t {
  ssh_config,    // read as an SSH configuration
  private_key,   // an OpenSSH or PEM private key: the keys page imports it
  not_a_key,     // named "*.pub", yet no public key or certificate
  known_hosts,   // server keys, for the known hosts page
  several_keys,  // more than one public key line (an authorized_keys, say)
  not_text,      // NUL bytes, or not UTF-8
};

// The text judged by its first lines (a few hundred), the name only for
// "*.pub" (any case, something before the dot). Reads nothing itself.
Kind classify(std::string_view file_name, std::string_view text);

// The file read whole (at most 64 MiB, into a buffer wiped after) on the
// blocking pool, then classified.
asio::awaitable<Result<Kind>> classify_file(std::filesystem::path file);

}  // namespace korvane::core::hostbook::chosen_file
