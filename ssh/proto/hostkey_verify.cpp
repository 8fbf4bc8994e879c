/*
 * Checks that the signature over the exchange data was made by the key in the server's host-key
 * blob. The verifier compares the type name inside the blob with the one the negotiated algorithm
 * calls for, decodes a plain key or a certificate, and hands the key to the keys library. Failures
 * come back as HostKeyRejected.
 */
#include "ssh/proto/hostkey_verify.h"

#include "keys/certificate.h"
#include "keys/signature.h"

namespace korvane::ssh::proto {
namespace {

constexpr std::string_view kCertSuffix = "-cert-v01@openssh.com";

Expected<void> bad(std::string m) { return fail(ErrorKind::HostKeyRejected, std::move(m)); }

class BuiltinVerifier final : public SignatureVerifier {
public:
  Expected<void> verify(std::string_view alg, ByteView key, ByteView signature, ByteView data) override {
    std::string key_type = key_blob_type(key);
    if (key_type.empty()) return bad("malformed host key");
    // Stops a server from answering with a different kind of key than was negotiated.
    if (key_type != key_type_for_algorithm(alg)) return bad("host key type does not match the algorithm");
    keys::PublicKey signer;
    std::string_view sig_alg = alg;
    if (key_type.ends_with(kCertSuffix)) {
      // The exchange is signed by the certified key; whether the certificate
      // itself is trusted is the host-key check's decision.
      auto cert = keys::decode_certificate(key);
      if (!cert) return bad("malformed host certificate: " + cert.error().message);
      signer = std::move(cert->key);
      sig_alg.remove_suffix(kCertSuffix.size());
    } else {
      auto pk = keys::decode_public_key(key);
      if (!pk) return bad("bad host key: " + pk.error().message);
      signer = std::move(*pk);
    }
    auto ok = keys::verify_signature(signer, data, signature, sig_alg);
    if (!ok) return bad("host key signature does not verify: " + ok.error().message);
    return {};
  }
};

}  // namespace

std::unique_ptr<SignatureVerifier> make_builtin_verifier() { return std::make_unique<BuiltinVerifier>(); }

std::string key_blob_type(ByteView key) {
  Reader r(key);
  std::string_view t = r.text();
  // An empty string stands for an unreadable blob; verify relies on that.
  return r.ok() ? std::string(t) : std::string();
}

std::string key_type_for_algorithm(std::string_view alg) {
  if (alg == "rsa-sha2-256" || alg == "rsa-sha2-512") return "ssh-rsa";
  if (alg == "rsa-sha2-256-cert-v01@openssh.com" || alg == "rsa-sha2-512-cert-v01@openssh.com")
    return "ssh-rsa-cert-v01@openssh.com";
  return std::string(alg);
}

}  // namespace korvane::ssh::proto
