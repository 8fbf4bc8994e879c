#pragma once
// The identification exchange (RFC 4253 §4.2). The server may send other lines
// before its "SSH-" line; every line is at most 255 bytes with its CR LF.
#include <cstddef>
#include <string>
#include <string_view>

#include "ssh/proto/error.h"
#include "common/wire.h"

namespace korvane::ssh::proto {
using namespace korvane::wire;

inline constexpr std::string_view kClientIdentification = "SSH-2.0-Korvane_1.0.0-beta.1";

// Reads the server's identification out of bytes as they arrive, without
// consuming anything past the line (the first packet may follow at once).
class IdentParser {
public:
  enum class State { NeedMore, Done, Failed };
  // Looks at buf (everything received so far that the parser has not
  // consumed). Sets `consumed` to the bytes the caller may drop.
  State feed(ByteView buf, std::size_t& consumed);
  // The server's line without CR LF (valid once Done).
  const std::string& server_line() const { return line_; }
  const std::string& error() const { return error_; }

  static constexpr std::size_t kMaxLine = 255;       // with CR LF
  static constexpr std::size_t kMaxPreambleLines = 1024;

private:
  std::string line_;
  std::string error_;
  std::size_t lines_ = 0;
};

// Whether a server line names protocol 2.0 ("SSH-2.0-" or the compatible "SSH-1.99-").
bool is_supported_version(std::string_view line);

}  // namespace korvane::ssh::proto
