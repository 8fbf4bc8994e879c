#pragma once
// Reading and replacing the account's ".ssh/authorized_keys" as one whole
// file over SFTP. No shell runs on the server, so nothing of a key line can
// become a command. A replacement never leaves a half-written file: the new
// text goes to a fresh 0600 sibling, is read back, and is renamed over the
// target; where no atomic rename can be used (a symbolic link, a server
// without posix-rename) the target is rewritten in place after a verified
// backup, and the old text is written back when that fails. The file is read
// again right before and after it is touched: a change by somebody else in
// between ends the replacement with `changed`.
//
// Paths are relative: the server resolves them against the account's home.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "sftp/browser/browser.h"

namespace korvane::sftp::browser::keys_file {

inline constexpr std::string_view kFolder = ".ssh";
inline constexpr std::string_view kTarget = ".ssh/authorized_keys";
inline constexpr std::string_view kBackup = ".ssh/authorized_keys.korvane.bak";
// The largest file read; one of exactly this size is accepted.
inline constexpr std::size_t kMaxSize = 1048576;
inline constexpr std::uint32_t kChunk = 16384;

// A file's content; none when there is no file at the path.
using Content = std::optional<std::string>;

// The whole regular file at `path` (one symbolic link followed). Not a
// regular file: io; over kMaxSize: authorized_keys_invalid (flag too_large).
asio::awaitable<BrowserResult<Content>> read_file(const Browser& b, std::string_view path);

// ".ssh" made with mode 0700 when it is missing; one that is there keeps its
// mode. Something else by that name: invalid_path.
asio::awaitable<BrowserResult<void>> ensure_folder(const Browser& b);

// Replaces the target with `content`, given what the caller read before
// (`snapshot`). Errors: changed, authorized_keys_backup_exists,
// authorized_keys_damaged (flag: the old text is back), io, timeout.
asio::awaitable<BrowserResult<void>> write_replace(const Browser& b, Content snapshot, std::string content);

}  // namespace korvane::sftp::browser::keys_file
