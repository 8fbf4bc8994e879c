// A host row's export through the host book: the host's own block, the
// refusals a window words for the user, and nothing read beyond the host.
#include "core/hostbook/tests/book_fixture.h"
#include "vault/doc/records_access.h"
#include "vault/records/host_rules.h"

namespace korvane::core::hostbook {
namespace {

using namespace testing;

struct RowExport : BookFixture {
  // The id is handed back so that a save can sit inside the call or table that needs it. A refused
  // save is reported without stopping the test, which then goes on with the id of a host that was
  // not stored.
  RecordId save(vault::records::Host h) {
    EXPECT_TRUE(run(book->save_host(h, std::nullopt, {}, 1)));
    return h.id;
  }
};

TEST_F(RowExport, AnUngroupedHostGivesItsOwnBlock) {
  auto h = vault::records::hosts::new_host("db.example", 1);
  h.name = "db";
  h.params.user = "pg";
  h.params.port = 2222;
  auto block = run(book->row_export(save(h)));
  ASSERT_TRUE(block) << block.error().key;
  // The name becomes the alias on the Host line and the address goes to HostName; the user is the
  // one value expected in quotes.
  EXPECT_EQ(*block, "Host db\n    HostName db.example\n    User \"pg\"\n    Port 2222\n");
}

TEST_F(RowExport, RefusalsNameTheirReason) {
  // A group whose port a grouped host would inherit: the block would lie without it.
  vault::records::Group g;
  g.id = RecordId::make();
  g.created_at = g.updated_at = 1;
  g.name = "Lab";
  g.params.port = 2200;
  // The group is committed straight to the vault document, and a vault error is turned into a
  // CodedError because the callback returns Result<void>.
  ASSERT_TRUE(on_vault([&](vault::storage::Storage& s) -> Result<void> {
    auto r = vault::storage::journal::commit(s, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, g.id, g); });
    if (!r) return fail(CodedError::from_vault(r.error()));
    return {};
  }));
  auto grouped = vault::records::hosts::new_host("lab.example", 1);
  grouped.group_id = g.id;
  auto proxied = vault::records::hosts::new_host("p.example", 1);
  proxied.params.jump = vault::records::ProxyCommand{"nc %h %p"};
  auto jumped = vault::records::hosts::new_host("j.example", 1);
  // The chain refers to its gateway by id, so the gateway is saved while the chain is built.
  jumped.params.jump = vault::records::JumpChain{{save(vault::records::hosts::new_host("gw.example", 1))}};
  struct Case {
    const char* what;
    RecordId id;
    ErrorCode code;
    const char* field;
  } cases[] = {
      {"in a group", save(grouped), ErrorCode::invalid_input, "group"},
      {"through a proxy command", save(proxied), ErrorCode::invalid_input, "proxy_command"},
      {"through a jump host", save(jumped), ErrorCode::invalid_input, "jump"},
      {"not in the book", RecordId::make(), ErrorCode::not_found, ""},
  };
  for (const auto& c : cases) {
    auto r = run(book->row_export(c.id));
    ASSERT_FALSE(r) << c.what << ": " << *r;
    EXPECT_EQ(r.error().code, c.code) << c.what;
    // A refusal without a field detail counts as an empty field, which is what the case for an
    // unknown id expects.
    const auto f = r.error().details.find("field");
    EXPECT_EQ(f == r.error().details.end() ? "" : f->second, c.field) << c.what;
  }
}

}  // namespace
}  // namespace korvane::core::hostbook
