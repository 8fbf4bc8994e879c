/*
 * Exercises the ECDSA, ECDH, RSA and finite-field DH wrappers against themselves, against fixed
 * encodings and against Python's cryptography package as a peer. The self-checks pass public
 * values through the byte form a peer would send, then confirm that honest input agrees and
 * altered input is refused. In the peer tests, values travel as hex text, and the exit status is
 * checked before the output is parsed. Keys are freshly generated, in this process or in python,
 * so a failure may not recur with the same numbers.
 */
#include <gtest/gtest.h>

#include "common/crypto/dh.h"
#include "common/crypto/ec.h"
#include "common/crypto/rsa.h"
#include "common/crypto/tests/test_util.h"

namespace korvane::crypto {
namespace {
using test::hex;
using test::unhex;

// Loops over this table cover all three field widths. P-521 is the odd one: 521 bits need 66
// bytes, so its uncompressed point takes 1 + 2 * 66 = 133 bytes.
const EcCurve kCurves[] = {EcCurve::p256, EcCurve::p384, EcCurve::p521};

// The result is pasted into python source as a class name of the ec module, so the spelling must
// match that module exactly. Anything other than p256 and p384 falls through to P-521, so a new
// curve in kCurves needs a branch here and in py_hash.
const char* py_curve(EcCurve c) {
  return c == EcCurve::p256 ? "SECP256R1" : c == EcCurve::p384 ? "SECP384R1" : "SECP521R1";
}
// Has to pair curves with hashes the same way as ec_hash, because one side signs with this choice
// and the other verifies with that one.
const char* py_hash(EcCurve c) { return c == EcCurve::p256 ? "SHA256" : c == EcCurve::p384 ? "SHA384" : "SHA512"; }

TEST(Ecdsa, SignVerifyAndKeyRoundTrip) {
  for (auto c : kCurves) {
    auto k = EcKey::generate(c);
    ASSERT_TRUE(k);
    Bytes pt = k->public_point();
    EXPECT_EQ(pt.size(), 1 + 2 * ec_field_size(c));
    SecretBytes d = k->private_scalar();
    EXPECT_EQ(d.size(), ec_field_size(c));
    // The rebuilt key does the signing below and a public-only key does the verifying, so the
    // round trip is proved by use and not just by comparing bytes.
    auto again = EcKey::from_private(c, d, pt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->public_point(), pt);
    auto pub = EcKey::from_public(c, pt);
    ASSERT_TRUE(pub);
    auto blob = ecdsa_sign_ssh(*again, ec_hash(c), as_bytes("message"));
    ASSERT_TRUE(blob);
    EXPECT_TRUE(ecdsa_verify_ssh(*pub, ec_hash(c), as_bytes("message"), *blob));
    EXPECT_FALSE(ecdsa_verify_ssh(*pub, ec_hash(c), as_bytes("massage"), *blob));
    // The signature itself stays valid here; the refusal must come from noticing the byte left
    // over after s.
    Bytes tail = *blob;
    tail.push_back(0);
    EXPECT_FALSE(ecdsa_verify_ssh(*pub, ec_hash(c), as_bytes("message"), tail));
    // Off-curve point, wrong form, mismatching private scalar.
    Bytes off = pt;
    // Flips the lowest bit of Y. For a given X only y and p - y lie on the curve, so the altered
    // pair no longer satisfies the equation.
    off.back() ^= 1;
    EXPECT_FALSE(EcKey::from_public(c, off));
    // Keeps the form byte and X. The prefix 2 marks a compressed point with even Y, so a
    // well-formed encoding is refused for its form alone.
    Bytes compressed(pt.begin(), pt.begin() + 1 + ec_field_size(c));
    compressed[0] = 2;
    EXPECT_FALSE(EcKey::from_public(c, compressed));
    EXPECT_FALSE(EcKey::from_private(c, d, off));
    // A private scalar must lie between 1 and the group order minus 1, so zero is refused even
    // when no public point is given to compare with.
    EXPECT_FALSE(EcKey::from_private(c, Bytes(ec_field_size(c), 0)));
  }
}

TEST(Ecdsa, SshFormConversions) {
  // r with its top bit set gets a zero byte; leading zeros are dropped.
  Bytes der = unhex("3008020200ff02020102");
  // The sequence holds 8 bytes: r = 0x00ff in two bytes, where the zero keeps the value positive,
  // and s = 0x0102. The SSH form keeps the same integer bytes and puts a four-byte length before
  // each, giving 00000002 00ff 00000002 0102.
  auto ssh = ecdsa_der_to_ssh(der);
  ASSERT_TRUE(ssh);
  EXPECT_EQ(hex(*ssh), "0000000200ff000000020102");
  auto back = ecdsa_ssh_to_der(*ssh);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, der);
  // Non-minimal DER, negative mpint, zero, trailing bytes, too long.
  EXPECT_FALSE(ecdsa_der_to_ssh(unhex("300902030000ff02020102")));
  // A one-byte mpint of ff has its top bit set and so means -1; the positive value 255 would need
  // 00ff.
  EXPECT_FALSE(ecdsa_ssh_to_der(unhex("00000001ff00000001" "01")));
  EXPECT_FALSE(ecdsa_ssh_to_der(unhex("0000000000000000" "0101")));
  // Here r = 1 and s = 1 parse correctly, and one 00 byte remains after them.
  EXPECT_FALSE(ecdsa_ssh_to_der(unhex("000000010100000001" "0100")));
  // With a limit of 2, the three-byte r of 010101 is over the bound although s fits in one byte.
  EXPECT_FALSE(ecdsa_ssh_to_der(unhex("000000030101010000000101"), 2));
}

// python cryptography signs in DER; we verify through the SSH form, and it
// verifies our SSH-form signature converted back to DER.
TEST(Ecdsa, AgreesWithPythonCryptography) {
  // python_run dereferences python_crypto() without testing it, so this check has to come before
  // any script is run.
  KORVANE_REQUIRE_PEER(test::python_crypto(), "python3 with cryptography 48");
  for (auto c : kCurves) {
    auto k = EcKey::generate(c);
    ASSERT_TRUE(k);
    auto blob = ecdsa_sign_ssh(*k, ec_hash(c), as_bytes("from korvane"));
    ASSERT_TRUE(blob);
    auto der = ecdsa_ssh_to_der(*blob);
    ASSERT_TRUE(der);
    // The script reads one line, our point and our DER signature. Python's verify raises on a bad
    // signature, which ends the process with a nonzero status, so our signature is judged by the
    // status check below. It then prints its own point and signature for the opposite direction.
    std::string script = std::string(
                             "import sys\n"
                             "from cryptography.hazmat.primitives.asymmetric import ec\n"
                             "from cryptography.hazmat.primitives import hashes, serialization as s\n"
                             "pt, sig = input().split()\n"
                             "pub = ec.EllipticCurvePublicKey.from_encoded_point(ec.") +
                         py_curve(c) + "(), bytes.fromhex(pt))\n" +
                         "pub.verify(bytes.fromhex(sig), b'from korvane', ec.ECDSA(hashes." + py_hash(c) + "()))\n" +
                         "k = ec.generate_private_key(ec." + py_curve(c) + "())\n" +
                         "print(k.public_key().public_bytes(s.Encoding.X962, s.PublicFormat.UncompressedPoint).hex(),"
                         " k.sign(b'from python', ec.ECDSA(hashes." +
                         py_hash(c) + "())).hex())\n";
    auto r = test::python_run(script, hex(k->public_point()) + " " + hex(*der) + "\n");
    ASSERT_EQ(r.status, 0) << r.output;
    // The first space separates the point from the signature; neither hex string can contain one.
    auto sp = r.output.find(' ');
    auto theirs = EcKey::from_public(c, unhex(r.output.substr(0, sp)));
    ASSERT_TRUE(theirs);
    auto ssh = ecdsa_der_to_ssh(unhex(r.output.substr(sp + 1)));
    ASSERT_TRUE(ssh);
    EXPECT_TRUE(ecdsa_verify_ssh(*theirs, ec_hash(c), as_bytes("from python"), *ssh));
  }
}

TEST(Ecdh, BothSidesAgree) {
  for (auto c : kCurves) {
    auto a = EcKey::generate(c), b = EcKey::generate(c);
    ASSERT_TRUE(a && b);
    auto k1 = ecdh(*a, b->public_point()), k2 = ecdh(*b, a->public_point());
    ASSERT_TRUE(k1 && k2);
    // The shared secret is the X coordinate at full field width. Leading zeros must stay, or about
    // one exchange in 256 on P-256 would come out a byte short.
    EXPECT_EQ(k1->size(), ec_field_size(c));
    EXPECT_TRUE(k1->equals(*k2));
    Bytes off = b->public_point();
    // Byte 0 is the form byte, so index 5 falls inside X. An ECDH peer point has to be checked for
    // lying on the curve before the private scalar touches it.
    off[5] ^= 0x40;
    EXPECT_FALSE(ecdh(*a, off));
  }
}

TEST(Ecdh, AgreesWithPythonCryptography) {
  KORVANE_REQUIRE_PEER(test::python_crypto(), "python3 with cryptography 48");
  for (auto c : kCurves) {
    auto k = EcKey::generate(c);
    ASSERT_TRUE(k);
    auto r = test::python_run(std::string("from cryptography.hazmat.primitives.asymmetric import ec\n"
                                          "from cryptography.hazmat.primitives import serialization as s\n"
                                          "curve = ec.") +
                                  py_curve(c) +
                                  "()\n"
                                  "peer = ec.EllipticCurvePublicKey.from_encoded_point(curve, bytes.fromhex(input()))\n"
                                  "k = ec.generate_private_key(curve)\n"
                                  "print(k.public_key().public_bytes(s.Encoding.X962, s.PublicFormat.UncompressedPoint)"
                                  ".hex(), k.exchange(ec.ECDH(), peer).hex())\n",
                              hex(k->public_point()) + "\n");
    ASSERT_EQ(r.status, 0) << r.output;
    auto sp = r.output.find(' ');
    auto ours = ecdh(*k, unhex(r.output.substr(0, sp)));
    ASSERT_TRUE(ours);
    // Compared as text, which works because python_run has already removed the newline that print
    // adds.
    EXPECT_EQ(hex(*ours), r.output.substr(sp + 1));
  }
}

// Deterministic PKCS#1 v1.5: our signature with python's key values must be
// byte-identical to python's.
TEST(Rsa, MatchesPythonCryptography) {
  KORVANE_REQUIRE_PEER(test::python_crypto(), "python3 with cryptography 48");
  // The helper h pads to an even number of digits because unhex joins digits in pairs from the
  // left: 65537 is '10001' and must become '010001' to decode correctly.
  auto r = test::python_run(
      "from cryptography.hazmat.primitives.asymmetric import rsa, padding\n"
      "from cryptography.hazmat.primitives import hashes\n"
      "k = rsa.generate_private_key(public_exponent=65537, key_size=2048)\n"
      "n = k.private_numbers()\n"
      "h = lambda v: '%x' % v if len('%x' % v) % 2 == 0 else '0%x' % v\n"
      "print(h(n.public_numbers.n), h(n.public_numbers.e), h(n.d), h(n.p), h(n.q), h(n.iqmp))\n"
      "for a in (hashes.SHA1(), hashes.SHA256(), hashes.SHA512()):\n"
      "  print(k.sign(b'signed data', padding.PKCS1v15(), a).hex())\n");
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> parts;
  std::string cur;
  // python_run strips the final newline, so one is put back here; without it the last signature
  // would never be pushed.
  for (char ch : r.output + "\n") {
    if (ch == ' ' || ch == '\n') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  // Six key numbers (n, e, d, p, q, iqmp) followed by three signatures, one per hash.
  ASSERT_EQ(parts.size(), 9u);
  // iqmp is deliberately not among the arguments, so the comparison below tests the value the key
  // reports by itself. It is q inverse mod p, so passing p and q in the other order would give a
  // different number.
  auto key = RsaKey::from_private(unhex(parts[0]), unhex(parts[1]), unhex(parts[2]), unhex(parts[3]), unhex(parts[4]));
  ASSERT_TRUE(key) << key.error().what();
  EXPECT_EQ(key->bits(), 2048u);
  auto pp = key->private_parts();
  ASSERT_TRUE(pp);
  EXPECT_EQ(hex(pp->iqmp), parts[5]);
  const HashAlg algs[] = {HashAlg::sha1, HashAlg::sha256, HashAlg::sha512};
  auto pub = RsaKey::from_public(key->n(), key->e());
  ASSERT_TRUE(pub);
  for (int i = 0; i < 3; ++i) {
    auto sig = rsa_sign(*key, algs[i], as_bytes("signed data"));
    ASSERT_TRUE(sig);
    EXPECT_EQ(hex(*sig), parts[6 + i]);
    EXPECT_TRUE(rsa_verify(*pub, algs[i], as_bytes("signed data"), *sig));
    // Moves to the next hash, with index 2 wrapping to 0. The padded block names its hash, so a
    // signature made for one must not verify under another.
    EXPECT_FALSE(rsa_verify(*pub, algs[(i + 1) % 3], as_bytes("signed data"), *sig));
  }
  // Swapped factors' product still matches, but a wrong d does not.
  Bytes bad_d = unhex(parts[2]);
  // Flipping bit 1 leaves d odd, as a real private exponent is, so a parity check alone would not
  // notice the change.
  bad_d.back() ^= 2;
  EXPECT_FALSE(RsaKey::from_private(unhex(parts[0]), unhex(parts[1]), bad_d, unhex(parts[3]), unhex(parts[4])));
  // Passes p twice, so the product p * p differs from n.
  EXPECT_FALSE(RsaKey::from_private(unhex(parts[0]), unhex(parts[1]), unhex(parts[2]), unhex(parts[3]), unhex(parts[3])));
}

TEST(Rsa, GenerateAndShortSignature) {
  auto k = RsaKey::generate(2048);
  ASSERT_TRUE(k);
  // Find a message whose signature has a leading zero byte, then strip it:
  // SSH peers send such signatures shortened.
  // One signature in 256 starts with a zero byte: 20000 tries miss with odds of e^-78.
  for (int i = 0; i < 20000; ++i) {
    std::string m = "m" + std::to_string(i);
    auto sig = rsa_sign(*k, HashAlg::sha256, as_bytes(m));
    ASSERT_TRUE(sig);
    // 2048 bits make 256 bytes, and the signer keeps a leading zero byte. The search depends on
    // that, since it looks for the zero at index 0.
    ASSERT_EQ(sig->size(), 256u);
    if ((*sig)[0] != 0) continue;
    Bytes shortened(sig->begin() + 1, sig->end());
    // The verifier has to restore the missing zero itself, as 255 bytes stand for the same number
    // as the padded 256.
    EXPECT_TRUE(rsa_verify(*k, HashAlg::sha256, as_bytes(m), shortened));
    return;
  }
  FAIL() << "no signature with a leading zero byte in 20000 tries";
}

TEST(Dh, FixedGroupsAgreeWithPaddedSecret) {
  for (auto g : {DhGroup::group14, DhGroup::group16}) {
    auto a = Dh::generate(g), b = Dh::generate(g);
    ASSERT_TRUE(a && b);
    auto k1 = a->derive(b->public_value()), k2 = b->derive(a->public_value());
    ASSERT_TRUE(k1 && k2);
    // K is as long as p, with leading zeros kept, so its length does not depend on its value.
    EXPECT_EQ(k1->size(), a->p().size());
    EXPECT_TRUE(k1->equals(*k2));
    Bytes one = {1};
    // A peer value of 1 would make K equal 1 whatever our secret exponent is.
    EXPECT_FALSE(a->derive(one));
    Bytes pm1 = a->p();
    // p is odd, so subtracting 1 from the last byte never borrows. The value p - 1 has order 2, so
    // K could only be 1 or p - 1.
    pm1.back() -= 1;
    EXPECT_FALSE(a->derive(pm1));
    // p is congruent to 0, which would force K to zero; valid peer values lie strictly between 1
    // and p - 1.
    EXPECT_FALSE(a->derive(a->p()));
  }
  auto g18 = Dh::generate(DhGroup::group18);
  ASSERT_TRUE(g18);
  EXPECT_EQ(g18->p().size(), 1024u);
}

// python cryptography pads its DH result to the length of p, as SSH's K is
// defined; both sides must agree on the padded value.
TEST(Dh, AgreesWithPythonCryptography) {
  KORVANE_REQUIRE_PEER(test::python_crypto(), "python3 with cryptography 48");
  auto ours = Dh::generate(DhGroup::group14);
  ASSERT_TRUE(ours);
  // Reads p, g and our public value as hex, then prints python's public value and its K. The
  // public value is padded to an even digit count for unhex, while K is already bytes and needs no
  // such care.
  auto r = test::python_run(
      "from cryptography.hazmat.primitives.asymmetric import dh\n"
      "p, g, f = [int(x, 16) for x in input().split()]\n"
      "pn = dh.DHParameterNumbers(p, g)\n"
      "k = pn.parameters().generate_private_key()\n"
      "y = k.public_key().public_numbers().y\n"
      "print('%x' % y if len('%x' % y) % 2 == 0 else '0%x' % y, k.exchange(dh.DHPublicNumbers(f, pn).public_key()).hex())\n",
      hex(ours->p()) + " " + hex(ours->g()) + " " + hex(ours->public_value()) + "\n");
  ASSERT_EQ(r.status, 0) << r.output;
  auto sp = r.output.find(' ');
  auto k = ours->derive(unhex(r.output.substr(0, sp)));
  ASSERT_TRUE(k);
  EXPECT_EQ(hex(*k), r.output.substr(sp + 1));
  EXPECT_EQ(k->size(), 256u);
}

TEST(Dh, GroupExchangeGroups) {
  auto ref = Dh::generate(DhGroup::group14);
  ASSERT_TRUE(ref);
  Bytes p = ref->p(), g = {2};
  // The last two arguments are the smallest and largest accepted sizes in bits. Group 14 has a
  // 2048-bit p, so it sits exactly on the lower bound and must still pass.
  EXPECT_TRUE(dh_check_group(p, g, 2048, 8192));
  EXPECT_FALSE(dh_check_group(p, g, 3072, 8192));  // too small
  // Powers of 1 are all 1, and powers of p - 1 below are just 1 and p - 1, so neither generator
  // can hide a secret.
  EXPECT_FALSE(dh_check_group(p, Bytes{1}, 2048, 8192));
  Bytes pm1 = p;
  pm1.back() -= 1;
  EXPECT_FALSE(dh_check_group(p, pm1, 2048, 8192));
  EXPECT_FALSE(dh_check_group(pm1, g, 2048, 8192));  // even
  Bytes composite = p;
  // Stays odd and 2048 bits long, so neither the size nor the parity check can refuse it. Group 14
  // uses a safe prime, which leaves remainder 2 when divided by 3, so p - 2 is a multiple of 3 and
  // the primality test must catch it.
  composite.back() -= 2;
  EXPECT_FALSE(dh_check_group(composite, g, 2048, 8192));
  EXPECT_FALSE(dh_check_group(p, g, 1024, 2047));  // too large
  // A short secret exponent (what SSH uses for large groups) agrees too.
  auto a = Dh::generate(p, g, 512), b = Dh::generate(p, g);
  ASSERT_TRUE(a && b);
  auto k1 = a->derive(b->public_value()), k2 = b->derive(a->public_value());
  ASSERT_TRUE(k1 && k2);
  EXPECT_TRUE(k1->equals(*k2));
  EXPECT_EQ(k1->size(), 256u);
}

}  // namespace
}  // namespace korvane::crypto
