/*
 * Writes, reads and removes the sealed files kept beside the vault, and checks which names, paths
 * and contents are refused. A name is guarded three times: by the list of allowed names, by a tag
 * sealed into the file, and by the name repeated in the body. Several tests place files on disk by
 * hand to reach a state that the write call would not produce. The error kind matters throughout,
 * since it tells which check stopped the call.
 */
#include <algorithm>

#include "common/crypto/hash.h"
#include "vault/records/text_records.h"
#include "vault/storage/local_files.h"
#include "vault/sealed_files/sealed.h"
#include "vault/storage/tests/vault_fixture.h"

namespace korvane::vault {
namespace {
using namespace test_access;
using K = VaultError::Kind;
namespace fs = std::filesystem;

struct LocalFiles : VaultFixture {
  // Tests that place files here by hand create the folder first; those that start with a write
  // leave that to the write.
  fs::path local = tmp.path() / "local";
};

crypto::Bytes b(std::string_view s) { return crypto::Bytes(s.begin(), s.end()); }

TEST_F(LocalFiles, WriteReadRemove) {
  // A missing file is no error: reading gives a successful result holding nothing, and removing
  // succeeds. Hence the later check of both the result and the optional inside it before the
  // content is used.
  EXPECT_EQ(*storage::local_files::read(*s, local, "mux.json"), std::nullopt);
  EXPECT_TRUE(storage::local_files::remove(*s, local, "mux.json"));
  ASSERT_TRUE(storage::local_files::write(*s, local, "mux.json", b("{\"a\":1}")));
  auto r = storage::local_files::read(*s, local, "mux.json");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, b("{\"a\":1}"));
  auto sealed = read_bytes(local / "mux.json");
  EXPECT_EQ(sealed_files::binding_of(crypto::as_bytes(sealed)), storage::local_files::name_tag("mux.json"));
  ASSERT_TRUE(storage::local_files::remove(*s, local, "mux.json"));
  EXPECT_FALSE(fs::exists(local / "mux.json"));
}

TEST_F(LocalFiles, Names) {
  auto id = RecordId::make().to_string();
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // A valid v4 id is not a record id.
  const std::string v4 = "0190a1b2-c3d4-4e5f-8a6b-7c8d9e0f1a2b";
  for (std::string good : {"mux.json", "approval-audit.json", "snippet-values.json", "tunnel-acks.json",
                           "workspace.json"})
    EXPECT_EQ(*storage::local_files::path_for(local, good), local / good) << good;
  // 10 characters for the folder and slash, 36 for the id and 6 for the extension make 52.
  ASSERT_EQ(("transfers/" + id + ".jsonl").size(), 52u);
  EXPECT_EQ(*storage::local_files::path_for(local, "transfers/" + id + ".jsonl"), local / "transfers" / (id + ".jsonl"));
  // Names must match exactly: case, spaces, extra path parts and a wrong extension all count. The
  // one with an embedded zero byte is ten characters long, but would pass for mux.json if it were
  // handled as a C string.
  for (std::string bad : std::vector<std::string>{
           "Mux.json", "mux.json ", "./mux.json", "../mux.json", "sub/mux.json", "/mux.json", "other.json", "",
           "MUX.JSON", "transfers/" + id + ".json", "transfers/" + upper + ".jsonl", "transfers/" + v4 + ".jsonl",
           "transfers/x.jsonl", "transfers/" + id + ".txt", "transfers//" + id + ".jsonl", "transfers/" + id,
           "transfers/../" + id + ".jsonl", std::string("mux.json\0", 9) + "x",
           // The remote-edit saves stay a plain JSON file; never a sealed one.
           "edits.json"})
    EXPECT_EQ(storage::local_files::write(*s, local, bad, b("x")).error(), VaultError::invalid("name")) << bad;

  // Written where the name says, the "transfers" folder made on the way.
  EXPECT_FALSE(fs::exists(local / "transfers"));
  ASSERT_TRUE(storage::local_files::write(*s, local, "transfers/" + id + ".jsonl", b("x")));
  EXPECT_TRUE(fs::is_regular_file(local / "transfers" / (id + ".jsonl")));
  EXPECT_EQ(**storage::local_files::read(*s, local, "transfers/" + id + ".jsonl"), b("x"));

  // A folder in the file's place is an error, unlike a missing file.
  fs::create_directories(local / "tunnel-acks.json");
  EXPECT_EQ(storage::local_files::read(*s, local, "tunnel-acks.json").error().kind, K::storage_failed);
}

TEST_F(LocalFiles, LinksAndFoldersInTheWay) {
  auto journal = "transfers/" + RecordId::make().to_string() + ".jsonl";
  fs::create_directories(local);
  // A link is refused even when it points to a regular file.
  write_bytes(tmp.path() / "elsewhere.json", "x");
  fs::create_symlink(tmp.path() / "elsewhere.json", local / "workspace.json");
  // Looking up the path already fails, so the check inspects the disk and not just the name. The
  // write must fail too and leave the link's target as it was.
  EXPECT_EQ(storage::local_files::path_for(local, "workspace.json").error().kind, K::storage_failed);
  EXPECT_EQ(storage::local_files::write(*s, local, "workspace.json", b("y")).error().kind, K::storage_failed);
  EXPECT_EQ(read_bytes(tmp.path() / "elsewhere.json"), "x");

  // "transfers" as a regular file, then as a link to a real folder.
  write_bytes(local / "transfers", "");
  EXPECT_EQ(storage::local_files::path_for(local, journal).error().kind, K::storage_failed);
  fs::remove(local / "transfers");
  fs::create_directories(tmp.path() / "outside");
  fs::create_directory_symlink(tmp.path() / "outside", local / "transfers");
  // The parent folder is checked as well as the file: following this link would have put the
  // journal outside the local folder.
  EXPECT_EQ(storage::local_files::write(*s, local, journal, b("z")).error().kind, K::storage_failed);
  EXPECT_TRUE(fs::is_empty(tmp.path() / "outside"));
}

TEST_F(LocalFiles, NameTagsBindTheName) {
  EXPECT_NE(storage::local_files::name_tag("mux.json"), storage::local_files::name_tag("edits.json"));
  // First 8 bytes of SHA-256("mux.json"), little-endian.
  auto d = crypto::sha256(crypto::as_bytes(std::string_view("mux.json")));
  std::uint64_t expect = 0;
  // Byte 0 lands in the lowest bits, so bytes 01 02 followed by zeros give 0x0201. The cast comes
  // before the shift because shifting an int by 32 or more is undefined.
  for (int i = 0; i < 8; ++i) expect |= std::uint64_t(d[static_cast<std::size_t>(i)]) << (8 * i);
  EXPECT_EQ(storage::local_files::name_tag("mux.json"), expect);
}

TEST_F(LocalFiles, CopiedUnderAnotherNameFails) {
  ASSERT_TRUE(storage::local_files::write(*s, local, "mux.json", b("m")));
  // The copied bytes are intact; only the name differs, so the tag sealed for mux.json no longer
  // fits the name being read.
  fs::copy_file(local / "mux.json", local / "tunnel-acks.json");
  EXPECT_EQ(storage::local_files::read(*s, local, "tunnel-acks.json").error().kind, K::authentication_failed);
}

TEST_F(LocalFiles, BodyNameMustMatch) {
  // A body naming another file, sealed with the right tag.
  auto body = records::local_file_body("tunnel-acks.json", b("x"));
  // The tag fits mux.json, so the file opens and only the name in its body is wrong. That gives
  // document_invalid, not the authentication failure of a copied file.
  auto sealed = sealed_files::seal(s->keys(), sealed_files::kind_local, storage::local_files::name_tag("mux.json"),
                                   crypto::as_bytes(*body));
  fs::create_directories(local);
  write_bytes(local / "mux.json", std::string(sealed->begin(), sealed->end()));
  EXPECT_EQ(storage::local_files::read(*s, local, "mux.json").error().kind, K::document_invalid);
}

TEST_F(LocalFiles, SizeLimitStaleTemporaryAndNewerFormat) {
  // The limit itself is allowed; one byte more is refused.
  EXPECT_TRUE(storage::local_files::write(*s, local, "mux.json", crypto::Bytes(storage::local_files::kMaxContent, 7)));
  EXPECT_EQ(storage::local_files::write(*s, local, "mux.json", crypto::Bytes(storage::local_files::kMaxContent + 1, 7)).error().kind,
            K::input_too_large);
  write_bytes(local / "mux.json.tmp", "stale");
  EXPECT_TRUE(storage::local_files::write(*s, local, "mux.json", b("fresh")));
  // One byte over the size limit, yet the expected error is about the format: the 3 placed after
  // the magic must be reported before the size is.
  std::string big(sealed_files::kStateFileLimit + 1, '\0');
  std::copy(sealed_files::kSealedMagic.begin(), sealed_files::kSealedMagic.end(), big.begin());
  big[8] = 3;
  write_bytes(local / "approval-audit.json", big);
  EXPECT_EQ(storage::local_files::read(*s, local, "approval-audit.json").error(), VaultError::schema_too_new(3));
}

TEST_F(LocalFiles, DamagedWorkspaceIsSetAside) {
  fs::create_directories(local);
  write_bytes(local / "workspace.json", std::string(500, '\x33'));
  auto w = storage::workspace_store::load(*s, local);
  // Damage does not fail the load: it returns an empty workspace and renames the bad file, so its
  // bytes are kept.
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_TRUE(w->empty());
  EXPECT_FALSE(fs::exists(local / "workspace.json"));
  int aside = 0;
  for (auto& n : names_in(local)) aside += n.starts_with("workspace.json.damaged-");
  EXPECT_EQ(aside, 1);
  EXPECT_TRUE(storage::workspace_store::load(*s, local)->empty());  // missing: no windows
}

TEST_F(LocalFiles, ClosedOrOutdated) {
  // An outdated writer may still read but not write or remove; a closed vault may not even read.
  // The successful read finds no file, which counts as success.
  test_access::inside(*s).vdoc.writer_outdated = true;
  EXPECT_EQ(storage::local_files::write(*s, local, "mux.json", b("x")).error().kind, K::newer_writer_required);
  EXPECT_EQ(storage::local_files::remove(*s, local, "mux.json").error().kind, K::newer_writer_required);
  EXPECT_TRUE(storage::local_files::read(*s, local, "mux.json"));
  s->set_closed(true);
  EXPECT_EQ(storage::local_files::read(*s, local, "mux.json").error().kind, K::storage_failed);
}

}  // namespace
}  // namespace korvane::vault
