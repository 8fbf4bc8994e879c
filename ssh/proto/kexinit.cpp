/*
 * Builds our KEXINIT, parses one from a payload, and picks the algorithms both sides support.
 * Preferences feed build_kexinit; parse_kexinit turns a payload into name lists, and negotiate
 * compares the two sides' lists, with the client's order deciding. Marker names in the
 * key-exchange list signal extensions and are kept apart from real methods.
 */
#include "ssh/proto/kexinit.h"

#include <algorithm>

#include "ssh/proto/cipher.h"
#include "common/crypto/random.h"
#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {
namespace {

// These names are signals carried in the key-exchange list; if one were picked as the method,
// make_kex would return nullptr for it.
bool is_marker(std::string_view n) {
  return n == kExtInfoClient || n == kStrictKexClient || n == "ext-info-s" || n == kStrictKexServer;
}

std::vector<std::string> to_list(std::string_view s) {
  std::vector<std::string> out;
  for (auto n : split_name_list(s)) out.emplace_back(n);
  return out;
}

bool contains(const std::vector<std::string>& l, std::string_view n) {
  return std::find(l.begin(), l.end(), n) != l.end();
}

}  // namespace

Preferences Preferences::defaults(bool allow_ssh_rsa, bool certificates) {
  Preferences p;
  p.kex = {"mlkem768x25519-sha256",
           "curve25519-sha256",
           "curve25519-sha256@libssh.org",
           "ecdh-sha2-nistp256",
           "ecdh-sha2-nistp384",
           "ecdh-sha2-nistp521",
           "diffie-hellman-group-exchange-sha256",
           "diffie-hellman-group16-sha512",
           "diffie-hellman-group18-sha512",
           "diffie-hellman-group14-sha256"};
  p.host_key = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
                "rsa-sha2-512", "rsa-sha2-256"};
  if (allow_ssh_rsa) p.host_key.push_back("ssh-rsa");
  if (certificates) {
    std::vector<std::string> certs;
    for (const auto& h : p.host_key) certs.push_back(h + "-cert-v01@openssh.com");
    // Certificates go ahead of plain keys so that they win when the server offers both.
    p.host_key.insert(p.host_key.begin(), certs.begin(), certs.end());
  }
  p.cipher = {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com",
              "aes256-ctr", "aes192-ctr", "aes128-ctr"};
  p.mac = {"hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "hmac-sha2-256", "hmac-sha2-512"};
  return p;
}

Bytes build_kexinit(const Preferences& prefs, bool first_exchange) {
  Bytes out;
  Writer w(out);
  w.u8(msg::kKexInit);
  std::uint8_t cookie[16];
  // The random cookie makes our part of the exchange hash differ from one exchange to the next.
  crypto::random_fill(cookie);
  w.raw(ByteView(cookie, 16));
  std::vector<std::string> kex;
  for (const auto& k : prefs.kex)
    if (!is_marker(k)) kex.push_back(k);
  // Both markers belong to the connection's first KEXINIT; a rekey leaves them out.
  if (first_exchange) {
    kex.emplace_back(kExtInfoClient);
    kex.emplace_back(kStrictKexClient);
  }
  w.name_list(kex);
  w.name_list(prefs.host_key);
  // The message has one list per direction, client to server first; we offer the same for both.
  w.name_list(prefs.cipher);
  w.name_list(prefs.cipher);
  w.name_list(prefs.mac);
  w.name_list(prefs.mac);
  w.name_list(prefs.compression);
  w.name_list(prefs.compression);
  // Two empty language lists, then no guessed packet following, then the reserved zero.
  w.string("");
  w.string("");
  w.boolean(false);
  w.u32(0);
  return out;
}

Expected<KexInit> parse_kexinit(ByteView payload) {
  Reader r(payload);
  KexInit k;
  if (r.u8() != msg::kKexInit) return fail(ErrorKind::Protocol, "not a KEXINIT");
  ByteView cookie = r.raw(16);
  if (r.ok()) std::copy(cookie.begin(), cookie.end(), k.cookie.begin());
  k.kex = to_list(r.text());
  k.host_key = to_list(r.text());
  k.cipher_c2s = to_list(r.text());
  k.cipher_s2c = to_list(r.text());
  k.mac_c2s = to_list(r.text());
  k.mac_s2c = to_list(r.text());
  k.comp_c2s = to_list(r.text());
  k.comp_s2c = to_list(r.text());
  k.lang_c2s = to_list(r.text());
  k.lang_s2c = to_list(r.text());
  k.first_kex_follows = r.boolean();
  r.u32();
  // One check serves the whole run of reads; bytes after the reserved field are not refused.
  if (!r.ok()) return fail(ErrorKind::Protocol, "truncated KEXINIT");
  return k;
}

// The outer loop runs over the client, so its order wins: client {aes256-ctr, aes128-ctr} and
// server {aes128-ctr, aes256-ctr} give aes256-ctr. An empty list on either side gives nullopt.
std::optional<std::string> choose(std::span<const std::string> client, std::span<const std::string> server) {
  for (const auto& c : client)
    for (const auto& s : server)
      if (c == s) return c;
  return std::nullopt;
}

Expected<Negotiated> negotiate(const KexInit& client, const KexInit& server) {
  Negotiated n;
  std::vector<std::string> client_kex;
  for (const auto& k : client.kex)
    if (!is_marker(k)) client_kex.push_back(k);
  auto kex = choose(client_kex, server.kex);
  if (!kex) return fail(ErrorKind::NoCommonAlgorithm, "no common key exchange method");
  n.kex = *kex;
  auto hk = choose(client.host_key, server.host_key);
  if (!hk) return fail(ErrorKind::NoCommonAlgorithm, "no common host key algorithm");
  n.host_key = *hk;
  auto c2s = choose(client.cipher_c2s, server.cipher_c2s);
  auto s2c = choose(client.cipher_s2c, server.cipher_s2c);
  if (!c2s || !s2c) return fail(ErrorKind::NoCommonAlgorithm, "no common cipher");
  n.cipher_c2s = *c2s;
  n.cipher_s2c = *s2c;
  auto pick_mac = [&](const std::string& cipher, const std::vector<std::string>& cl,
                      const std::vector<std::string>& sv, std::string& out) -> bool {
    const CipherSpec* spec = find_cipher(cipher);
    if (spec && spec->aead) return true;
    auto m = choose(cl, sv);
    if (!m) return false;
    out = *m;
    return true;
  };
  if (!pick_mac(n.cipher_c2s, client.mac_c2s, server.mac_c2s, n.mac_c2s) ||
      !pick_mac(n.cipher_s2c, client.mac_s2c, server.mac_s2c, n.mac_s2c))
    return fail(ErrorKind::NoCommonAlgorithm, "no common MAC");
  auto cc = choose(client.comp_c2s, server.comp_c2s);
  auto cs = choose(client.comp_s2c, server.comp_s2c);
  if (!cc || !cs) return fail(ErrorKind::NoCommonAlgorithm, "no common compression");
  n.comp_c2s = *cc;
  n.comp_s2c = *cs;
  // Strict mode needs both markers. A client KEXINIT built with first_exchange false lacks its
  // marker, so on a rekey this comes out false whatever the first exchange agreed.
  n.strict = contains(client.kex, kStrictKexClient) && contains(server.kex, kStrictKexServer);
  n.server_ext_info = contains(server.kex, "ext-info-s");
  return n;
}

}  // namespace korvane::ssh::proto
