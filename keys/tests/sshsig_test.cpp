/*
 * Checks SSHSIG signatures in both directions against ssh-keygen, then the plain signature layer
 * below them. For each key type the first test signs with one side and verifies with the other,
 * and also tries a wrong namespace and a changed message. The second test covers the RSA algorithm
 * names and rebuilds what a security key device returns, using software keys in place of the
 * device.
 */
#include <gtest/gtest.h>
#include "common/crypto/ec.h"

#include "keys/signature.h"
#include "keys/sshsig.h"
#include "keys/tests/keygen.h"

namespace korvane::keys {
namespace {

using namespace test;

TEST(Sshsig, BothWaysWithSshKeygen) {
  REQUIRE_KEYGEN();
  testsupport::TempDir dir;
  const std::string message = "the message\nwith two lines\n";
  write_file(dir / "msg", message);
  for (const auto& spec : key_specs()) {
    SCOPED_TRACE(spec.name);
    fs::path priv = make_key(dir.path(), spec, "", "", "signer@test");
    auto key = import_private_key(read_file(priv));
    ASSERT_TRUE(key);
    // An allowed signers line is a principal followed by a public key. The principal has to equal
    // the one given with -I below, or the verification fails whatever the signature is.
    std::string allowed = "signer@test " + format_public_key_line(key->public_key) + "\n";
    write_file(dir / "allowed", allowed);

    // It verifies what we sign.
    auto ours = sshsig_sign(*key, "file", as_bytes(message));
    ASSERT_TRUE(ours) << ours.error().message;
    write_file(dir / "ours.sig", *ours);
    // The message is passed as input because "-Y verify" reads the signed data from standard input
    // and takes only the signature from a file.
    auto v = keygen({"-Y", "verify", "-f", (dir / "allowed").string(), "-I", "signer@test", "-n", "file", "-s",
                     (dir / "ours.sig").string()},
                    true, message);
    EXPECT_NE(v.output.find("Good \"file\" signature"), std::string::npos) << v.output;
    // A different namespace is refused by ssh-keygen too.
    auto wrong_ns = keygen({"-Y", "verify", "-f", (dir / "allowed").string(), "-I", "signer@test", "-n", "mail",
                            "-s", (dir / "ours.sig").string()},
                           false, message);
    EXPECT_NE(wrong_ns.status, 0);

    // We verify what it signs, and the armour is byte-identical for Ed25519
    // (deterministic signatures).
    auto r = keygen({"-Y", "sign", "-f", priv.string(), "-n", "file", (dir / "msg").string()});
    std::string theirs = read_file(dir / "msg.sig");
    // Each round signs the same file, so the output is removed before the next key writes msg.sig
    // again.
    fs::remove(dir / "msg.sig");
    auto signer = sshsig_verify(theirs, "file", as_bytes(message));
    ASSERT_TRUE(signer) << signer.error().message;
    EXPECT_EQ(*signer, key->public_key);
    if (spec.type == "ed25519") {
      EXPECT_EQ(theirs, *ours);
    }
    EXPECT_EQ(sshsig_verify(theirs, "git", as_bytes(message)).error().kind, KeysErrc::verify_failed);
    EXPECT_EQ(sshsig_verify(theirs, "file", as_bytes(message + "x")).error().kind, KeysErrc::verify_failed);
  }
}

TEST(Signature, RsaHashChoicesAndSecurityKeyForm) {
  auto rsa = generate_private_key(KeyType::rsa, 2048);
  ASSERT_TRUE(rsa);
  for (auto [h, name] : {std::pair{RsaHash::sha256, "rsa-sha2-256"}, std::pair{RsaHash::sha512, "rsa-sha2-512"},
                         std::pair{RsaHash::none, "ssh-rsa"}}) {
    auto sig = rsa->sign(as_bytes("x"), h);
    ASSERT_TRUE(sig);
    EXPECT_EQ(decode_signature(*sig, false)->algorithm, name);
    EXPECT_TRUE(verify_signature(rsa->public_key, as_bytes("x"), *sig));
    EXPECT_FALSE(verify_signature(rsa->public_key, as_bytes("y"), *sig));
    // The last argument names the one algorithm the caller accepts. All three signatures are
    // valid, so only the round that used SHA-512 passes.
    EXPECT_EQ(static_cast<bool>(verify_signature(rsa->public_key, as_bytes("x"), *sig, "rsa-sha2-512")),
              h == RsaHash::sha512);
  }

  // A security-key signature made the way a device makes it: over
  // SHA-256(application) || flags || counter || SHA-256(data).
  auto dev = generate_private_key(KeyType::ed25519);
  ASSERT_TRUE(dev);
  auto sk = security_key_public(KeyType::sk_ed25519, dev->public_key.ed25519, "ssh:test");
  ASSERT_TRUE(sk);
  // The device key signs this combined data and not the challenge itself. The verifier has to
  // rebuild the same bytes from the key's application and from the flags and counter in the blob.
  Bytes signed_by_device = sk_signed_data("ssh:test", 0x01, 7, as_bytes("challenge"));
  auto raw = dev->sign(signed_by_device);
  ASSERT_TRUE(raw);
  // The signature from sign() is wrapped with its algorithm name, while the blob builder takes the
  // bare 64 bytes.
  auto inner = decode_signature(*raw, false);
  auto blob = sk_signature_blob(1, inner->signature, 0x01, 7);
  ASSERT_TRUE(blob);
  EXPECT_TRUE(check_sk_signature(*sk, as_bytes("challenge"), *blob));
  EXPECT_TRUE(verify_signature(*sk, as_bytes("challenge"), *blob));
  // The signature covers counter 7, so a blob that says 8 leads the verifier to different signed
  // data.
  auto wrong_counter = sk_signature_blob(1, inner->signature, 0x01, 8);
  EXPECT_FALSE(check_sk_signature(*sk, as_bytes("challenge"), *wrong_counter));
  // An Ed25519 signature has 64 bytes, and 63 are refused when the blob is built, before any
  // verification.
  EXPECT_FALSE(sk_signature_blob(1, Bytes(63, 0), 0, 0));

  // ECDSA P-256 security key: the device returns DER.
  auto ecdev = generate_private_key(KeyType::ecdsa_p256);
  ASSERT_TRUE(ecdev);
  auto sk_ec = security_key_public(KeyType::sk_ecdsa, ecdev->public_key.ec_point, "ssh:");
  ASSERT_TRUE(sk_ec);
  // The scalar is loaded into an EcKey to get DER output, which is the form the blob builder
  // expects for ECDSA.
  auto ec = crypto::EcKey::from_private(crypto::EcCurve::p256, ecdev->ec_scalar);
  ASSERT_TRUE(ec);
  auto der = crypto::ecdsa_sign_der(*ec, crypto::HashAlg::sha256, sk_signed_data("ssh:", 0x05, 1, as_bytes("m")));
  ASSERT_TRUE(der);
  auto ecblob = sk_signature_blob(0, *der, 0x05, 1);
  ASSERT_TRUE(ecblob);
  EXPECT_TRUE(check_sk_signature(*sk_ec, as_bytes("m"), *ecblob));
  EXPECT_FALSE(check_sk_signature(*sk_ec, as_bytes("n"), *ecblob));
  // This is a DER sequence header that announces one byte of content with nothing after it.
  EXPECT_FALSE(sk_signature_blob(0, Bytes{0x30, 0x01}, 0, 0));
}

}  // namespace
}  // namespace korvane::keys
