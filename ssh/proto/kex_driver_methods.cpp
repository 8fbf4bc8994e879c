// The method table and the ECDH-shaped message flow.
#include "ssh/proto/kex_ecdh_shape.h"
#include "ssh/proto/messages.h"

namespace korvane::ssh::proto {

SecretBytes encode_mpint_secret(ByteView m) {
  Bytes tmp;
  // The mpint form has a 4-byte length and an extra zero byte when the top bit is set: 32 bytes
  // starting with 0x80 become 00 00 00 21 00 80 ..., 37 bytes in all.
  Writer(tmp).mpint(m);
  SecretBytes out(tmp.data(), tmp.size());
  // The temporary holds the secret too, so it is wiped before its memory is released.
  secure_zero(tmp.data(), tmp.size());
  return out;
}

SecretBytes encode_string_secret(ByteView b) {
  Bytes tmp;
  // The string form keeps leading zeros and adds no sign byte: 32 bytes become 36.
  Writer(tmp).string(b);
  SecretBytes out(tmp.data(), tmp.size());
  secure_zero(tmp.data(), tmp.size());
  return out;
}

Expected<void> EcdhShapedKex::start(Bytes& out) {
  auto r = make_client_public(q_c_);
  if (!r) return r;
  Writer w(out);
  w.u8(msg::kKexFirst);
  // q_c_ stays in the object because write_hash_tail must hash the same bytes that were sent.
  w.string(q_c_);
  return {};
}

Expected<bool> EcdhShapedKex::on_message(ByteView payload, Bytes&) {
  Reader r(payload);
  if (r.u8() != msg::kKexFirst + 1) return fail(ErrorKind::Protocol, "unexpected key exchange message");
  ByteView ks = r.string();
  ByteView qs = r.string();
  ByteView sig = r.string();
  if (!r.done()) return fail(ErrorKind::Protocol, "malformed key exchange reply");
  host_key_.assign(ks.begin(), ks.end());
  q_s_.assign(qs.begin(), qs.end());
  signature_.assign(sig.begin(), sig.end());
  // The length and validity of q_s_ are left to derive; an error there returns before k_ is set.
  auto k = TRY(derive(q_s_));
  k_ = std::move(k);
  return true;
}

void EcdhShapedKex::write_hash_tail(Writer& w) const {
  w.string(host_key_);
  w.string(q_c_);
  w.string(q_s_);
  w.raw(ByteView(k_.data(), k_.size()));
}

bool kex_supported(std::string_view name) {
  GexSizes g;
  // Building the object costs little, since key generation waits for start; the sizes play no part
  // in the answer.
  return make_kex(name, g) != nullptr;
}

std::unique_ptr<KexMethod> make_kex(std::string_view name, const GexSizes& gex) {
  if (name == "curve25519-sha256" || name == "curve25519-sha256@libssh.org") return make_curve25519();
  if (name == "ecdh-sha2-nistp256") return make_ecdh(256);
  if (name == "ecdh-sha2-nistp384") return make_ecdh(384);
  if (name == "ecdh-sha2-nistp521") return make_ecdh(521);
  if (name == "diffie-hellman-group14-sha256") return make_dh_group(14);
  if (name == "diffie-hellman-group16-sha512") return make_dh_group(16);
  if (name == "diffie-hellman-group18-sha512") return make_dh_group(18);
  if (name == "diffie-hellman-group-exchange-sha256") return make_dh_gex(gex);
  if (name == "mlkem768x25519-sha256") return make_mlkem768x25519();
  return nullptr;
}

}  // namespace korvane::ssh::proto
