#include "vault/records/text_records.h"
#include "vault/storage/local_files.h"
#include "vault/storage/sealed.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace testing;
using K = VaultError::Kind;
namespace fs = std::filesystem;

struct LocalFiles : VaultFixture {
  fs::path local = tmp.path() / "local";
};

crypto::Bytes b(std::string_view s) { return crypto::Bytes(s.begin(), s.end()); }

TEST_F(LocalFiles, WriteReadRemove) {
  EXPECT_EQ(*local_files::read(*s, local, "mux.json"), std::nullopt);
  EXPECT_TRUE(local_files::remove(*s, local, "mux.json"));
  ASSERT_TRUE(local_files::write(*s, local, "mux.json", b("{\"a\":1}")));
  auto r = local_files::read(*s, local, "mux.json");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, b("{\"a\":1}"));
  auto sealed = read_bytes(local / "mux.json");
  EXPECT_EQ(storage::binding_of(crypto::as_bytes(sealed)), local_files::name_tag("mux.json"));
  ASSERT_TRUE(local_files::remove(*s, local, "mux.json"));
  EXPECT_FALSE(fs::exists(local / "mux.json"));
}

TEST_F(LocalFiles, Names) {
  auto id = RecordId::make().to_string();
  EXPECT_TRUE(local_files::write(*s, local, "transfers/" + id + ".json", b("x")));
  EXPECT_TRUE(fs::exists(local / "transfers" / (id + ".json")));
  for (std::string bad : std::vector<std::string>{"other.json", "../mux.json", "transfers/x.json", "transfers/" + id + ".txt", ""})
    EXPECT_EQ(local_files::write(*s, local, bad, b("x")).error(), VaultError::invalid("name")) << bad;
  fs::create_directories(local / "edits.json");
  EXPECT_EQ(local_files::read(*s, local, "edits.json").error().kind, K::storage_failed);
}

TEST_F(LocalFiles, CopiedUnderAnotherNameFails) {
  ASSERT_TRUE(local_files::write(*s, local, "mux.json", b("m")));
  fs::copy_file(local / "mux.json", local / "edits.json");
  EXPECT_EQ(local_files::read(*s, local, "edits.json").error().kind, K::authentication_failed);
}

TEST_F(LocalFiles, BodyNameMustMatch) {
  // A body naming another file, sealed with the right tag.
  auto body = local_file_body("edits.json", b("x"));
  auto sealed = storage::seal(s->keys, storage::kind_local, local_files::name_tag("mux.json"), crypto::as_bytes(*body));
  fs::create_directories(local);
  write_bytes(local / "mux.json", std::string(sealed->begin(), sealed->end()));
  EXPECT_EQ(local_files::read(*s, local, "mux.json").error().kind, K::document_invalid);
}

TEST_F(LocalFiles, SizeLimitStaleTemporaryAndNewerFormat) {
  EXPECT_TRUE(local_files::write(*s, local, "mux.json", crypto::Bytes(local_files::kMaxContent, 7)));
  EXPECT_EQ(local_files::write(*s, local, "mux.json", crypto::Bytes(local_files::kMaxContent + 1, 7)).error().kind,
            K::input_too_large);
  write_bytes(local / "mux.json.tmp", "stale");
  EXPECT_TRUE(local_files::write(*s, local, "mux.json", b("fresh")));
  std::string big(storage::kStateFileLimit + 1, '\0');
  std::copy(storage::kSealedMagic.begin(), storage::kSealedMagic.end(), big.begin());
  big[8] = 3;
  write_bytes(local / "edits.json", big);
  EXPECT_EQ(local_files::read(*s, local, "edits.json").error(), VaultError::schema_too_new(3));
}

TEST_F(LocalFiles, DamagedWorkspaceIsSetAside) {
  fs::create_directories(local);
  write_bytes(local / "workspace.json", std::string(500, '\x33'));
  auto w = workspace_store::load(*s, local);
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_TRUE(w->empty());
  EXPECT_FALSE(fs::exists(local / "workspace.json"));
  int aside = 0;
  for (auto& n : names_in(local)) aside += n.starts_with("workspace.json.damaged-");
  EXPECT_EQ(aside, 1);
  EXPECT_TRUE(workspace_store::load(*s, local)->empty());  // missing: no windows
}

TEST_F(LocalFiles, ClosedOrOutdated) {
  s->vdoc.writer_outdated = true;
  EXPECT_EQ(local_files::write(*s, local, "mux.json", b("x")).error().kind, K::newer_writer_required);
  EXPECT_EQ(local_files::remove(*s, local, "mux.json").error().kind, K::newer_writer_required);
  EXPECT_TRUE(local_files::read(*s, local, "mux.json"));
  s->closed = true;
  EXPECT_EQ(local_files::read(*s, local, "mux.json").error().kind, K::storage_failed);
}

}  // namespace
}  // namespace korvane::vault
