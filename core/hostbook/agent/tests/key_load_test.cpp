/*
 * Checks how a vault record becomes an identity the agent can sign with. Each test stores a
 * record, loads it and looks at which form of identity comes back. Three outcomes are kept apart:
 * an identity, a success with nothing in it for a key that is not to be used here, and an error
 * such as core.vault_corrupt. The key store keeps software and hardware identities between loads,
 * so the order of steps within a test matters. Faulty data is written with put_record or
 * commit_private_key, which go round the checks of store_software_key.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/hostbook/agent/key_load.h"
#include "core/hostbook/tests/run_on_core.h"
#include "keys/signature.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/security_keys/security_keys.h"
#include "vault/security_keys/tests/sk_blobs.h"
#include "vault/software_keys/software_keys.h"
#include "vault/software_keys/tests/key_vault.h"
#include "vault/storage/journal_keys.h"

namespace korvane::core::hostbook {
namespace {

using namespace vault::test_access;
using namespace std::chrono_literals;
namespace kl = ::korvane::keys;

using testing::run;

// Stands in for the platform's TPM store and FIDO device, which cannot exist here.
struct FakeSigner : Signer {
  // Tests compare the whole list, so an extra or a missing device call fails them.
  std::vector<std::string> calls;
  Result<kl::Bytes> sign_hardware(const kl::HardwareRef& ref, const kl::PublicKey&, kl::ByteView, const HardwareUse&) override {
    calls.push_back("hardware " + ref.backend);
    return kl::Bytes{1};
  }
  Result<kl::Bytes> sign_security_key(const kl::PrivateKey& key, kl::ByteView) override {
    // The length of the handle is enough to show that the opened handle arrived here.
    calls.push_back("security key " + std::to_string(key.sk_key_handle.size()));
    return kl::Bytes{2};
  }
};

struct AgentKeyLoadTest : KeyVault {
  kts::TempDir keydir;
  std::shared_ptr<FakeSigner> signer = std::make_shared<FakeSigner>();
  // Takes the same signer that the test reads `calls` from, so `signer` must be declared before
  // it.
  std::shared_ptr<AgentKeyStore> store = std::make_shared<AgentKeyStore>(signer);
  void SetUp() override {
    KeyVault::SetUp();
    KORVANE_REQUIRE_PEER(keygen().has_value(), "ssh-keygen");
  }
  // Returns the record so that a test can change its policy and store it again under the same id.
  // EXPECT is used because ASSERT works only in functions returning void, so after a failed store
  // the test goes on.
  vault::records::SoftwareKey stored_key(const KeyFiles& files, vault::records::ConfirmPolicy policy) {
    auto rec = software_record(files, "soft");
    rec.confirm_policy = policy;
    auto priv = private_blob(files);
    auto r = vault::software_keys::store_software_key(*s, rec, priv);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return rec;
  }
  Result<AgentKeyLoad> load(const RecordId& id) { return load_agent_key(*s, *store, id); }
  // "<loaded>" also stands for a success without an identity; use `has_value()` on the load where
  // that difference matters.
  std::string error_of(const RecordId& id) {
    auto r = load(id);
    return r ? "<loaded>" : r.error().key;
  }
};

TEST_F(AgentKeyLoadTest, SoftwareKeysFollowTheirConfirmPolicy) {
  auto files = make_key(keydir, "soft");
  auto rec = stored_key(files, vault::records::ConfirmPolicy::timed(60));

  auto first = load(rec.id);
  ASSERT_TRUE(first) << first.error().key;
  ASSERT_TRUE(first->has_value());
  // A timed policy gives the cached form. get_if yields null for another form, which the next line
  // catches before `cached` is used.
  auto* cached = std::get_if<SoftwareCached>(&(*first)->identity);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->name, "soft");
  // Compares pointers: the load hands out the very entry the store holds.
  EXPECT_EQ(store->cached_software(rec.id), cached->entry);
  // The cached identity signs with the vault's key: ssh's own verifier agrees.
  auto sig = cached->entry->identity->sign(kl::as_bytes("data"));
  ASSERT_TRUE(sig);
  auto pub = kl::decode_public_key(rec.public_key).value();
  EXPECT_TRUE(kl::verify_signature(pub, kl::as_bytes("data"), *sig));

  auto again = load(rec.id).value();
  EXPECT_EQ(std::get<SoftwareCached>(again->identity).entry, cached->entry);  // shared, not rebuilt

  rec.confirm_policy = vault::records::ConfirmPolicy::every_use();
  // store_software_key is not given the agent's key store, so the cached entry is still there
  // after it. The next load sees the new policy and drops the entry.
  ASSERT_TRUE(vault::software_keys::store_software_key(*s, rec, private_blob(files)));
  auto every = load(rec.id).value();
  EXPECT_EQ(std::get<SoftwareUncached>(every->identity).name, "soft");
  EXPECT_EQ(store->cached_software(rec.id), nullptr);  // the older entry is gone

  rec.confirm_policy = vault::records::ConfirmPolicy::device_unlock();
  ASSERT_TRUE(vault::software_keys::store_software_key(*s, rec, private_blob(files)));
  auto bare = load(rec.id).value();
  // With a device-unlock policy the load hands over the key itself, so its public half can be
  // compared directly.
  EXPECT_EQ(std::get<SoftwareBare>(bare->identity).key.public_key, pub);

  // Seconds out of range only reach the document by another writer.
  rec.confirm_policy = vault::records::ConfirmPolicy::timed(29);
  // put_record plays that other writer. 29 s is refused at loading, where 60 s was accepted above.
  put_record(*s, rec);
  EXPECT_EQ(error_of(rec.id), "core.vault_corrupt");
}

TEST_F(AgentKeyLoadTest, SoftwareKeyRefusals) {
  // A record without a private half is not broken: loading it succeeds and holds nothing.
  auto public_only = software_record(make_key(keydir, "pub"), "pub", true);
  put_record(*s, public_only);
  auto none = load(public_only.id);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // The sealed private key of another key pair under this record.
  auto rec = stored_key(make_key(keydir, "a"), vault::records::ConfirmPolicy::device_unlock());
  auto other = private_blob(make_key(keydir, "b"));
  // Sealed for this record's id and field, so the seal opens. What fails is the match between the
  // private key inside and the record's public key.
  auto sealed = vault::key_tree::seal_field(s->field_key(), "keys", rec.id, "private_key", other.span()).value();
  ASSERT_TRUE(vault::storage::journal::commit_private_key(*s, crypto::ByteView(sealed), rec));
  EXPECT_EQ(error_of(rec.id), "core.vault_corrupt");

  // Sealed bytes that are no private key at all.
  const std::uint8_t junk[] = {1, 2, 3};
  // This seal opens as well, but its content does not parse. That gives core.key_unavailable,
  // while a wrong but readable key gives core.vault_corrupt.
  sealed = vault::key_tree::seal_field(s->field_key(), "keys", rec.id, "private_key", junk).value();
  ASSERT_TRUE(vault::storage::journal::commit_private_key(*s, crypto::ByteView(sealed), rec));
  EXPECT_EQ(error_of(rec.id), "core.key_unavailable");

  EXPECT_EQ(error_of(RecordId::make()), "core.key_unavailable");  // none of the three kinds
}

TEST_F(AgentKeyLoadTest, PassphraseProtectedKeyFiles) {
  // ssh-keygen writes the key encrypted; the import opens it with the
  // passphrase and the vault keeps the opened key under its own seal.
  KeyFiles files{keydir / "locked", keydir / "locked.pub", {}, {}};
  auto made = kts::run({keygen()->string(), "-q", "-t", "ed25519", "-N", "correct horse", "-C", "locked", "-f",
                        files.priv.string()});
  ASSERT_EQ(made.status, 0) << made.output;
  auto line = kts::read_file(files.pub.string());
  files.algorithm = line.substr(0, line.find(' '));
  files.blob = blob_of_line(line);
  const auto text = kts::read_file(files.priv.string());
  // Failing without the passphrase shows that the file really is encrypted, so the next call does
  // open it with the passphrase.
  EXPECT_EQ(kl::parse_openssh_private(text).error().kind, kl::KeysErrc::passphrase_required);
  auto opened = kl::parse_openssh_private(text, "correct horse");
  ASSERT_TRUE(opened);

  auto rec = software_record(files, "locked");
  ASSERT_TRUE(vault::software_keys::store_software_key(*s, rec, kl::encode_private_key(*opened).value()));
  auto loaded = load(rec.id);
  ASSERT_TRUE(loaded) << loaded.error().key;
  // The reference points into `loaded`. std::get throws if the policy that software_record sets
  // leads to another form.
  auto& bare = std::get<SoftwareBare>((*loaded)->identity);
  auto sig = bare.key.sign(kl::as_bytes("data"));
  ASSERT_TRUE(sig);
  // Verified with the public key file ssh-keygen wrote, so the whole way through the vault is
  // covered.
  EXPECT_TRUE(kl::verify_signature(kl::decode_public_key(files.blob).value(), kl::as_bytes("data"), *sig));

  // A key still under its passphrase is refused on the way in; one that
  // reached the document by another writer cannot be opened here.
  auto locked = kl::encode_private_key(*opened, "correct horse").value();
  EXPECT_FALSE(vault::software_keys::store_software_key(*s, rec, locked));
  // The vault's seal is right, but the key within it is still encrypted, so opening the seal is
  // not enough to load it.
  auto sealed = vault::key_tree::seal_field(s->field_key(), "keys", rec.id, "private_key", locked.span()).value();
  ASSERT_TRUE(vault::storage::journal::commit_private_key(*s, crypto::ByteView(sealed), rec));
  EXPECT_EQ(error_of(rec.id), "core.key_unavailable");
}

TEST_F(AgentKeyLoadTest, HardwareKeysOfThisDevice) {
  auto blob = make_key(keydir, "hw", "ecdsa").blob;
  auto rec = hardware_record(blob, "hw", s->header().device_id);
  put_record(*s, rec);
  // True only for a success without an identity, so an error cannot pass for "nothing".
  auto nothing = [&](const RecordId& id) {
    auto r = load(id);
    return r && !r->has_value();
  };
  EXPECT_TRUE(nothing(rec.id));  // no reference on this device yet

  const std::string ref = "tpm2:" + RecordId::make().to_string();
  // Maps the record's id to its references on this device. With this entry the record that gave
  // nothing a moment ago loads.
  write_local(*s, {{"hardware_key_refs", {{rec.id.to_string(), {ref}}}}});
  auto first = load(rec.id).value();
  auto id1 = std::get<HardwareLoaded>(first->identity).identity;
  EXPECT_EQ(id1->reference(), ref);
  EXPECT_EQ(store->cached_hardware(rec.id), id1);
  EXPECT_EQ(std::get<HardwareLoaded>(load(rec.id).value()->identity).identity, id1);  // the same shared identity
  ASSERT_TRUE(id1->sign(kl::as_bytes("x")));
  // The backend is the part of the reference before the colon: "tpm2:" and an id give "tpm2".
  EXPECT_EQ(signer->calls, std::vector<std::string>{"hardware tpm2"});

  rec.confirm_policy = vault::records::ConfirmPolicy::timed(120);
  put_record(*s, rec);
  // The changed policy makes the cached identity out of date, so the load builds a new one and
  // puts it in the old one's place.
  auto id2 = std::get<HardwareLoaded>(load(rec.id).value()->identity).identity;
  EXPECT_NE(id2, id1);
  EXPECT_EQ(store->cached_hardware(rec.id), id2);

  // A nonzero value makes the load give nothing, even with id2 in the cache. It goes back to 0 so
  // that it cannot hide the causes tested next.
  store->hardware_declined = 3;
  EXPECT_TRUE(nothing(rec.id));
  store->hardware_declined = 0;

  auto other_device = hardware_record(blob, "other", RecordId::make());
  put_record(*s, other_device);
  auto invalidated = hardware_record(blob, "gone", s->header().device_id);
  invalidated.state = vault::records::KeyState::invalidated;
  put_record(*s, invalidated);
  // The first two have a well-formed reference, so device and state alone rule them out. The third
  // has a malformed one, which is an error and not the same as having none.
  write_local(*s, {{"hardware_key_refs",
                    {{other_device.id.to_string(), {ref}}, {invalidated.id.to_string(), {ref}},
                     {rec.id.to_string(), {"tpm2:not-an-id"}}}}});
  EXPECT_TRUE(nothing(other_device.id));
  EXPECT_TRUE(nothing(invalidated.id));
  EXPECT_EQ(error_of(rec.id), "core.vault_corrupt");

  // The good reference is put back first, so that the policy of 3601 s is the one fault left.
  write_local(*s, {{"hardware_key_refs", {{rec.id.to_string(), {ref}}}}});
  rec.confirm_policy = vault::records::ConfirmPolicy::timed(3601);
  put_record(*s, rec);
  EXPECT_EQ(error_of(rec.id), "core.vault_corrupt");

  // A fault inside the cache lock poisons the cache for good.
  EXPECT_THROW(store->with_hardware_cache([](AgentKeyStore::HardwareCache&) -> Result<void> {
    throw std::runtime_error("fault");
  }),
               std::runtime_error);
  // The out-of-range policy is taken away before loading, so core.internal comes from the poisoned
  // cache and not from the record.
  rec.confirm_policy = vault::records::ConfirmPolicy::every_use();
  put_record(*s, rec);
  EXPECT_EQ(error_of(rec.id), "core.internal");
}

TEST_F(AgentKeyLoadTest, SecurityKeysAreBuiltEveryTime) {
  // The handle is 40 bytes long, which is the 40 in the signer's "security key 40" below.
  vault::security_keys::SecurityKeyInput in{"fido", sk_ed25519_blob("ssh:agent"), SecretBytes(vault::Bytes(40, 9)), {}, 0x01};
  auto added = vault::security_keys::add_security_key(*s, in, 5);
  ASSERT_TRUE(added) << added.error().display();
  auto first = load(added->id).value();
  auto id1 = std::get<SecurityKeyLoaded>(first->identity).identity;
  // A second load with nothing changed in between. For a hardware key this gives the same object,
  // here a new one.
  auto id2 = std::get<SecurityKeyLoaded>(load(added->id).value()->identity).identity;
  EXPECT_NE(id1, id2);
  EXPECT_EQ(id1->public_key(), kl::decode_public_key(in.public_key).value());
  ASSERT_TRUE(id1->sign(kl::as_bytes("x")));
  EXPECT_EQ(signer->calls, std::vector<std::string>{"security key 40"});  // the opened handle reached the device

  // As with hardware keys, a nonzero value turns the load into a success without an identity, not
  // into an error.
  store->security_key_declined = 1;
  auto declined = load(added->id);
  ASSERT_TRUE(declined);
  EXPECT_FALSE(declined->has_value());
}

TEST_F(AgentKeyLoadTest, CertificatesComeWithTheKeyOrFailTheLoad) {
  auto ca = make_key(keydir, "ca");
  auto files = make_key(keydir, "user");
  auto rec = stored_key(files, vault::records::ConfirmPolicy::timed(60));
  const auto current = sign_cert(ca, files, "-5m:+1h");
  auto c1 = cert_record(rec.id, "one", current);
  auto c2 = cert_record(rec.id, "two", sign_cert(ca, files, "20200101:20200102"));  // expired, still loaded
  put_record(*s, c1);
  put_record(*s, c2);
  auto loaded = load(rec.id).value();
  ASSERT_EQ(loaded->certificates.size(), 2u);
  // Loading does not filter by time, so the end of validity tells the two apart: the current
  // certificate first, the expired one second.
  EXPECT_EQ(loaded->certificates[0].valid_before, kl::parse_certificate(current)->valid_before);
  EXPECT_LT(loaded->certificates[1].valid_before, loaded->certificates[0].valid_before);

  // A host certificate stored for the key fails the whole load.
  put_record(*s, cert_record(rec.id, "host", sign_cert(ca, files, "-5m:+1h", true)));
  // There is no partial load: one bad certificate withholds the key and its two good certificates
  // as well.
  EXPECT_EQ(error_of(rec.id), "core.vault_corrupt");
  EXPECT_NE(store->cached_software(rec.id), nullptr);  // the identity built stays cached

  // Keys not loaded here read no certificates, so a broken one does not matter.
  auto public_only = software_record(make_key(keydir, "pub"), "pub", true);
  put_record(*s, public_only);
  // This text would fail to parse, so the success below shows that the load stops at the missing
  // private half before it gets to certificates.
  put_record(*s, cert_record(public_only.id, "junk", "not a certificate"));
  auto none = load(public_only.id);
  ASSERT_TRUE(none) << none.error().key;
  EXPECT_FALSE(none->has_value());
}

TEST_F(AgentKeyLoadTest, FailedVaultAndTheTask) {
  auto rec = stored_key(make_key(keydir, "k"), vault::records::ConfirmPolicy::device_unlock());
  // `s` is empty after the move, so load() and error_of(), which dereference it, must not be
  // called from here on.
  auto cell = std::make_shared<StorageCell>(std::move(s));
  auto loaded = run(agent::load_key_task(cell, store, rec.id));
  ASSERT_TRUE(loaded) << loaded.error().key;
  EXPECT_TRUE(std::holds_alternative<SoftwareBare>((*loaded)->identity));
  ASSERT_TRUE(cell->run_locked([](std::unique_ptr<vault::storage::Storage>& st) -> vault::VaultResult<void> {
    st->set_closed(true);
    return {};
  }));
  // The same key loaded a moment ago and only the closed flag has changed. The task reports an
  // error, not an empty success that would look like a key without an identity.
  EXPECT_EQ(run(agent::load_key_task(cell, store, rec.id)).error().key, "core.local_io");
}

}  // namespace
}  // namespace korvane::core::hostbook
