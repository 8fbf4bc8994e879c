/*
 * Plays the server in an SSH key exchange, so that a real client handshake can run against replies
 * the fuzz input has bent. Bytes the client writes are cut into an identification line and
 * packets, and each message is answered at once by appending to an output buffer, which the
 * client's reads drain. What is gathered on the way (both identifications, both KEXINITs, the
 * client's public value, the shared secret) goes into the exchange hash that the host key signs.
 * The client therefore has to send its messages in protocol order. The accepted key and the edited
 * flag are left for the caller to check afterwards.
 */
#pragma once
// The server side of an SSH key exchange, deterministic in everything the
// fuzz input chooses: its KEXINIT (one key exchange method, one host-key
// algorithm, the strict-kex and ext-info markers, a wrong first guess), the
// method's reply computed from what the client sent, signed with a host key
// made once per run, then NEWKEYS; after the client's NEWKEYS the stream ends.
// The input's edits change the reply's bytes after signing (or before, and
// the reply is signed as edited).
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/crypto/curve25519.h"
#include "common/crypto/dh.h"
#include "common/crypto/ec.h"
#include "common/crypto/hash.h"
#include "common/crypto/mlkem768.h"
#include "testsupport/crypto/mlkem768_encaps.h"
#include "common/wire.h"
#include "fuzz/peer_output.h"
#include "keys/private_key.h"
#include "ssh/proto/byte_stream.h"

namespace korvane::fuzz {

using namespace korvane::wire;

struct KexMethodChoice {
  const char* name;
  crypto::HashAlg hash;
};
// An input byte picks the entry modulo the table's length, so reordering or adding entries changes
// what existing inputs mean. With eight entries, byte 10 picks index 2, ecdh-sha2-nistp384.
inline constexpr KexMethodChoice kKexMethods[] = {
    {"curve25519-sha256", crypto::HashAlg::sha256},
    {"ecdh-sha2-nistp256", crypto::HashAlg::sha256},
    {"ecdh-sha2-nistp384", crypto::HashAlg::sha384},
    {"ecdh-sha2-nistp521", crypto::HashAlg::sha512},
    {"diffie-hellman-group14-sha256", crypto::HashAlg::sha256},
    {"diffie-hellman-group-exchange-sha256", crypto::HashAlg::sha256},
    {"mlkem768x25519-sha256", crypto::HashAlg::sha256},
    {"curve25519-sha256@libssh.org", crypto::HashAlg::sha256},
};
struct HostKeyChoice {
  const char* algorithm;
  unsigned kind;  // generate_private_key's kind code
  keys::RsaHash rsa_hash;
};
// Both RSA entries have kind 4 and so share one key; they differ in the name offered and the hash
// signed with.
inline constexpr HostKeyChoice kHostKeys[] = {
    {"ssh-ed25519", 0, keys::RsaHash::sha512},
    {"ecdsa-sha2-nistp256", 1, keys::RsaHash::sha512},
    {"ecdsa-sha2-nistp384", 2, keys::RsaHash::sha512},
    {"rsa-sha2-256", 4, keys::RsaHash::sha256},
    {"rsa-sha2-512", 4, keys::RsaHash::sha512},
};

// Made once per run: generating an RSA key for every input would be most of its time.
inline const keys::PrivateKey& host_key(unsigned kind) {
  // Indexed by kind, so it needs a slot for the highest one, 4. The keys outlive a single input,
  // which lets sent_host_key() return the same bytes each time it is called.
  static std::array<std::optional<keys::PrivateKey>, 5> made;
  auto& k = made.at(kind);
  if (!k) k.emplace(std::move(*keys::generate_private_key(kind)));
  return *k;
}

// The pointers go into the constant tables above, so copies stay valid.
struct KexChoices {
  const KexMethodChoice* method = &kKexMethods[0];
  const HostKeyChoice* host = &kHostKeys[0];
  bool strict = false, ext_info = false, wrong_guess = false, ignore_first = false, sign_edited = false;
  // Edits: (op, offset, value); op bit 4 picks the group-exchange GROUP message.
  std::vector<std::array<std::uint8_t, 4>> edits;

  // Fewer than three bytes give the defaults: curve25519-sha256, ssh-ed25519 and no edits.
  // Otherwise the third byte is a set of flags; 5, for example, means strict plus a wrong guess.
  static KexChoices read(ByteView in) {
    KexChoices c;
    if (in.size() < 3) return c;
    c.method = &kKexMethods[in[0] % std::size(kKexMethods)];
    c.host = &kHostKeys[in[1] % std::size(kHostKeys)];
    c.strict = in[2] & 1;
    c.ext_info = in[2] & 2;
    c.wrong_guess = in[2] & 4;
    c.ignore_first = in[2] & 8;
    c.sign_edited = in[2] & 16;
    // Takes whole groups of four and at most 16 of them; one to three bytes at the end are
    // ignored.
    for (std::size_t i = 3; i + 4 <= in.size() && c.edits.size() < 16; i += 4)
      c.edits.push_back({in[i], in[i + 1], in[i + 2], in[i + 3]});
    return c;
  }
};

// One edit on a message; the message number (byte 0) stays.
inline void edit(Bytes& m, const std::array<std::uint8_t, 4>& e) {
  // A message of one byte has nothing to edit, and the modulo below would divide by zero.
  if (m.size() < 2) return;
  // The offset is big-endian and wraps into 1..size-1. For a 10-byte message, bytes 1 and 0 make
  // 256, 256 % 9 is 4, and the edit lands at 5.
  const std::size_t off = 1 + ((std::size_t(e[1]) << 8 | e[2]) % (m.size() - 1));
  switch (e[0] & 3) {
    // XOR with 0 would change nothing, so 0 counts as 1.
    case 0: m[off] ^= e[3] ? e[3] : 1; break;
    case 1: m.resize(off); break;
    case 2: m.insert(m.begin() + std::ptrdiff_t(off), e[3]); break;
    case 3:
      // Overwrites four bytes with a number from 0 to 255, which turns a length field it hits into
      // a small wrong one. Skipped where fewer than four bytes are left.
      if (off + 4 <= m.size()) store_be32(m.data() + off, e[3]);
      break;
  }
}

class KexServer final : public ssh::proto::ByteStream {
public:
  KexServer(asio::any_io_executor ex, KexChoices c) : ex_(std::move(ex)), c_(std::move(c)) {
    out_ = as_bytes_copy(std::string(kServerIdent) + "\r\n");
    Bytes kexinit;
    Writer w(kexinit);
    w.u8(20);
    // A fixed cookie instead of a random one keeps the KEXINIT the same for the same input.
    for (int i = 0; i < 16; ++i) w.u8(std::uint8_t(i));
    std::string kex = c_.wrong_guess ? std::string("sntrup761x25519-sha512@openssh.com,") + c_.method->name
                                     : std::string(c_.method->name);
    if (c_.ext_info) kex += ",ext-info-s";
    if (c_.strict) kex += ",kex-strict-s-v00@openssh.com";
    w.string(kex).string(c_.host->algorithm);
    // The algorithm lists come in pairs, one for each direction.
    for (int i = 0; i < 2; ++i) w.string("chacha20-poly1305@openssh.com,aes128-ctr");
    for (int i = 0; i < 2; ++i) w.string("hmac-sha2-256");
    for (int i = 0; i < 2; ++i) w.string("none");
    w.string("").string("").boolean(c_.wrong_guess).u32(0);
    // Kept without packet framing, because the exchange hash covers the bare payload.
    i_s_ = kexinit;
    packet(kexinit);
    // The guessed packet a wrong guess sends: the client skips it.
    if (c_.wrong_guess) packet(Bytes{30, 0, 0, 0, 0});
  }

  // What the client's host-key check was shown, if it got that far.
  std::optional<Bytes> accepted_key;
  bool edited = false;  // an edit changed a message the client read
  Bytes sent_host_key() const { return keys::encode_public_key(host_key(c_.host->kind).public_key); }
  const KexChoices& choices() const { return c_; }

  asio::any_io_executor executor() override { return ex_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec) override {
    auto done = [this] { return closed_ || ended_; };
    auto reading = read_peer_output(ex_, out_, pos_, 61, buf, ec, done);
    co_return co_await std::move(reading);
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> b, std::error_code& ec) override {
    ec.clear();
    // Replies are built inside this call, so they are queued before the write finishes. After the
    // client's NEWKEYS its bytes are dropped, as no cipher keys are derived here.
    if (!encrypted_) take(b);
    co_return;
  }
  void close() override { closed_ = true; }

private:
  static constexpr std::string_view kServerIdent = "SSH-2.0-FuzzKex_1.0";

  static Bytes as_bytes_copy(std::string_view s) { return Bytes(s.begin(), s.end()); }

  // Pads to a multiple of 8 with at least 4 bytes. A one-byte NEWKEYS first gets 8 - 6 = 2, raised
  // to 10, so the length field is 12 and the packet takes 16 bytes.
  void packet(ByteView payload) {
    std::size_t pad = 8 - (5 + payload.size()) % 8;
    if (pad < 4) pad += 8;
    Writer w(out_);
    w.u32(std::uint32_t(1 + payload.size() + pad)).u8(std::uint8_t(pad)).raw(payload);
    out_.resize(out_.size() + pad, 0);
  }

  void take(std::span<const std::uint8_t> b) {
    in_.insert(in_.end(), b.begin(), b.end());
    // The line is stored without its CR LF, the form the exchange hash needs. Until it is
    // complete, nothing is parsed as a packet.
    if (v_c_.empty()) {
      for (std::size_t i = 0; i + 1 < in_.size(); ++i)
        if (in_[i] == '\r' && in_[i + 1] == '\n') {
          v_c_.assign(in_.begin(), in_.begin() + std::ptrdiff_t(i));
          in_.erase(in_.begin(), in_.begin() + std::ptrdiff_t(i + 2));
          break;
        }
      if (v_c_.empty()) return;
    }
    // encrypted_ is tested on each round because message() may set it, and bytes behind NEWKEYS in
    // the same write are no longer plain packets.
    while (in_.size() >= 5 && !encrypted_) {
      const std::uint32_t len = load_be32(in_.data());
      // 5 is the pad-length byte plus the minimum padding. The upper bound stops a huge length
      // from making in_ wait and grow.
      if (len < 5 || len > 35000) {
        ended_ = true;
        return;
      }
      if (in_.size() < 4 + std::size_t(len)) return;
      const std::uint8_t pad = in_[4];
      // Keeps len - 1 - pad below from wrapping around. With pad equal to len - 1 the payload is
      // empty and is skipped.
      if (pad >= len) {
        ended_ = true;
        return;
      }
      Bytes payload(in_.begin() + 5, in_.begin() + 5 + std::ptrdiff_t(len - 1 - pad));
      in_.erase(in_.begin(), in_.begin() + 4 + std::ptrdiff_t(len));
      if (!payload.empty()) message(payload);
    }
  }

  void message(const Bytes& p) {
    switch (p[0]) {
      case 20: i_c_ = p; break;
      case 30: reply(p); break;                          // Q_C or e
      case 34: gex_group(p); break;                      // the group's sizes
      case 32: reply(p); break;                          // e in the group exchange
      case 21: encrypted_ = ended_ = true; break;        // NEWKEYS: what follows is encrypted
      case 1: ended_ = true; break;                      // DISCONNECT
      default: break;
    }
  }

  // The requested sizes are only remembered for the hash; the group is group16 whatever they are.
  // gex_p_ and gex_g_ keep the unedited values, so the signature covers the group as generated
  // even if the client was sent an edited one.
  void gex_group(const Bytes& p) {
    Reader r(p);
    r.u8();
    gex_min_ = r.u32();
    gex_n_ = r.u32();
    gex_max_ = r.u32();
    auto group = crypto::Dh::generate(crypto::DhGroup::group16, 512);
    if (!group) return;
    gex_p_ = group->p();
    gex_g_ = group->g();
    Bytes m;
    Writer(m).u8(31).mpint(gex_p_).mpint(gex_g_);
    send_edited(m, true);
  }

  // The method's reply to the client's public value.
  void reply(const Bytes& p) {
    Reader r(p);
    r.u8();
    const std::string_view name = c_.method->name;
    // Diffie-Hellman values travel as mpints, those of the other methods as strings; reading,
    // hashing and replying must all agree on this.
    const bool dh = name.starts_with("diffie-hellman");
    ByteView theirs = dh ? r.mpint() : r.string();
    if (!r.ok()) return;
    Bytes ours;
    SecretBytes k;
    if (name.starts_with("curve25519")) {
      auto kp = crypto::x25519_generate();
      auto s = crypto::x25519(kp->private_key, theirs);
      if (!s) return;
      ours.assign(kp->public_key.begin(), kp->public_key.end());
      k = mpint_of(s->span());
    } else if (name.starts_with("ecdh")) {
      const auto curve = name.ends_with("256") ? crypto::EcCurve::p256
                         : name.ends_with("384") ? crypto::EcCurve::p384 : crypto::EcCurve::p521;
      auto key = crypto::EcKey::generate(curve);
      auto s = crypto::ecdh(*key, theirs);
      if (!s) return;
      ours = key->public_point();
      k = mpint_of(s->span());
    } else if (name.starts_with("mlkem")) {
      // The client sends its ML-KEM key followed by a 32-byte X25519 key; the exact size must hold
      // before the value is split.
      if (theirs.size() != crypto::mlkem768::public_key_size + 32) return;
      auto enc = crypto::mlkem768::encapsulate(theirs.first(crypto::mlkem768::public_key_size));
      auto kp = crypto::x25519_generate();
      auto x = crypto::x25519(kp->private_key, theirs.subspan(crypto::mlkem768::public_key_size));
      if (!enc || !x) return;
      ours = enc->ciphertext;
      ours.insert(ours.end(), kp->public_key.begin(), kp->public_key.end());
      Bytes both(enc->shared_secret.data(), enc->shared_secret.data() + 32);
      both.insert(both.end(), x->data(), x->data() + 32);
      Bytes kk;
      // The hybrid secret is the hash of both secrets, ML-KEM first, encoded as a string where the
      // other methods use an mpint.
      Writer(kk).string(crypto::sha256(both));
      k = SecretBytes(kk.data(), kk.size());
    } else {
      auto d = name.find("exchange") != std::string_view::npos ? crypto::Dh::generate(gex_p_, gex_g_, 512)
                                                                 : crypto::Dh::generate(crypto::DhGroup::group14, 256);
      if (!d) return;
      auto s = d->derive(theirs);
      if (!s) return;
      ours = d->public_value();
      k = mpint_of(s->span());
    }
    // build_reply() reads q_c_ and k_ from the members, so both must be set before it is called.
    q_c_.assign(theirs.begin(), theirs.end());
    k_ = std::move(k);
    const Bytes ks = sent_host_key();
    Bytes m = build_reply(ks, ours);
    if (c_.sign_edited) {
      // Edited first, then signed as edited: the reply's own fields as the client reads them.
      Bytes edited = m;
      for (const auto& e : c_.edits)
        if (!(e[0] & 0x10)) edit(edited, e);
      Reader er(edited);
      const std::uint8_t type = er.u8();
      ByteView eks = er.string();
      ByteView eq = dh ? er.mpint() : er.string();
      // If the edited reply still parses, it is rebuilt from its key and public value with a fresh
      // signature, which discards edits to the old signature. Otherwise the edited bytes go out as
      // they are.
      if (er.ok() && type == m[0]) m = build_reply(Bytes(eks.begin(), eks.end()), Bytes(eq.begin(), eq.end()));
      else m = edited;
    }
    if (c_.ignore_first) packet(Bytes{2, 0, 0, 0, 0});
    send_edited(m, false);
    packet(Bytes{21});
  }

  // The order of the hashed fields is fixed by the protocol, and the client computes the same
  // hash, so a moved field makes the signature fail to verify.
  Bytes build_reply(ByteView ks, ByteView ours) {
    const std::string_view name = c_.method->name;
    const bool dh = name.starts_with("diffie-hellman");
    const bool gex = name.find("exchange") != std::string_view::npos;
    Bytes hin;
    Writer w(hin);
    w.string(ByteView(v_c_))
        .string(kServerIdent)
        .string(i_c_)
        .string(i_s_)
        .string(ks);
    if (gex) w.u32(gex_min_).u32(gex_n_).u32(gex_max_).mpint(gex_p_).mpint(gex_g_);
    if (dh) w.mpint(q_c_).mpint(ours);
    else w.string(q_c_).string(ours);
    // Raw, because k_ already carries its length prefix.
    w.raw(k_.span());
    const Bytes h = crypto::hash(c_.method->hash, hin);
    auto sig = host_key(c_.host->kind).sign(h, c_.host->rsa_hash);
    Bytes m;
    Writer mw(m);
    mw.u8(gex ? 33 : 31).string(ks);
    if (dh) mw.mpint(ours);
    else mw.string(ours);
    mw.string(sig ? ByteView(*sig) : ByteView());
    return m;
  }

  void send_edited(Bytes m, bool group) {
    const Bytes before = m;
    // With sign_edited, reply() has already applied the edits to the reply; doing it again could
    // undo an XOR. The GROUP message is not signed by itself, so its edits are applied here in
    // either case.
    if (!c_.sign_edited || group)
      for (const auto& e : c_.edits)
        if (bool(e[0] & 0x10) == group) edit(m, e);
    // Compares bytes, so edits that cancel out leave the exchange unedited. With sign_edited the
    // changes were made before this call and can't be seen here, so having any edits at all
    // counts.
    edited = edited || m != before || (!group && c_.sign_edited && !c_.edits.empty());
    packet(m);
  }

  static SecretBytes mpint_of(ByteView magnitude) {
    Bytes tmp;
    Writer(tmp).mpint(magnitude);
    return SecretBytes(tmp.data(), tmp.size());
  }

  asio::any_io_executor ex_;
  KexChoices c_;
  Bytes out_, in_, v_c_, i_c_, i_s_, q_c_, gex_p_, gex_g_;
  SecretBytes k_;
  std::uint32_t gex_min_ = 0, gex_n_ = 0, gex_max_ = 0;
  std::size_t pos_ = 0;
  // closed_ is set by the client closing the stream, ended_ by the exchange finishing or a bad
  // length; either ends reading. encrypted_ stops parsing.
  bool closed_ = false, ended_ = false, encrypted_ = false;
};

}  // namespace korvane::fuzz
