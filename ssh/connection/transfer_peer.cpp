/*
 * Hashes port, host, user and optional host key with SHA-256 into a fixed 32-byte identifier, so
 * the same inputs give the same result.
 */
#include "common/crypto/hash.h"
#include "common/wire.h"
#include "ssh/connection/connection.h"

namespace korvane::ssh::connection {

std::array<std::uint8_t, 32> transfer_peer_id(std::string_view host, std::uint16_t port, std::string_view user,
                                              const std::optional<keys::PublicKey>& host_key) {
  Bytes data;
  wire::Writer w(data);
  w.string("korvane-transfer-peer-v1").u32(port).string(host).string(user);
  // Without a host key an empty field is still written, which keeps the layout the same.
  w.string(host_key ? keys::encode_public_key(*host_key) : Bytes{});
  return crypto::sha256(data);
}

std::array<std::uint8_t, 32> transfer_peer_id(const Connection& c) {
  return transfer_peer_id(c.host(), c.port(), c.user(), c.host_key());
}

}  // namespace korvane::ssh::connection
