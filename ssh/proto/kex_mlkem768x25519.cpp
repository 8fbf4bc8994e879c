// mlkem768x25519-sha256: waits for the ML-KEM-768 primitive of the crypto
// layer; until then the method is not offered by make_kex.
#include "ssh/proto/kex_ecdh_shape.h"

namespace korvane::ssh::proto {

std::unique_ptr<KexMethod> make_mlkem768x25519() { return nullptr; }

}  // namespace korvane::ssh::proto
