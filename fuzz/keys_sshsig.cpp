// links: korvane_keys
// SSH signatures as pasted or read from files. The text is read and checked
// over a fixed message; a signature that checks reads back with the same
// signer and namespace. Then the input, split at its first newline, is a
// namespace and a message signed with a fixed key: what we sign checks, and
// the same signature refuses another message or namespace.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys/sshsig.h"

using namespace korvane;
using namespace korvane::keys;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const ByteView fixed(reinterpret_cast<const std::uint8_t*>("hi\n"), 3);
  auto info = sshsig_parse(text);
  auto signer = sshsig_verify(text, "file", fixed);
  if (signer && (!info || !(info->key == *signer) || info->name_space != "file")) std::abort();

  static const PrivateKey key = *generate_private_key(KeyType::ed25519);
  auto nl = text.find('\n');
  if (nl == std::string_view::npos || nl == 0) return 0;
  std::string_view name_space = text.substr(0, nl);
  ByteView message(data + nl + 1, size - nl - 1);
  auto armored = sshsig_sign(key, name_space, message, (data[0] & 1) ? SshsigHash::sha256 : SshsigHash::sha512);
  if (!armored) return 0;  // a namespace we do not sign for
  auto back = sshsig_verify(*armored, name_space, message);
  if (!back || !(*back == key.public_key)) std::abort();
  Bytes other(message.begin(), message.end());
  other.push_back('x');
  if (sshsig_verify(*armored, name_space, other)) std::abort();
  if (sshsig_verify(*armored, std::string(name_space) + "x", message)) std::abort();
  return 0;
}
