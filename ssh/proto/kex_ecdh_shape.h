#pragma once
// The message shape shared by ECDH, curve25519 and the ML-KEM hybrid:
// client sends 30 with Q_C, server answers 31 with K_S, Q_S and a signature.
#include "ssh/proto/kex.h"

namespace korvane::ssh::proto {

class EcdhShapedKex : public KexMethod {
public:
  Expected<void> start(Bytes& out) override;
  Expected<bool> on_message(ByteView payload, Bytes& reply) override;
  ByteView host_key() const override { return host_key_; }
  ByteView signature() const override { return signature_; }
  void write_hash_tail(Writer& w) const override;
  const SecretBytes& shared_secret() const override { return k_; }

protected:
  virtual Expected<void> make_client_public(Bytes& q_c) = 0;
  virtual Expected<SecretBytes> derive(ByteView q_s) = 0;

private:
  Bytes q_c_, q_s_, host_key_, signature_;
  SecretBytes k_;
};

std::unique_ptr<KexMethod> make_curve25519();
std::unique_ptr<KexMethod> make_ecdh(int nid_bits);
std::unique_ptr<KexMethod> make_mlkem768x25519();
std::unique_ptr<KexMethod> make_dh_group(int group);
std::unique_ptr<KexMethod> make_dh_gex(const GexSizes& sizes);

}  // namespace korvane::ssh::proto
