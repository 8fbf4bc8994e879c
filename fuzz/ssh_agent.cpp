// links: korvane_ssh
// Agent messages as a peer sends them. The first byte picks what was asked
// (replies are typed by it) and whether the rest is a reply, a request (what
// a server sends through a forwarded agent) or a session-bind extension.
// Oracle: whatever parses encodes to a message that parses to the same
// encoding.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <cstdint>
#include <cstdlib>

#include "ssh/agent/forwarded_agent.h"
#include "ssh/proto/agent.h"

using namespace korvane;
using namespace korvane::ssh::proto;

namespace {

ByteView body_of(const Bytes& framed) { return ByteView(framed).subspan(4); }

void reply(ByteView body, std::uint8_t asked) {
  auto r = agent::parse_response(body, asked);
  if (!r) return;
  Bytes once = agent::encode(*r);
  auto again = agent::parse_response(body_of(once), asked);
  if (!again || agent::encode(*again) != once) std::abort();
}

void request(ByteView body) {
  auto r = agent::parse_request(body);
  if (!r) return;
  Bytes once = agent::encode(*r);
  auto again = agent::parse_request(body_of(once));
  if (!again || agent::encode(*again) != once) std::abort();
  if (auto* ext = std::get_if<agent::Extension>(&*r)) {
    std::vector<ssh::agent::SessionBinding> bindings;
    (void)ssh::agent::handle_extension(body.subspan(1), bindings);
  }
}

void session_bind(ByteView data) {
  agent::Extension e{std::string(agent::kSessionBind), Bytes(data.begin(), data.end())};
  auto b = agent::parse_session_bind(e);
  (void)ssh::agent::parse_session_bind(data);
  if (!b) return;
  auto again = agent::parse_session_bind(agent::make_session_bind(*b));
  if (!again || again->host_key != b->host_key || again->session_id != b->session_id ||
      again->signature != b->signature || again->forwarding != b->forwarding)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::uint8_t asked[] = {agent::kRequestIdentities, agent::kSignRequest,   agent::kAddIdentity,
                                           agent::kRemoveIdentity,    agent::kLock,          agent::kExtension,
                                           agent::kAddIdConstrained,  agent::kRemoveAllIdentities};
  ByteView rest(data + 1, size - 1);
  switch (data[0] >> 6) {
    case 0: reply(rest, asked[data[0] % std::size(asked)]); break;
    case 1: request(rest); break;
    default: session_bind(rest); break;
  }
  return 0;
}
