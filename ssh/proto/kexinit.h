#pragma once
// KEXINIT building and parsing, and algorithm negotiation (RFC 4253 §7.1).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/proto/error.h"
#include "common/wire.h"

namespace korvane::ssh::proto {
using namespace korvane::wire;

inline constexpr std::string_view kExtInfoClient = "ext-info-c";
inline constexpr std::string_view kStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr std::string_view kStrictKexServer = "kex-strict-s-v00@openssh.com";

// The client's preference lists, most preferred first.
struct Preferences {
  std::vector<std::string> kex;
  std::vector<std::string> host_key;
  std::vector<std::string> cipher;
  std::vector<std::string> mac;
  std::vector<std::string> compression{"none"};

  // The default lists. `allow_ssh_rsa` appends "ssh-rsa" to the host-key
  // list; `certificates` puts the OpenSSH certificate forms first.
  static Preferences defaults(bool allow_ssh_rsa = false, bool certificates = false);
};

// The ten name-lists of a KEXINIT plus its flag.
struct KexInit {
  std::array<std::uint8_t, 16> cookie{};
  std::vector<std::string> kex, host_key, cipher_c2s, cipher_s2c, mac_c2s, mac_s2c, comp_c2s, comp_s2c, lang_c2s,
      lang_s2c;
  bool first_kex_follows = false;
};

// Builds our KEXINIT payload (message number included). The protocol markers
// go into the first exchange only.
Bytes build_kexinit(const Preferences& prefs, bool first_exchange);
Expected<KexInit> parse_kexinit(ByteView payload);

struct Negotiated {
  std::string kex;
  std::string host_key;
  std::string cipher_c2s, cipher_s2c;
  std::string mac_c2s, mac_s2c;  // empty for AEAD ciphers
  std::string comp_c2s, comp_s2c;
  bool strict = false;          // both sides support strict kex
  bool server_ext_info = false; // server announced ext-info-s
};

// First client algorithm that the server also lists (RFC 4253 §7.1).
std::optional<std::string> choose(std::span<const std::string> client, std::span<const std::string> server);

// Negotiates everything. `client` is what we sent.
Expected<Negotiated> negotiate(const KexInit& client, const KexInit& server);

}  // namespace korvane::ssh::proto
