#pragma once
// The guard in front of every key holder: a signature is made only over the
// exact userauth request this client itself builds, never over other data.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "ssh/error.h"

namespace korvane::ssh::auth {

inline constexpr std::string_view kPublickeyMethod = "publickey";
inline constexpr std::string_view kHostboundMethod = "publickey-hostbound-v00@openssh.com";

struct ExpectedRequest {
  ByteView session_id;  // must not be empty
  std::string_view user;
  std::string_view algorithm;
  ByteView key_blob;
  // Non-empty: the hostbound form, which names this host key after the key blob.
  ByteView host_key;
};

// Success only when `data` is exactly the request described, nothing before or after.
SshResult<void> parse_userauth_request(ByteView data, const ExpectedRequest& expected);

// Host label for texts: "h" on port 22, "[h]:p" otherwise; the security-key
// label puts "user@" before it.
std::string host_label(std::string_view host, std::uint16_t port);
std::string security_key_label(std::string_view user, std::string_view host, std::uint16_t port);

}  // namespace korvane::ssh::auth
