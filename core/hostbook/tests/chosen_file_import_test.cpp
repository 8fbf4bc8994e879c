// A chosen file through the import's own entries: a "*.json" name (in any
// case) is an export up to 64 MiB, whatever its text; any other file is read
// up to 1 MiB, an export only when it starts with "{". The settings an export
// sets otherwise than this vault are named as kept here.
#include <gtest/gtest.h>

#include "core/hostbook/chosen_file.h"
#include "core/hostbook/json_import.h"
#include "core/hostbook/tests/book_fixture.h"
#include "vault/doc/records_access.h"
#include "vault/exchange/portable_export.h"
#include "vault/ops/settings_ops.h"
#include "vault/records/host_rules.h"

namespace korvane::core::hostbook::json_import {
namespace {

using hostbook::testing::run;
const RecordId kSourceId = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a98");

struct ChosenFileLimits : hostbook::testing::BookFixture {};

TEST_F(ChosenFileLimits, AJsonNameMakesAnExportAndOtherFilesStopAtOneMebibyte) {
  testsupport::TempDir files;
  auto made = vault::storage::create(files.path() / "src", kSourceId, vault::test_access::platform_cred(2), 1, {"", "linux"});
  ASSERT_TRUE(made);
  auto h = vault::records::hosts::new_host("big.example", 1);
  ASSERT_TRUE(vault::storage::journal::commit(**made, [&](vault::doc::VaultDoc& vd) { return vault::doc::put(vd, h.id, h); }));
  auto bytes = vault::exchange::write(**made, 1700000000500, vault::exchange::Secrets::omitted);
  ASSERT_TRUE(bytes);
  // Past 1 MiB with its trailing blanks, under capital letters.
  const std::string padded = std::string(bytes->view()) + std::string(1536u << 10, ' ');
  vault::test_access::write_bytes(files.path() / "EXPORT.Json", padded);
  auto a = run(analyse_file(*book, files.path() / "EXPORT.Json"));
  ASSERT_TRUE(a) << a.error().key;
  ASSERT_TRUE(*a);
  EXPECT_EQ((*a)->hosts.size(), 1u);

  // The same export under another name is over the limit of other files.
  vault::test_access::write_bytes(files.path() / "export.txt", padded);
  auto other = run(analyse_file(*book, files.path() / "export.txt"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, ErrorCode::invalid_input);

  // A "*.json" that is no JSON is an export all the same: refused, never an ssh_config.
  vault::test_access::write_bytes(files.path() / "hosts.json", "Host a\n  HostName 10.0.0.1\n");
  auto named = run(analyse_file(*book, files.path() / "hosts.json"));
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().code, ErrorCode::invalid_input);

  // An ssh_config of exactly 1 MiB is read; one byte more is refused, for its kind too.
  std::string config = "Host a\n  HostName 10.0.0.1\n";
  config += std::string((1u << 20) - config.size(), '#');
  vault::test_access::write_bytes(files.path() / "config", config);
  auto fits = run(analyse_file(*book, files.path() / "config"));
  ASSERT_TRUE(fits) << fits.error().key;
  EXPECT_FALSE(*fits);
  EXPECT_EQ(run(chosen_file::classify_file(files.path() / "config")), chosen_file::Kind::ssh_config);
  vault::test_access::write_bytes(files.path() / "config", config + "#");
  auto over = run(analyse_file(*book, files.path() / "config"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, ErrorCode::invalid_input);
  auto kind = run(chosen_file::classify_file(files.path() / "config"));
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().code, ErrorCode::invalid_input);
}

TEST_F(ChosenFileLimits, TheSettingsTheFileSetsOtherwiseAreKeptHere) {
  testsupport::TempDir files;
  auto made = vault::storage::create(files.path() / "src", kSourceId, vault::test_access::platform_cred(2), 1, {"", "linux"});
  ASSERT_TRUE(made);
  auto theirs = vault::ops::settings::read_settings(**made);
  ASSERT_TRUE(theirs);
  theirs->terminal_scrollback_lines = 5000;
  theirs->keys_default_confirm_policy = vault::records::ConfirmPolicy::timed(300);
  ASSERT_TRUE(vault::ops::settings::update_portable(**made, *theirs));
  auto bytes = vault::exchange::write(**made, 1700000000500, vault::exchange::Secrets::omitted);
  ASSERT_TRUE(bytes);
  vault::test_access::write_bytes(files.path() / "export.json", std::string(bytes->view()));
  auto a = run(analyse_file(*book, files.path() / "export.json"));
  ASSERT_TRUE(a) << a.error().key;
  ASSERT_TRUE(*a);
  EXPECT_EQ((*a)->kept_settings, (std::set<std::string>{"keys.default_confirm_policy", "terminal.scrollback_lines"}));
}

// A field the export left out of a group touches the group's hosts: the
// analysis names them, and the review tells each.
TEST_F(ChosenFileLimits, AFieldLeftOutOfAGroupIsToldOnItsHosts) {
  testsupport::TempDir files;
  auto made = vault::storage::create(files.path() / "src", kSourceId, vault::test_access::platform_cred(2), 1, {"", "linux"});
  ASSERT_TRUE(made);
  vault::records::Group g;
  g.id = RecordId::make();
  g.name = "lab";
  auto in = vault::records::hosts::new_host("in.example", 1);
  in.group_id = g.id;
  auto out = vault::records::hosts::new_host("out.example", 1);
  ASSERT_TRUE(vault::storage::journal::commit(**made, [&](vault::doc::VaultDoc& vd) -> vault::VaultResult<void> {
    TRY(vault::doc::put(vd, g.id, g));
    TRY(vault::doc::put(vd, in.id, in));
    return vault::doc::put(vd, out.id, out);
  }));
  auto bytes = vault::exchange::write(**made, 1700000000500, vault::exchange::Secrets::omitted);
  ASSERT_TRUE(bytes);
  auto j = vault::doc::Json::parse(bytes->view());
  j["export_omissions"] = {{"fields", {{"groups", g.id.to_string(), "params.user"}}},
                           {"commented_hosts", vault::doc::Json::array()}};
  vault::test_access::write_bytes(files.path() / "export.json", j.dump(2));
  auto a = run(analyse_file(*book, files.path() / "export.json"));
  ASSERT_TRUE(a) << a.error().key;
  ASSERT_TRUE(*a);
  EXPECT_EQ((*a)->omitted_affects.hosts, std::set<RecordId>{in.id});
  EXPECT_EQ((*a)->omitted_affects.groups, std::set<RecordId>{g.id});
}

TEST(ChosenFileNames, TheExportNameIsTheLastExtension) {
  for (auto [name, json] : {std::pair{"a.json", true}, {"a.JSON", true}, {"b.tar.Json", true}, {"a.json.bak", false},
                            {"json", false}, {"a.jsonl", false}, {"..", false}, {".json", true}}) {
    EXPECT_EQ(export_file_name(name), json) << name;
    EXPECT_EQ(chosen_file_limit(name), json ? kMaxFileBytes : kMaxOtherFileBytes) << name;
  }
}

}  // namespace
}  // namespace korvane::core::hostbook::json_import
