// links: korvane_keys
// enters: keys::decode_private_key keys::import_private_key keys::private_key_is_encrypted
// A private key file under a passphrase, opened with it: an openssh-key-v1
// blob, or a PEM text (the openssh block, or a PKCS#1/SEC1 one with
// "Proc-Type: 4,ENCRYPTED"). The passphrase is "fuzzpass". Key derivations
// of more than 2 bcrypt rounds are left out (each round is slow; the rounds
// limit itself is the unlocked reader's), and so are PKCS#8 texts, whose
// iteration count is the crypto library's to bound.
// Oracles: a key that opens writes back, under the same passphrase, to a file
// that opens as the same key; an encrypted file never opens without its
// passphrase, nor with another one.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/openssh_key_file.h"
#include "fuzz/oracles.h"
#include "keys/private_key.h"

using namespace korvane;
using namespace korvane::keys;
using fuzz::header;
using fuzz::openssh_body;
using fuzz::require;

namespace {

constexpr std::string_view kPass = "fuzzpass";

void check(const PrivateKey& k) {
  if (k.type() == KeyType::dsa) return;
  auto blob = encode_private_key(k, kPass, EncryptOptions{KeyCipher::aes256_ctr, 1});
  require(blob.has_value());
  auto again = decode_private_key(ByteView(blob->data(), blob->size()), kPass);
  require(again && again->public_key == k.public_key && again->comment == k.comment);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ByteView blob(data, size);
  // An openssh block is read as its blob is: its rounds are bounded the same way.
  Bytes body;
  const bool openssh_text = text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string_view::npos;
  if (openssh_text) {
    auto b = openssh_body(text);
    if (!b) return 0;
    body = std::move(*b);
    blob = body;
  }
  auto open = [&](std::string_view pass) {
    return openssh_text ? import_private_key(text, pass) : decode_private_key(blob, pass);
  };
  if (auto h = header(blob)) {
    if (h->rounds > 2) return 0;
    auto k = open(kPass);
    if (!k) return 0;
    check(*k);
    if (h->cipher != "none") {
      require(!open({}));
      require(!open("wrong"));
    }
    return 0;
  }
  if (openssh_text || text.find("ENCRYPTED PRIVATE KEY") != std::string_view::npos) return 0;
  const bool locked = private_key_is_encrypted(text);
  auto k = import_private_key(text, kPass);
  if (!k) return 0;
  check(*k);
  if (locked) require(!import_private_key(text));
  return 0;
}
