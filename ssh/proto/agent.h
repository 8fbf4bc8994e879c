#pragma once
// The SSH agent protocol (draft-miller-ssh-agent with OpenSSH's extensions in
// PROTOCOL.agent): message codec for both sides, the u32-length framing, and
// small async helpers to run a client or serve requests over a ByteStream.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/secret.h"
#include "ssh/proto/byte_stream.h"
#include "ssh/proto/error.h"
#include "common/wire.h"

namespace korvane::ssh::proto::agent {
using namespace korvane::wire;

enum : std::uint8_t {
  kFailure = 5,
  kSuccess = 6,
  kRequestIdentities = 11,
  kIdentitiesAnswer = 12,
  kSignRequest = 13,
  kSignResponse = 14,
  kAddIdentity = 17,
  kRemoveIdentity = 18,
  kRemoveAllIdentities = 19,
  kLock = 22,
  kUnlock = 23,
  kAddIdConstrained = 25,
  kExtension = 27,
  kExtensionFailure = 28,
};

enum : std::uint32_t { kFlagRsaSha256 = 2, kFlagRsaSha512 = 4 };

inline constexpr std::uint32_t kMaxMessage = 256 * 1024;
inline constexpr std::string_view kSessionBind = "session-bind@openssh.com";

struct Identity {
  Bytes key_blob;  // public key or certificate blob
  std::string comment;
};

struct Constraint {
  enum class Kind : std::uint8_t { Lifetime = 1, Confirm = 2, MaxSign = 3, Extension = 255 };
  Kind kind = Kind::Confirm;
  std::uint32_t value = 0;  // lifetime seconds or max signatures
  std::string name;         // extension name
  Bytes data;               // extension contents
};

struct RequestIdentities {};
struct SignRequest {
  Bytes key_blob;
  Bytes data;
  std::uint32_t flags = 0;
};
struct AddIdentity {
  std::string key_type;    // "ssh-ed25519", "ssh-ed25519-cert-v01@openssh.com", ...
  SecretBytes key_fields;  // the type's fields between the type and the comment, as sent
  std::string comment;
  std::vector<Constraint> constraints;  // non-empty: sent as ADD_ID_CONSTRAINED
};
struct RemoveIdentity {
  Bytes key_blob;
};
struct RemoveAllIdentities {};
struct Lock {
  SecretString passphrase;
};
struct Unlock {
  SecretString passphrase;
};
struct Extension {
  std::string name;
  Bytes data;  // contents after the name
};
using Request =
    std::variant<RequestIdentities, SignRequest, AddIdentity, RemoveIdentity, RemoveAllIdentities, Lock, Unlock, Extension>;

struct Success {
  Bytes data;  // extensions may answer with contents
};
struct Failure {
  bool extension_failure = false;
};
struct IdentitiesAnswer {
  std::vector<Identity> identities;
};
struct SignResponse {
  Bytes signature;  // SSH signature blob
};
using Response = std::variant<Success, Failure, IdentitiesAnswer, SignResponse>;

struct SessionBind {
  Bytes host_key;
  Bytes session_id;
  Bytes signature;
  bool forwarding = false;
};

// Encodings include the u32 length frame. Parsers take the body (after the length).
Bytes encode(const Request& r);
Expected<Request> parse_request(ByteView body);
Bytes encode(const Response& r);
// Responses are typed by what was asked: `asked` is the request's message number.
Expected<Response> parse_response(ByteView body, std::uint8_t asked);

Extension make_session_bind(const SessionBind& b);
Expected<SessionBind> parse_session_bind(const Extension& e);

// Reads one framed message body; errors on an oversized frame or a short stream.
asio::awaitable<Expected<Bytes>> read_frame(ByteStream& s);

class AgentClient {
public:
  explicit AgentClient(ByteStream& s) : s_(s) {}
  asio::awaitable<Expected<Response>> call(const Request& r);
  asio::awaitable<Expected<std::vector<Identity>>> list_identities();
  asio::awaitable<Expected<Bytes>> sign(ByteView key_blob, ByteView data, std::uint32_t flags);
  asio::awaitable<Expected<void>> session_bind(const SessionBind& b);

private:
  ByteStream& s_;
};

// Serves requests until the stream ends; the handler answers each one. A
// stream that ends between messages is success; one that ends inside a
// message is a HangUp error.
using AgentHandler = std::function<asio::awaitable<Response>(const Request&)>;
asio::awaitable<Expected<void>> serve(ByteStream& s, const AgentHandler& handler);

}  // namespace korvane::ssh::proto::agent
