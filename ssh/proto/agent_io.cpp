// Agent client calls and the serving loop over a ByteStream.
#include "ssh/proto/agent.h"

namespace korvane::ssh::proto::agent {
namespace {

std::uint8_t request_type(const Request& r) {
  switch (r.index()) {
    case 0: return kRequestIdentities;
    case 1: return kSignRequest;
    case 2: return std::get<AddIdentity>(r).constraints.empty() ? kAddIdentity : kAddIdConstrained;
    case 3: return kRemoveIdentity;
    case 4: return kRemoveAllIdentities;
    case 5: return kLock;
    case 6: return kUnlock;
    default: return kExtension;
  }
}

// The number of bytes read: n, or fewer when the stream ended or failed.
asio::awaitable<std::size_t> read_exact(ByteStream& s, std::uint8_t* p, std::size_t n) {
  std::size_t total = 0;
  while (total < n) {
    std::error_code ec;
    std::size_t got = co_await s.read_some(std::span(p + total, n - total), ec);
    if (ec || got == 0) break;
    total += got;
  }
  co_return total;
}

// One frame body; `clean_end` tells a stream that ended before the frame's
// first byte (between messages) from one that ended inside it.
asio::awaitable<Expected<Bytes>> read_frame(ByteStream& s, bool& clean_end) {
  clean_end = false;
  std::uint8_t len[4];
  std::size_t got = co_await read_exact(s, len, 4);
  if (got == 0) {
    clean_end = true;
    co_return fail(ErrorKind::HangUp, "agent connection closed");
  }
  if (got < 4) co_return fail(ErrorKind::HangUp, "agent connection closed inside a message");
  std::uint32_t n = load_be32(len);
  if (n == 0 || n > kMaxMessage) co_return fail(ErrorKind::Protocol, "bad agent message length");
  Bytes body(n);
  if (co_await read_exact(s, body.data(), n) < n) {
    secure_zero(body.data(), body.size());
    co_return fail(ErrorKind::HangUp, "agent connection closed inside a message");
  }
  co_return body;
}

}  // namespace

asio::awaitable<Expected<Bytes>> read_frame(ByteStream& s) {
  bool clean_end = false;
  co_return co_await read_frame(s, clean_end);
}

asio::awaitable<Expected<Response>> AgentClient::call(const Request& r) {
  Bytes msg = encode(r);
  std::error_code ec;
  co_await s_.write_all(msg, ec);
  secure_zero(msg.data(), msg.size());
  if (ec) co_return fail(ErrorKind::HangUp, "agent write failed");
  CO_TRY(body, co_await read_frame(s_));
  co_return parse_response(body, request_type(r));
}

asio::awaitable<Expected<std::vector<Identity>>> AgentClient::list_identities() {
  Request req = RequestIdentities{};
  CO_TRY(r, co_await call(req));
  if (auto* a = std::get_if<IdentitiesAnswer>(&r)) co_return std::move(a->identities);
  co_return fail(ErrorKind::Refused, "agent refused to list identities");
}

asio::awaitable<Expected<Bytes>> AgentClient::sign(ByteView key_blob, ByteView data, std::uint32_t flags) {
  Request req = SignRequest{Bytes(key_blob.begin(), key_blob.end()), Bytes(data.begin(), data.end()), flags};
  CO_TRY(r, co_await call(req));
  if (auto* s = std::get_if<SignResponse>(&r)) co_return std::move(s->signature);
  co_return fail(ErrorKind::Refused, "agent refused to sign");
}

asio::awaitable<Expected<void>> AgentClient::session_bind(const SessionBind& b) {
  Request req = make_session_bind(b);
  CO_TRY(r, co_await call(req));
  if (std::holds_alternative<Success>(r)) co_return Expected<void>{};
  co_return fail(ErrorKind::Refused, "agent refused the session binding");
}

asio::awaitable<Expected<void>> serve(ByteStream& s, const AgentHandler& handler) {
  while (true) {
    bool clean_end = false;
    auto body = co_await read_frame(s, clean_end);
    if (!body) {
      // Only a stream that stops between messages is a clean end.
      if (clean_end) co_return Expected<void>{};
      co_return std::unexpected(body.error());
    }
    auto req = parse_request(*body);
    secure_zero(body->data(), body->size());
    Response resp = Failure{};
    if (req) resp = co_await handler(*req);
    Bytes out = encode(resp);
    std::error_code ec;
    co_await s.write_all(out, ec);
    if (ec) co_return fail(ErrorKind::HangUp, "agent write failed");
  }
}

}  // namespace korvane::ssh::proto::agent
