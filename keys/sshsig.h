#pragma once
// SSH signatures of files and messages (`ssh-keygen -Y sign` / `-Y verify`).
#include "keys/private_key.h"

namespace korvane::keys {

enum class SshsigHash : std::uint8_t { sha256, sha512 };

// The armored signature ("-----BEGIN SSH SIGNATURE-----" ...), as
// `ssh-keygen -Y sign -n NAMESPACE` writes it. RSA signs with rsa-sha2-512.
KeysResult<std::string> sshsig_sign(const PrivateKey& key, std::string_view name_space, ByteView message,
                                    SshsigHash hash = SshsigHash::sha512);

struct SshsigInfo {
  PublicKey key;  // the signer; the caller decides whether it is trusted
  std::string name_space;
  std::string hash_algorithm;
  Bytes signature;
};
KeysResult<SshsigInfo> sshsig_parse(std::string_view armored);
// Checks the signature over `message` for `name_space` and returns the signer.
KeysResult<PublicKey> sshsig_verify(std::string_view armored, std::string_view name_space, ByteView message);

}  // namespace korvane::keys
