// links: korvane_common
// sources: desktop/instance/protocol.cpp desktop/entry/command_line.cpp desktop/entry/environment.cpp
// The single-instance message as any local program may write it to the
// socket. Oracle: a message that reads is complete and builds back to one
// that reads the same; a request built from the text as a link reads back
// with the link kept exactly when it is a valid one.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/entry/command_line.h"
#include "desktop/instance/protocol.h"

using namespace korvane::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto req = instance::parse_request(text);
  if (req) {
    if (!instance::message_complete(text)) std::abort();
    auto again = instance::parse_request(instance::build_request(*req));
    if (!again || !(*again == *req)) std::abort();
  }
  instance::InstanceRequest asked{std::string(text), (size & 1) != 0};
  auto built = instance::build_request(asked);
  if (!instance::message_complete(built)) std::abort();
  auto back = instance::parse_request(built);
  if (back) {
    if (back->local != asked.local) std::abort();
    if (back->link.has_value() != entry::valid_link(text) || (back->link && *back->link != text)) std::abort();
  } else if (built.size() <= instance::kMaxMessage) {
    std::abort();
  }
  return 0;
}
