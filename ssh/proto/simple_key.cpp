#include "ssh/proto/simple_key.h"

#include <sodium.h>

#include <fstream>
#include <sstream>

namespace korvane::ssh::proto {

Expected<SimpleKey> SimpleKey::load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return fail(ErrorKind::Other, "cannot read key file");
  std::stringstream ss;
  ss << in.rdbuf();
  return parse(ss.str());
}

Expected<SimpleKey> SimpleKey::parse(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  auto b = pem.find(kBegin), e = pem.find(kEnd);
  if (b == std::string_view::npos || e == std::string_view::npos || e < b)
    return fail(ErrorKind::Other, "not an OpenSSH private key");
  std::string body;
  for (char c : pem.substr(b + kBegin.size(), e - b - kBegin.size()))
    if (c != '\n' && c != '\r' && c != ' ') body += c;
  if (sodium_init() < 0) return fail(ErrorKind::Other, "libsodium init failed");
  SecretBytes raw(body.size());
  std::size_t len = 0;
  if (sodium_base642bin(raw.data(), raw.size(), body.data(), body.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail(ErrorKind::Other, "bad base64 in key file");
  Reader r(ByteView(raw.data(), len));
  constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  if (as_text(r.raw(kMagic.size())) != kMagic) return fail(ErrorKind::Other, "bad key file magic");
  std::string_view cipher = r.text(), kdf = r.text();
  r.string();
  std::uint32_t n = r.u32();
  ByteView pub = r.string();
  ByteView priv = r.string();
  if (!r.ok() || n != 1) return fail(ErrorKind::Other, "malformed key file");
  if (cipher != "none" || kdf != "none") return fail(ErrorKind::Other, "encrypted key files are not supported here");
  Reader p(priv);
  std::uint32_t c1 = p.u32(), c2 = p.u32();
  std::string_view type = p.text();
  ByteView pk = p.string();
  ByteView sk = p.string();
  if (!p.ok() || c1 != c2) return fail(ErrorKind::Other, "malformed private key");
  if (type != "ssh-ed25519" || pk.size() != 32 || sk.size() != 64)
    return fail(ErrorKind::Other, "only Ed25519 keys are supported here");
  SimpleKey k;
  k.algorithm_ = "ssh-ed25519";
  k.public_blob_.assign(pub.begin(), pub.end());
  k.secret_ = SecretBytes(sk.data(), sk.size());
  return k;
}

Bytes SimpleKey::sign(ByteView data) const {
  std::uint8_t sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, data.data(), data.size(), secret_.data());
  Bytes out;
  Writer(out).string(algorithm_).string(ByteView(sig, sizeof sig));
  return out;
}

}  // namespace korvane::ssh::proto
