/*
 * Writes and strictly reads the text that carries a request from one copy to another. Both
 * directions share the header and line forms, so a request with local set and a valid link is
 * written as header, "local", "link <text>" and an empty line, and reads back equal.
 */
#include "desktop/instance/protocol.h"

#include "desktop/entry/command_line.h"
#include "desktop/entry/environment.h"

namespace korvane::desktop::instance {

std::string build_request(const InstanceRequest& req) {
  std::string out(kHeader);
  out += '\n';
  if (req.local) out += "local\n";
  // The reader refuses a whole message for one invalid link, so such a link is left out here and
  // the rest still goes.
  if (req.link && entry::valid_link(*req.link)) out += "link " + *req.link + "\n";
  out += '\n';
  return out;
}

bool message_complete(std::string_view b) {
  // Too long counts as complete so that a reading loop stops collecting; parse_request() then
  // reports too_long.
  return b.size() > kMaxMessage || (b.size() >= 2 && b.ends_with("\n\n"));
}

Expected<InstanceRequest, ParseError> parse_request(std::string_view msg) {
  if (msg.size() > kMaxMessage) return std::unexpected(ParseError::too_long);
  if (msg.size() < 2 || !msg.ends_with("\n\n") || !entry::valid_utf8(msg))
    return std::unexpected(ParseError::malformed);
  // With both line feeds cut, a bare header has no line feed left, the loop is skipped and the
  // request is empty but valid.
  std::string_view body = msg.substr(0, msg.size() - 2);
  auto nl = body.find('\n');
  if (body.substr(0, nl) != kHeader) return std::unexpected(ParseError::malformed);
  InstanceRequest req;
  bool have_link = false;
  while (nl != std::string_view::npos) {
    body.remove_prefix(nl + 1);
    nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    if (line == "local") {
      if (req.local) return std::unexpected(ParseError::malformed);
      req.local = true;
    } else if (line.starts_with("link ")) {
      std::string_view link = line.substr(5);
      if (have_link || !entry::valid_link(link)) return std::unexpected(ParseError::malformed);
      have_link = true;
      req.link = std::string(link);
    } else {
      return std::unexpected(ParseError::malformed);
    }
  }
  return req;
}

}  // namespace korvane::desktop::instance
