#pragma once
// One key-exchange method. The driver (transport) owns the exchange hash and
// key derivation; a method only produces its messages, the server's host key
// and signature, the part of the exchange hash after I_S, and K.
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/secret.h"
#include "common/crypto/hash.h"
#include "ssh/proto/error.h"
#include "common/wire.h"

namespace korvane::ssh::proto {
using namespace korvane::wire;

using HashAlg = crypto::HashAlg;

struct GexSizes {
  std::uint32_t min = 3072, preferred = 8192, max = 8192;
};

class KexMethod {
public:
  virtual ~KexMethod() = default;
  virtual HashAlg hash() const = 0;
  // The first message we send (message number included).
  virtual Expected<void> start(Bytes& out) = 0;
  // A server message of this method. Sets `reply` to a message to send (may
  // stay empty); returns true when the exchange is complete.
  virtual Expected<bool> on_message(ByteView payload, Bytes& reply) = 0;

  // Valid once complete.
  virtual ByteView host_key() const = 0;
  virtual ByteView signature() const = 0;
  // Everything the exchange hash covers after string I_S, K included.
  virtual void write_hash_tail(Writer& w) const = 0;
  // K as the key derivation hashes it (mpint or string, with its length).
  virtual const SecretBytes& shared_secret() const = 0;
};

// nullptr when the name is not a method we implement.
std::unique_ptr<KexMethod> make_kex(std::string_view name, const GexSizes& gex);
bool kex_supported(std::string_view name);

// Shared by the ECDH-shaped methods (30/31 with a public value each way).
SecretBytes encode_mpint_secret(ByteView magnitude);
SecretBytes encode_string_secret(ByteView bytes);

}  // namespace korvane::ssh::proto
