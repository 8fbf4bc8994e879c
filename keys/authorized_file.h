#pragma once
// Reading a remote authorized_keys file through a shell script whose output
// frames the content: "KORVANE:ABSENT" for no file, or "KORVANE:DATA <cksum>
// <size>" followed by exactly that many bytes. Anything the shell or a login
// banner prints around the frame is skipped.
#include <cstdint>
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

}  // namespace korvane::keys::authorized_file
