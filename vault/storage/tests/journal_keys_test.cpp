// A key import is one journal entry, and nothing of it stays when a part fails.
#include "vault/doc/records_access.h"
#include "vault/security_keys/security_keys.h"
#include "vault/security_keys/tests/sk_blobs.h"
#include "vault/doc/key_import.h"
#include "vault/software_keys/software_keys.h"
#include "vault/software_keys/tests/key_vault.h"
#include "vault/storage/journal_keys.h"

namespace korvane::vault::test_access {
namespace {
using K = VaultError::Kind;

struct KeyImportCommit : KeyVault {
  doc::KeyImportRequest request() {
    doc::KeyImportRequest r;
    auto sw = software_keys::new_software_key("sw", "ssh-ed25519", ed25519_blob(), 10);
    auto sealed = key_tree::seal_field(s->field_key(), "keys", sw.id, "private_key", Bytes{9, 9, 9});
    r.software.push_back({sw, Bytes(sealed->begin(), sealed->end())});
    auto pub = software_keys::new_software_key("pub", "ssh-ed25519", ed25519_blob(), 11);
    pub.kind = records::SoftwareKeyKind::software_public;
    r.software.push_back({pub, std::nullopt});
    auto sk = security_keys::new_security_key("sk", "sk-ssh-ed25519@openssh.com", sk_ed25519_blob(), "ssh:", 1, std::nullopt, 12);
    auto handle = key_tree::seal_field(s->field_key(), "keys", sk.id, "key_handle", Bytes{7, 7});
    r.security.push_back({sk, Bytes(handle->begin(), handle->end())});
    records::HardwareKey hw;
    hw.id = RecordId::make();
    hw.name = "tpm";
    hw.algorithm = "ecdsa-sha2-nistp256";
    hw.device_id = s->keys().device_id;
    hw.state = records::KeyState::invalidated;
    r.hardware.push_back(hw);
    return r;
  }
};

TEST_F(KeyImportCommit, OneEntryForTheWholeImport) {
  auto req = request();
  auto seq = s->current_seq();
  ASSERT_TRUE(storage::journal::commit_key_import(*s, req));
  EXPECT_EQ(s->current_seq(), seq + 1);
  EXPECT_TRUE(software_keys::open_private_key(*s, req.software[0].record.id)->equals(Bytes{9, 9, 9}));
  EXPECT_EQ(software_keys::open_private_key(*s, req.software[1].record.id).error().kind, K::private_key_missing);
  auto m = security_keys::open_security_key(*s, req.security[0].record.id);
  ASSERT_TRUE(m && *m);
  EXPECT_TRUE((*m)->key_handle.equals(Bytes{7, 7}));
  auto hw = doc::get<records::HardwareKey>(s->vdoc(), req.hardware[0].id);
  ASSERT_TRUE(hw && *hw);
  EXPECT_EQ((*hw)->state, records::KeyState::invalidated);
  // The same import again changes nothing.
  ASSERT_TRUE(storage::journal::commit_key_import(*s, req));
  EXPECT_EQ(s->current_seq(), seq + 1);
  // And it survives a reopen.
  auto r = reopen();
  ASSERT_TRUE(r);
  s = std::move(*r);
  EXPECT_TRUE(software_keys::open_private_key(*s, req.software[0].record.id)->equals(Bytes{9, 9, 9}));
}

TEST_F(KeyImportCommit, AFailingRecordUndoesTheOthers) {
  auto req = request();
  // The last record's id is deleted already: its put is refused.
  ASSERT_TRUE(storage::journal::commit(*s, [&](doc::VaultDoc& vd) -> VaultResult<void> {
    auto t = vd.doc.root("tombstones").child_map(req.hardware[0].id.to_string());
    if (!t || !t->set("kind", "key")) return verr(K::document_invalid);
    return {};
  }));
  auto before = deep(*s);
  auto seq = s->current_seq();
  EXPECT_EQ(storage::journal::commit_key_import(*s, req).error(), VaultError::invalid("id"));
  EXPECT_EQ(deep(*s), before);
  EXPECT_EQ(s->current_seq(), seq);
  EXPECT_FALSE(s->closed());
}

TEST_F(KeyImportCommit, KeyHandleCommitNeedsAWritableVault) {
  auto sk = security_keys::new_security_key("sk", "sk-ssh-ed25519@openssh.com", sk_ed25519_blob(), "ssh:", 1, std::nullopt, 1);
  test_access::inside(*s).vdoc.writer_outdated = true;
  EXPECT_EQ(storage::journal::commit_key_handle(*s, Bytes{1, 2}, sk).error().kind, K::newer_writer_required);
  test_access::inside(*s).vdoc.writer_outdated = false;
  ASSERT_TRUE(storage::journal::commit_key_handle(*s, Bytes{1, 2}, sk));
  EXPECT_EQ(security_keys::read_key_handle(s->vdoc(), sk.id).value(), (std::optional<Bytes>(Bytes{1, 2})));
}

}  // namespace
}  // namespace korvane::vault::test_access
