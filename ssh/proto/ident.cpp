/*
 * Finds the server's SSH identification line in a growing buffer. The parser skips complete lines
 * until one starts with "SSH-", counting them across calls, so the caller must drop the consumed
 * bytes before feeding again or the same lines count twice. Bytes after the identification stay
 * unconsumed for the packet layer.
 */
#include "ssh/proto/ident.h"

namespace korvane::ssh::proto {

bool is_supported_version(std::string_view line) {
  return line.starts_with("SSH-2.0-") || line.starts_with("SSH-1.99-");
}

IdentParser::State IdentParser::feed(ByteView buf, std::size_t& consumed) {
  consumed = 0;
  while (true) {
    std::string_view rest = as_text(buf.subspan(consumed));
    std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      // With 255 bytes and no newline yet, even a bare LF would make 256, over the limit.
      if (rest.size() >= kMaxLine) {
        error_ = "identification line too long";
        return State::Failed;
      }
      return State::NeedMore;
    }
    if (nl + 1 > kMaxLine) {
      error_ = "identification line too long";
      return State::Failed;
    }
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    consumed += nl + 1;
    if (line.starts_with("SSH-")) {
      if (!is_supported_version(line)) {
        error_ = "unsupported protocol version";
        return State::Failed;
      }
      for (char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          error_ = "control character in identification";
          return State::Failed;
        }
      }
      line_.assign(line);
      return State::Done;
    }
    if (++lines_ > kMaxPreambleLines) {
      error_ = "too many lines before identification";
      return State::Failed;
    }
  }
}

}  // namespace korvane::ssh::proto
