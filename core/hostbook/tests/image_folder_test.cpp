/*
 * Checks which image folder a host ends up with: its own setting first, then its group's, then a
 * built-in default. A group with a folder is stored first, then a host for each case is saved
 * through the book. The answer is read twice, by image_folder_of on the storage and by
 * image_folder through the book, and both must agree.
 */
#include "core/hostbook/image_folder.h"

#include "core/hostbook/tests/book_fixture.h"
#include "vault/doc/records_access.h"
#include "vault/records/host_rules.h"

namespace korvane::core::hostbook {
namespace {

using namespace testing;

struct ImageFolder : BookFixture {};

TEST_F(ImageFolder, TheHostsOwnThenItsGroupsThenTheBuiltIn) {
  vault::records::Group g;
  g.id = RecordId::make();
  g.name = "drops";
  g.params.image_upload_dir = "/srv/drop";
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) {
    return vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, g.id, g); });
  }));
  struct Case {
    const char* name;
    std::optional<RecordId> group;
    std::optional<std::string> own;
    std::string want;
  } cases[] = {
      {"inherits the group's", g.id, std::nullopt, "/srv/drop"},
      {"its own wins", g.id, "~/pics", "~/pics"},
      {"nothing set anywhere", std::nullopt, std::nullopt, "~/.cache/korvane/images"},
  };
  for (const auto& c : cases) {
    auto h = vault::records::hosts::new_host("10.0.0.2", 1);
    h.name = c.name;
    h.group_id = c.group;
    h.params.image_upload_dir = c.own;
    ASSERT_TRUE(run(book->save_host(h, std::nullopt, {}, 1))) << c.name;
    auto got = on_vault([id = h.id](vault::storage::Storage& s) { return image_folder_of(s, id); });
    ASSERT_TRUE(got) << c.name << ": " << got.error().key;
    EXPECT_EQ(*got, c.want) << c.name;
    // A failed lookup becomes "(failed)", which matches none of the wanted folders, so it shows as
    // a mismatch with the case's name.
    EXPECT_EQ(run(image_folder(*book, h.id)).value_or("(failed)"), c.want) << c.name;
  }
  auto none = on_vault([](vault::storage::Storage& s) { return image_folder_of(s, RecordId::make()); });
  EXPECT_FALSE(none);
  EXPECT_FALSE(run(image_folder(*book, RecordId::make())));
  // The id asked for next is unknown as well, yet the answer must be the locked vault and not a
  // missing host.
  run(book->close_vault());
  EXPECT_EQ(run(image_folder(*book, RecordId::make())).error().code, ErrorCode::vault_locked);
}

}  // namespace
}  // namespace korvane::core::hostbook
