#pragma once
// The parts of an openssh-key-v1 file a target looks at before it hands the
// file on: its cipher and bcrypt rounds (a target leaves slow derivations
// out), and the blob inside a text block.
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/crypto/base64.h"
#include "common/wire.h"

namespace korvane::fuzz {

// The cipher and rounds of an openssh-key-v1 blob; none when it is not one.
struct Header {
  std::string_view cipher;
  std::uint32_t rounds = 0;
};
inline std::optional<Header> header(ByteView blob) {
  constexpr std::string_view magic{"openssh-key-v1\0", 15};
  if (blob.size() < magic.size() || std::string_view(reinterpret_cast<const char*>(blob.data()), magic.size()) != magic)
    return std::nullopt;
  wire::Reader r(blob.subspan(magic.size()));
  Header h;
  h.cipher = r.text();
  const auto kdf = r.text();
  wire::Reader opts(r.string());
  if (!r.ok()) return std::nullopt;
  if (kdf == "bcrypt") {
    (void)opts.string();
    h.rounds = opts.u32();
  }
  return h;
}

// The blob inside an openssh block, its base64 read loosely (white space skipped).
inline std::optional<Bytes> openssh_body(std::string_view text) {
  constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----", end = "-----END OPENSSH PRIVATE KEY-----";
  const auto b = text.find(begin);
  const auto e = text.find(end, b);
  if (e == std::string_view::npos) return std::nullopt;
  std::string b64;
  for (char c : text.substr(b + begin.size(), e - b - begin.size()))
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') b64 += c;
  auto d = crypto::base64_decode(b64);
  if (!d) return std::nullopt;
  return Bytes(d->begin(), d->end());
}

}  // namespace korvane::fuzz
