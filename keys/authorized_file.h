#pragma once
// Reading a remote authorized_keys file through a shell script whose output
// frames the content: "KORVANE:ABSENT" for no file, or "KORVANE:DATA <cksum>
// <size>" followed by exactly that many bytes. Anything the shell or a login
// banner prints around the frame is skipped.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/bytes.h"

namespace korvane::keys::authorized_file {

inline constexpr std::size_t kMaxContent = 1048576;

struct Absent {
  bool operator==(const Absent&) const = default;
};
enum class ReadError : std::uint8_t {
  malformed = 0,  // no frame, or numbers that do not parse
  damaged = 1,    // fewer bytes than announced, or another checksum
  too_large = 2,
  holds_nul = 3,
};
using Read = std::variant<std::string, Absent, ReadError>;

// The POSIX cksum of the bytes (CRC-32, polynomial 0x04C11DB7, the length
// folded in), as the `cksum` command prints it.
std::uint32_t cksum(ByteView bytes);
inline std::uint32_t cksum(std::string_view text) { return cksum(as_bytes(text)); }

Read parse_output(std::string_view output);

// The scripts for servers without SFTP, run by the account's login shell
// (each hands itself to /bin/sh). No byte of a key line is part of a command:
// the new content arrives on standard input, the command holds only numbers
// this program formats.

// Prints the frame parse_output reads; a non-regular file at the path fails.
std::string read_script();

// The file's checksum and size as cksum prints them; none: no file.
struct Stamp {
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  bool operator==(const Stamp&) const = default;
};
inline Stamp stamp_of(std::string_view text) { return {cksum(text), text.size()}; }

// Replaces the file with standard input, when the file still is `before`
// and the input arrived whole as `after`. A new file is 0600 in a 0700
// ".ssh" (made when missing); a link is written through after a backup
// (".ssh/authorized_keys.korvane.bak", put back when the write fails). Prints
// "KORVANE:WRITTEN" at the end, "KORVANE:CHANGED" when the file moved on,
// "KORVANE:BACKUP" when an earlier backup is still there (nothing is touched).
std::string write_script(std::optional<Stamp> before, Stamp after);

enum class WriteOutcome : std::uint8_t { written, changed, backup_exists, failed };
WriteOutcome parse_write_output(std::string_view output);

}  // namespace korvane::keys::authorized_file
