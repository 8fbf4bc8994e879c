/*
 * Makes real key pairs with ssh-keygen, wraps their public blobs in vault records and writes those
 * into a test vault. The usual path is make_key, then one of the record builders, then put_record;
 * a builder only fills a struct with a fresh id and the time 1000, and nothing is stored before
 * put_record. Writes to the vault document go through a journal commit of their own, while
 * write_local replaces local.bin without touching the journal. Failures are reported as gtest
 * failures, so the helpers belong inside a running test.
 */
#pragma once
// Keys and certificates made by ssh-keygen, and records of every key kind
// written into a test vault.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "common/crypto/base64.h"
#include "keys/private_key.h"
#include "testsupport/testsupport.h"
#include "vault/certificates/certificate_rows.h"
#include "vault/doc/records_access.h"
#include "vault/storage/storage.h"

namespace korvane::vault::test_access {

namespace kts = korvane::testsupport;

// Empty when the program is not found. make_key and sign_cert use the result unchecked, so a
// fixture has to test it before calling them.
inline std::optional<std::filesystem::path> keygen() { return kts::find_program("ssh-keygen"); }

struct KeyFiles {
  std::filesystem::path priv;
  std::filesystem::path pub;
  std::string algorithm;
  Bytes blob;
};

// "alg base64 comment" to the blob.
inline Bytes blob_of_line(const std::string& line) {
  std::istringstream in(line);
  std::string algo, b64;
  in >> algo >> b64;
  auto b = crypto::base64_decode(b64);
  EXPECT_TRUE(b.has_value()) << line;
  // Bad base64 has already recorded a failure above; the empty blob lets the caller carry on.
  return b ? Bytes(b->begin(), b->end()) : Bytes{};
}

// The name must be new in the directory, since ssh-keygen asks before it overwrites a key. The
// empty -N leaves the private key without a passphrase, which private_blob needs to read it.
inline KeyFiles make_key(const kts::TempDir& tmp, const std::string& name, const std::string& type = "ed25519") {
  KeyFiles k{tmp / name, tmp / (name + ".pub"), {}, {}};
  auto r = kts::run({keygen()->string(), "-q", "-t", type, "-N", "", "-C", name, "-f", k.priv.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  auto line = kts::read_file(k.pub.string());
  // The first word of the public line: "ssh-ed25519 AAAA... sw" gives "ssh-ed25519".
  k.algorithm = line.substr(0, line.find(' '));
  k.blob = blob_of_line(line);
  return k;
}

// Signs `key` with `ca`; `validity` as ssh-keygen -V takes it.
inline std::string sign_cert(const KeyFiles& ca, const KeyFiles& key, const std::string& validity,
                             bool host = false) {
  // The certificate is for the principal alice with the identity test-id; -h below turns it from a
  // user into a host certificate.
  std::vector<std::string> argv = {keygen()->string(), "-q", "-s", ca.priv.string(), "-I", "test-id",
                                   "-n", "alice", "-V", validity};
  if (host) argv.push_back("-h");
  argv.push_back(key.pub.string());
  auto r = kts::run(argv);
  EXPECT_EQ(r.status, 0) << r.output;
  auto path = key.pub.string();
  // ssh-keygen names its output after the public key: "hw.pub" loses its last 4 characters and
  // becomes "hw-cert.pub".
  path = path.substr(0, path.size() - 4) + "-cert.pub";
  auto text = kts::read_file(path);
  std::filesystem::remove(path);
  return text;
}

// The raw openssh-key-v1 bytes of an unencrypted key file.
inline SecretBytes private_blob(const KeyFiles& k) {
  auto parsed = ::korvane::keys::parse_openssh_private(kts::read_file(k.priv.string()));
  EXPECT_TRUE(parsed.has_value());
  auto blob = ::korvane::keys::encode_private_key(*parsed);
  EXPECT_TRUE(blob.has_value());
  return std::move(*blob);
}

// public_only changes the kind alone; the same public blob is stored either way, and the private
// half is never put in the record.
inline records::SoftwareKey software_record(const KeyFiles& k, const std::string& name, bool public_only = false) {
  records::SoftwareKey r;
  r.id = RecordId::make();
  r.created_at = r.updated_at = 1000;
  r.name = name;
  r.kind = public_only ? records::SoftwareKeyKind::software_public : records::SoftwareKeyKind::software;
  r.algorithm = k.algorithm;
  r.public_key = k.blob;
  r.confirm_policy = records::ConfirmPolicy::device_unlock();
  return r;
}

// The algorithm is fixed, so the blob must be a P-256 one, as make_key gives for "ecdsa". The
// device decides whether the key counts as this device's own.
inline records::HardwareKey hardware_record(const Bytes& blob, const std::string& name, const RecordId& device) {
  records::HardwareKey r;
  r.id = RecordId::make();
  r.created_at = r.updated_at = 1000;
  r.name = name;
  r.algorithm = "ecdsa-sha2-nistp256";
  r.public_key = blob;
  r.device_id = device;
  r.confirm_policy = records::ConfirmPolicy::every_use();
  return r;
}

// A security-key record over a hand-built blob: there is no authenticator here.
inline records::FidoRecord fido_record(const std::string& name, std::uint8_t flags, std::uint8_t fill = 7) {
  // The fill byte repeated 32 times takes the place of the public key, so records that must differ
  // need different fills.
  auto pub = ::korvane::keys::security_key_public(::korvane::keys::KeyType::sk_ed25519, Bytes(32, fill), "ssh:test");
  EXPECT_TRUE(pub.has_value());
  records::FidoRecord r;
  r.id = RecordId::make();
  r.created_at = r.updated_at = 1000;
  r.name = name;
  r.algorithm = "sk-ssh-ed25519@openssh.com";
  r.public_key = ::korvane::keys::encode_public_key(*pub);
  r.application = "ssh:test";
  r.flags = flags;
  return r;
}

// The text is kept byte for byte and not parsed here, so a made-up certificate line will do.
inline records::Certificate cert_record(const RecordId& key, const std::string& name, const std::string& text) {
  records::Certificate c;
  c.id = RecordId::make();
  c.created_at = c.updated_at = 1000;
  c.name = name;
  c.key_id = key;
  c.certificate.assign(text.begin(), text.end());
  return c;
}

template <class T>
void put_record(storage::Storage& s, const T& rec) {
  auto r = storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    // Certificates are written through their own function, the other record types through the
    // general doc::put.
    if constexpr (std::is_same_v<T, records::Certificate>) return certificates::put_certificate(vd, rec);
    else return doc::put(vd, rec.id, rec);
  });
  ASSERT_TRUE(r) << r.error().display();
}

// Writes a raw value into a "keys" entry (for kinds this version does not know).
inline void put_raw_key(storage::Storage& s, const RecordId& id, const nlohmann::ordered_json& value) {
  auto r = storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto m = vd.doc.root("keys").child_map(id.to_string());
    if (!m) return verr(VaultError::Kind::document_invalid);
    return doc::write_value(*m, doc::Json::object(), value);
  });
  ASSERT_TRUE(r) << r.error().display();
}

// Adds only the tombstone; the record under "keys" stays where it is, so a reader has to consult
// the tombstones to see the key as deleted.
inline void tombstone(storage::Storage& s, const RecordId& id) {
  auto r = storage::journal::commit(s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto m = vd.doc.root("tombstones").child_map(id.to_string());
    if (!m || !m->set("kind", std::string("key"))) return verr(VaultError::Kind::document_invalid);
    return {};
  });
  ASSERT_TRUE(r) << r.error().display();
}

// Replaces local.bin with this object.
inline void write_local(storage::Storage& s, const nlohmann::ordered_json& object) {
  // Kept in a named variable because the view passed to save points into it. Entries that are not
  // in the object are lost from local.bin.
  auto text = object.dump();
  auto r = storage::local_store::save(s.dir(), s.keys(),
                             crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(r) << r.error().display();
}

}  // namespace korvane::vault::test_access
