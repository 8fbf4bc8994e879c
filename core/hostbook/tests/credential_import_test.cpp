// The import page's one apply call over a real vault: each kind of request
// is written by its own task, hosts and exports come back with the host
// listing, and the refusals write nothing. Keys come from ssh-keygen, export
// files from the vault's own writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/hostbook/credential_import.h"
#include "core/hostbook/tests/book_fixture.h"
#include "core/hostbook/tests/config_text.h"
#include "core/hostbook/tests/json_import_steps.h"
#include "vault/exchange/portable_export.h"
#include "vault/inventory/tests/key_helpers.h"
#include "vault/ops/tunnel_rules.h"
#include "vault/records/host_rules.h"
#include "vault/security_keys/security_keys.h"
#include "vault/doc/records_access.h"
#include "testsupport/testsupport.h"

namespace korvane::core::hostbook {
namespace {

namespace storage = vault::storage;
namespace vt = vault::test_access;
namespace req = import_request;
using testing::run;

const RecordId kSourceId = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a55");

// Works with two vaults. src is the one exports are written from, and the tests change it
// directly; the fixture's book is the one imported into, reached through on_vault and
// apply_import. The helpers read the book's vault back, so a test judges what was stored and not
// just what the call reported.
struct CredentialImport : testing::BookFixture {
  testsupport::TempDir src_dir, keydir;
  // Declared after the directories, so it is destroyed before them.
  std::unique_ptr<storage::Storage> src;
  vt::KeyFiles alice, ca;
  RecordId security_key, web;

  void SetUp() override {
    BookFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be looked
    // for here before the book is used.
    if (HasFatalFailure()) return;
    KORVANE_REQUIRE_PEER(vt::keygen().has_value(), "ssh-keygen");
    src = json_import::testing::source_vault(src_dir, kSourceId);
    ASSERT_TRUE(src);
    // A key handle is a secret: it is stored only once the recovery words are confirmed.
    ASSERT_TRUE(vt::confirm_recovery(*src));
    alice = vt::make_key(keydir, "alice");
    ca = vt::make_key(keydir, "ca");
    vault::security_keys::SecurityKeyInput in;
    in.name = "yubikey";
    in.public_key = json_import::testing::security_key_blob(keydir);
    ASSERT_FALSE(in.public_key.empty());
    in.key_handle = SecretBytes(std::vector<std::uint8_t>(48, 0x5a));
    in.authenticator_label = "YubiKey 5";
    in.flags = 0x01;
    auto added = vault::security_keys::add_security_key(*src, in, 1700000000100);
    ASSERT_TRUE(added) << added.error().display();
    // Exports carry the record's id, so the tests later look for the key in the book under this
    // same id.
    security_key = added->id;
    auto host = vault::records::hosts::new_host("web.example", 1);
    host.name = "web";
    web = host.id;
    ASSERT_TRUE(vault::ops::hosts::save_with_tags(*src, host, {}, 1700000000200));
  }

  // Exports src as it is now and analyses the text against the book as it is now. A later write to
  // either makes the result stale, which some rows rely on. By default secrets are left out, so a
  // security key arrives without its handle. On failure the test is marked failed and an empty
  // analysis comes back.
  json_import::Analysis analysed_export(vault::exchange::Secrets secrets = vault::exchange::Secrets::omitted) {
    auto bytes = vault::exchange::write(*src, 1700000000500, secrets);
    EXPECT_TRUE(bytes) << bytes.error().display();
    const std::string text = bytes ? std::string(bytes->view()) : std::string();
    auto a = on_vault([text](storage::Storage& s) { return json_import::analyse(s, text); });
    EXPECT_TRUE(a) << a.error().key;
    return a ? std::move(*a) : json_import::Analysis{};
  }
  key_source::KeySource key_line(const std::string& name, const std::string& text) {
    // The result has two layers: the call may fail, or succeed and find no key in the text. Both
    // count as failure here. The message is cut to 80 characters because some lines are 64 KiB
    // long.
    auto k = on_vault([name, text](storage::Storage& s) { return key_source::analyse_text(s, name, text); });
    EXPECT_TRUE(k && *k) << text.substr(0, 80);
    return k && *k ? std::move(**k) : key_source::KeySource{};
  }
  // Drops the newline that ends the key file, and trailing spaces. Otherwise padding added later
  // would start a second line instead of lengthening the first.
  std::string line_of(const vt::KeyFiles& k) {
    auto text = testsupport::read_file(k.pub.string());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  // Read before and after a request; an equal number is how the tests show that a refusal wrote
  // nothing.
  std::uint64_t seq() {
    return *on_vault([](storage::Storage& s) -> vault::VaultResult<std::uint64_t> { return s.current_seq(); });
  }
  // The vault keys with the key line's public key.
  std::size_t keys_like(const std::string& line) {
    // Analyses the line afresh, so the matches reflect the vault at this moment. Text that is not
    // a plain key file gives 0.
    const auto k = key_line("probe", line);
    const auto* info = std::get_if<key_source::KeyFileInfo>(&k.info);
    return info ? info->matching_keys.size() : 0;
  }
  bool holds_security_key(const RecordId& id) {
    auto r = on_vault([id](storage::Storage& s) { return vault::doc::get<vault::records::FidoRecord>(s.vdoc(), id); });
    return r && r->has_value();
  }
  // A row need not hold a Host; one that does not is passed over and never matches. An outcome
  // without a listing gives false.
  bool lists(const ImportOutcome& o, const RecordId& id) {
    return o.hosts && std::ranges::any_of(*o.hosts, [&](const auto& row) {
             const auto* h = std::get_if<vault::records::Host>(&row);
             return h && h->id == id;
           });
  }
};

// Keeps the order of the rows, so comparing two results checks the sorting as well as the
// membership.
std::vector<RecordId> ids(const std::vector<vault::ops::Row<vault::records::Host>>& rows) {
  std::vector<RecordId> out;
  for (const auto& row : rows)
    if (const auto* h = std::get_if<vault::records::Host>(&row)) out.push_back(h->id);
  return out;
}

const char* kConfig =
    "Host alpha\n"
    "  HostName alpha.example\n"
    "Host beta\n"
    "  HostName beta.example\n"
    "  Port 2222\n";

// The rows share one vault and run in order, so they can't be shuffled: the certificate row needs
// the key stored two successes earlier in the table's key rows, and the host counts build up from
// row to row.
TEST_F(CredentialImport, EachKindIsWrittenByItsTaskAndRefusalsWriteNothing) {
  // Requests built when their row runs: a later row may name what an earlier one wrote.
  struct Case {
    std::string what;
    std::function<ImportRequest()> request;
    // Empty means the request must succeed; the two fields below then apply.
    std::optional<ErrorCode> refused;
    std::uint64_t written = 0;
    // Whether the outcome must carry the host listing. Key and certificate requests must come back
    // without one.
    bool listing = false;
    std::function<void(const ImportOutcome&)> check;
  };
  json_import::Analysis first;  // the export as the first analysis saw it, replayed later
  // Kept from the first row so the second can send the identical request. A fresh analysis would
  // already see the stored key and would not test the stale case.
  std::optional<req::SecurityKeyRecord> sk_record;
  // Trailing spaces bring the line to an exact byte count without changing the key in it.
  auto padded = [&](std::size_t size) {
    auto line = line_of(alice);
    line.resize(size, ' ');
    return line;
  };
  const std::vector<Case> cases = {
      {"a security key of an export",
       [&]() -> ImportRequest {
         auto a = analysed_export();
         EXPECT_EQ(a.security_keys.size(), 1u);
         sk_record = req::SecurityKeyRecord{a.source_vault_id, a.vault_id, a.security_keys.at(0), a.security_changes};
         return *sk_record;
       },
       std::nullopt, 1, false, [&](const ImportOutcome&) { EXPECT_TRUE(holds_security_key(security_key)); }},
      {"the same security key again, read before it was here",
       [&]() -> ImportRequest { return *sk_record; }, ErrorCode::already_exists},
      // The file reader stops well before: this is the call's own check.
      {"a key line of 65537 bytes",
       [&]() -> ImportRequest {
         // The line is analysed at its normal length and swapped afterwards, so the oversized text
         // reaches apply_import without passing through the analysis.
         auto source = key_line("alice", line_of(alice));
         std::get<key_source::KeyFileInfo>(source.info).line = padded(65537);
         return req::TrustedKeys{std::move(source)};
       },
       ErrorCode::invalid_input},
      {"a new key line of exactly 65536 bytes",
       [&]() -> ImportRequest { return req::TrustedKeys{key_line("alice", padded(65536))}; }, std::nullopt, 1, false,
       [&](const ImportOutcome&) { EXPECT_EQ(keys_like(line_of(alice)), 1u); }},
      {"a certificate without the key it goes with",
       [&]() -> ImportRequest {
         // alice's key was stored by the row above, so the analysis finds it and sets chosen_key.
         // Clearing it leaves a certificate tied to no key.
         auto source = key_line("alice-cert", vt::sign_cert(ca, alice, "+52w"));
         EXPECT_TRUE(source.chosen_key);
         source.chosen_key.reset();
         return req::TrustedKeys{std::move(source)};
       },
       ErrorCode::invalid_input},
      {"a key here already, without naming it",
       [&]() -> ImportRequest {
         auto source = key_line("alice", line_of(alice));
         source.chosen_key.reset();
         return req::TrustedKeys{std::move(source)};
       },
       ErrorCode::invalid_input},
      {"a certificate for the key stored above",
       [&]() -> ImportRequest { return req::TrustedKeys{key_line("alice-cert", vt::sign_cert(ca, alice, "+52w"))}; },
       std::nullopt, 1, false,
       [&](const ImportOutcome&) {
         // A count of one also shows that the refused certificate request earlier left nothing
         // behind.
         auto rows = on_vault([](storage::Storage& s) { return vault::certificates::certificate_rows(s); });
         ASSERT_TRUE(rows);
         EXPECT_EQ(rows->size(), 1u);
       }},
      {"ssh_config hosts with every alias left out",
       [&]() -> ImportRequest {
         auto p = run(preview_ssh_config(*book, testing::config_text(kConfig), 1000));
         EXPECT_TRUE(p);
         // The second member lists the aliases to leave out, not those to take; naming both leaves
         // nothing to import.
         return req::ConfigHosts{std::move(*p), {"alpha", "beta"}};
       },
       ErrorCode::invalid_input},
      {"ssh_config hosts, one left out",
       [&]() -> ImportRequest {
         auto p = run(preview_ssh_config(*book, testing::config_text(kConfig), 1000));
         EXPECT_TRUE(p);
         return req::ConfigHosts{std::move(*p), {"alpha"}};
       },
       std::nullopt, 1, true,
       [&](const ImportOutcome& o) {
         ASSERT_TRUE(o.config);
         ASSERT_EQ(o.config->stored.size(), 1u);
         EXPECT_EQ(o.config->stored[0].name, "beta");
         EXPECT_TRUE(lists(o, o.config->stored[0].id));
         // Just beta: the earlier rows stored keys and a certificate, and web is not imported
         // until the next row.
         EXPECT_EQ(o.hosts->size(), 1u);
       }},
      {"an export's chosen rows",
       [&]() -> ImportRequest {
         // This export holds the security key too, but that is here since the first row, so web is
         // the one record written.
         first = analysed_export();
         return req::ExportPlan{first};
       },
       std::nullopt, 1, true,
       [&](const ImportOutcome& o) {
         EXPECT_TRUE(lists(o, web));
         // beta from the ssh_config row and web from this one.
         EXPECT_EQ(o.hosts->size(), 2u);
       }},
      {"the same file again: nothing new, and the listing all the same",
       [&]() -> ImportRequest { return req::ExportPlan{analysed_export()}; }, std::nullopt, 0, true,
       [&](const ImportOutcome& o) { EXPECT_EQ(o.hosts->size(), 2u); }},
      {"the first analysis replayed once its host is here",
       [&]() -> ImportRequest { return req::ExportPlan{first}; }, ErrorCode::already_exists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built before the sequence number is read, so nothing the builder does can count as a write
    // by the request.
    auto request = c.request();
    const auto before = seq();
    auto out = run(apply_import(*book, std::move(request), 1700000009000));
    if (c.refused) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().code, *c.refused) << out.error().key;
      EXPECT_EQ(seq(), before);
      continue;
    }
    ASSERT_TRUE(out) << out.error().key;
    EXPECT_EQ(out->written, c.written);
    EXPECT_EQ(out->hosts.has_value(), c.listing);
    // The listing returned with the import must match one asked for separately, in the same order.
    if (c.listing) EXPECT_EQ(ids(*out->hosts), ids(*run(book->list_hosts())));
    if (c.check) c.check(*out);
  }
}

// The checks come before any vault work: with the vault locked they still
// answer as themselves, where a request that passes them meets the lock.
TEST_F(CredentialImport, TheChecksAnswerBeforeTheVaultIsReached) {
  // Everything that needs an open vault, the analyses and the preview, is prepared before
  // close_vault below.
  auto too_long = key_line("alice", line_of(alice));
  std::get<key_source::KeyFileInfo>(too_long.info).line = line_of(alice) + std::string(65536, ' ');
  auto cert = key_line("alice-cert", vt::sign_cert(ca, alice, "+52w"));
  // In the previous test the key was stored first; here it was not, so the analysis itself leaves
  // chosen_key empty.
  ASSERT_FALSE(cert.chosen_key);  // no key of it here
  // The counterpart to the refused lines: it passes the checks, so its vault_locked answer shows
  // that the others were stopped earlier.
  auto fits = key_line("alice", line_of(alice));
  auto preview = run(preview_ssh_config(*book, testing::config_text(kConfig), 1000));
  ASSERT_TRUE(preview);
  auto all_skipped = req::ConfigHosts{*preview, {"alpha", "beta"}};
  auto one = req::ConfigHosts{*preview, {"beta"}};
  run(book->close_vault());

  const std::vector<std::pair<ImportRequest, ErrorCode>> cases = {
      {req::TrustedKeys{too_long}, ErrorCode::invalid_input},
      {req::TrustedKeys{cert}, ErrorCode::invalid_input},
      {all_skipped, ErrorCode::invalid_input},
      {req::TrustedKeys{fits}, ErrorCode::vault_locked},
      {one, ErrorCode::vault_locked},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto out = run(apply_import(*book, cases[i].first, 1700000009000));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, cases[i].second) << out.error().key;
  }
}

// One row on each list a selection can address, with a second id that no
// row carries.
const RecordId kRow = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a60");
// Plays two parts: the host in the planned key check, and the id a security key has in the file as
// opposed to the one it has here.
const RecordId kHost = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a61");
const RecordId kNone = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a62");

// Built by hand, with no vault involved. The rows nearly all carry kRow, so an id alone cannot
// tell the lists apart: a selection that looked in the wrong list would mark the wrong row or
// none.
json_import::Analysis one_row_each() {
  json_import::Analysis a;
  auto change = [](const char* path) {
    vault::doc::FieldChange c;
    c.path = path;
    c.record_id = kRow;
    return c;
  };
  a.host_changes = {change("name")};
  a.group_changes = {change("color")};
  a.tag_changes = {change("label")};
  a.key_changes = {change("comment")};
  a.known_hosts.changes = {change("revoked")};
  a.hardware_changes = {change("name")};
  a.security_changes = {change("label")};
  // Passwords are selected by position, so two are needed to tell position 1 from the default 0.
  a.passwords.resize(2);
  a.keys.resize(1);
  a.keys[0].record.id = kRow;
  a.keys[0].private_key = std::make_shared<const SecretBytes>(std::vector<std::uint8_t>(8, 1));
  a.snippets.resize(1);
  a.snippets[0].snippet.id = kRow;
  a.snippets[0].snippet.name = "deploy";
  // This state offers a copy to take; the end of the selection test switches it to added, where
  // there is none.
  a.snippets[0].state = vault::import::SnippetImportState::changed;
  a.certificates.resize(1);
  a.certificates[0].record.id = kRow;
  // Keyed by key id, then host id. The order matters: a selection with the two swapped must be
  // refused.
  a.key_checks.planned[{kRow, kHost}] = {};
  a.tunnels.changes = {change("listen")};
  // Merged into the key here: stored under kRow, the file's id another.
  a.security_keys.resize(1);
  a.security_keys[0].record.id = kHost;
  a.security_keys[0].target = kRow;
  a.security_keys[0].merge = true;
  // Its presence is what makes the handle something to take; the bytes themselves are not examined
  // here.
  a.security_keys[0].sealed_handle = vault::Bytes{1, 2, 3};
  return a;
}

// Every choice marked on the analysis, as "list[index]".
std::vector<std::string> marked(const json_import::Analysis& a) {
  // Gathers the marks from every list at once, so a test can require that exactly one was set and
  // not merely that the expected one was.
  std::vector<std::string> out;
  auto changes = [&](const char* list, const std::vector<vault::doc::FieldChange>& cs) {
    for (std::size_t i = 0; i < cs.size(); ++i)
      if (cs[i].accepted) out.push_back(std::string(list) + "[" + std::to_string(i) + "]");
  };
  changes("host", a.host_changes);
  changes("group", a.group_changes);
  changes("tag", a.tag_changes);
  changes("key", a.key_changes);
  changes("known_host", a.known_hosts.changes);
  changes("hardware", a.hardware_changes);
  changes("security", a.security_changes);
  changes("tunnel", a.tunnels.changes);
  // The lists with a single row use a fixed index 0.
  for (const auto& k : a.security_keys)
    if (k.take_handle) out.push_back("security_handle[0]");
  for (std::size_t i = 0; i < a.passwords.size(); ++i)
    if (a.passwords[i].take) out.push_back("password[" + std::to_string(i) + "]");
  for (const auto& k : a.keys)
    if (k.take_private) out.push_back("private_key[0]");
  for (const auto& n : a.snippets)
    if (n.copy) out.push_back("snippet[0]");
  for (const auto& c : a.certificates)
    if (c.take) out.push_back("certificate[0]");
  for (const auto& [pair, d] : a.key_checks.planned)
    if (d.accepted) out.push_back("key_check[0]");
  return out;
}

TEST_F(CredentialImport, EachSelectionKindMarksTheRowItNamesOrIsRefused) {
  struct Case {
    req::ImportSelection selection;
    std::string row;    // the row marked, or empty for a refusal
    std::string field;  // the refusal's field
  };
  // A key check needs two ids: the key goes in the selection's id and the host travels as text in
  // its name.
  const std::string host = kHost.to_string();
  // A selection is a kind, a record id, a name or path, and a position. Most refusals differ from
  // a valid row in one respect, such as a missing letter or an id from elsewhere, so a prefix or
  // case-insensitive match would show up. Kinds run from 0 to 13, which makes 14 the first one
  // refused.
  const std::vector<Case> cases = {
      {{0, kRow, "name"}, "host[0]", ""},
      {{0, kRow, "nam"}, "", "import_selection"},  // one character short
      {{0, kNone, "name"}, "", "import_selection"},
      {{1, kRow, "color"}, "group[0]", ""},
      {{1, kRow, "colour"}, "", "json_import"},
      {{2, kRow, "label"}, "tag[0]", ""},
      {{2, kNone, "label"}, "", "json_import"},
      {{3, kRow, "comment"}, "key[0]", ""},
      {{3, kRow, "name"}, "", "json_import"},  // a change of another list
      {{4, kRow, "revoked"}, "known_host[0]", ""},
      {{4, kNone, "revoked"}, "", "known_hosts"},
      {{5, kRow, "name"}, "hardware[0]", ""},
      {{5, kRow, "Name"}, "", "json_import"},
      {{6, kNone, "", 1}, "password[1]", ""},  // by position alone
      {{6, kRow, "", 2}, "", "json_import"},   // one past the end
      {{7, kRow, "label"}, "security[0]", ""},
      {{7, kNone, "label"}, "", "json_import"},
      {{8, kRow, "any name"}, "private_key[0]", ""},  // the id alone
      {{8, kNone, ""}, "", "json_import"},
      {{9, kRow, "deploy"}, "snippet[0]", ""},
      {{9, kRow, "deplo"}, "", "snippet_copy"},
      {{10, kRow, ""}, "certificate[0]", ""},
      {{10, kNone, ""}, "", "certificate_id"},
      {{11, kRow, host}, "key_check[0]", ""},
      {{11, kHost, kRow.to_string()}, "", "deployment_id"},  // key and host swapped
      {{12, kRow, "listen"}, "tunnel[0]", ""},
      {{12, kRow, "liste"}, "", "json_import"},
      {{12, kRow, "label"}, "", "json_import"},  // a security key's change
      {{13, kRow, ""}, "security_handle[0]", ""},  // by the id it goes under here
      {{13, kHost, ""}, "", "json_import"},        // the file's own id
      {{14, kRow, "name"}, "", "import_selection"},  // no such kind
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.selection.kind) + " " + c.selection.name + " @" + std::to_string(c.selection.position));
    // Fresh for each row, because marks stay on the analysis and would otherwise add up.
    auto a = one_row_each();
    auto r = select_row(a, c.selection);
    if (c.row.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().key, "core.invalid_input");
      // The error key is the same for all refusals; the field tells which list turned the
      // selection down.
      EXPECT_EQ(r.error().details.at("field"), c.field);
      EXPECT_TRUE(marked(a).empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().key;
    EXPECT_EQ(marked(a), std::vector<std::string>{c.row});
  }
  // A private part that is still locked, or absent, is nothing to take.
  auto a = one_row_each();
  a.keys[0].locked = true;
  EXPECT_FALSE(select_row(a, {8, kRow, ""}));
  // Unlocked again before the private part is removed, so that its absence alone has to cause the
  // next refusal.
  a.keys[0].locked = false;
  a.keys[0].private_key.reset();
  EXPECT_FALSE(select_row(a, {8, kRow, ""}));
  // A snippet new to the vault is stored whole, never as a copy.
  a.snippets[0].state = vault::import::SnippetImportState::added;
  EXPECT_FALSE(select_row(a, {9, kRow, "deploy"}));
  // A handle that differs from the one here is left out: there is none to take.
  a.security_keys[0].sealed_handle.reset();
  a.security_keys[0].handle_differs = true;
  EXPECT_FALSE(select_row(a, {13, kRow, ""}));
  // The same analysis went through all four refusals above and still carries no mark.
  EXPECT_TRUE(marked(a).empty());
}

// The export's selections over a real vault: a host renamed and a tunnel
// moved in the source after they were imported here differ by a field, and a
// security key imported as its public part meets its handle in an export
// with the secrets; each is taken only when selected, and a selection naming
// no row refuses the whole request with nothing written.
TEST_F(CredentialImport, ExportSelectionsWriteOnlyTheRowsTheyName) {
  auto tunnel = vault::ops::tunnels::new_tunnel("web port", RecordId::make(), web, vault::records::TunnelKind::local,
                                                {vault::records::TcpEndpoint{"127.0.0.1", 18080}},
                                                vault::records::Endpoint{vault::records::TcpEndpoint{"localhost", 80}},
                                                1700000000300);
  // Stored before the first export so that this import brings the tunnel in with its original
  // port.
  vt::put_record(*src, tunnel);
  // No selection list is given, and new records are imported all the same. The export omits
  // secrets, so the security key arrives as its public part alone.
  ASSERT_TRUE(run(apply_import(*book, req::ExportPlan{analysed_export()}, 1700000009000)));
  ASSERT_TRUE(holds_security_key(security_key));
  // A handle is stored here only once this vault's recovery words are confirmed.
  ASSERT_TRUE(on_vault([](storage::Storage& s) { return vt::confirm_recovery(s); }));
  auto renamed = vault::doc::get<vault::records::Host>(src->vdoc(), web);
  ASSERT_TRUE(renamed && *renamed);
  // Edits a copy of the stored record, so the id stays the same and the next export shows a
  // changed host, not a new one.
  auto host = **renamed;
  host.name = "web-renamed";
  ASSERT_TRUE(vault::ops::hosts::save_with_tags(*src, host, {}, 1700000010000));
  tunnel.listen.where = vault::records::TcpEndpoint{"127.0.0.1", 18081};
  // Same id again, now listening on 18081 where the book still has 18080.
  vt::put_record(*src, tunnel);
  // Gives a placeholder when the host is missing, so the comparison fails with a readable value
  // instead of dereferencing nothing.
  auto name_here = [&] {
    auto h = on_vault([id = web](storage::Storage& s) { return vault::doc::get<vault::records::Host>(s.vdoc(), id); });
    return h && *h ? (*h)->name : std::string("(none)");
  };
  // -1 stands for no tunnel, or one that does not listen on TCP; it equals neither port expected
  // below.
  auto port_here = [&] {
    auto t = on_vault([id = tunnel.id](storage::Storage& s) { return vault::doc::get<vault::records::Tunnel>(s.vdoc(), id); });
    const auto* tcp = t && *t ? std::get_if<vault::records::TcpEndpoint>(&(*t)->listen.where) : nullptr;
    return tcp ? int(tcp->port) : -1;
  };
  // A key held without its handle opens successfully but yields nothing. A failed call is a test
  // failure, not a "no".
  auto can_sign_here = [&] {
    auto k = on_vault([id = security_key](storage::Storage& s) { return vault::security_keys::open_security_key(s, id); });
    EXPECT_TRUE(k) << k.error().key;
    return k && k->has_value();
  };
  // With secrets included, since otherwise the file has no handle to offer for the key already
  // here.
  auto a = analysed_export(vault::exchange::Secrets::included);
  auto change = std::ranges::find_if(a.host_changes, [&](const auto& c) { return c.record_id == web; });
  ASSERT_NE(change, a.host_changes.end());
  // The path is taken from the analysis, so the selections below quote it exactly as the import
  // wrote it.
  const std::string path = change->path;
  auto moved = std::ranges::find_if(a.tunnels.changes, [&](const auto& c) { return c.record_id == tunnel.id; });
  ASSERT_NE(moved, a.tunnels.changes.end());
  const std::string listen = moved->path;
  ASSERT_EQ(a.security_keys.size(), 1u);
  ASSERT_TRUE(a.security_keys[0].sealed_handle);
  // Marked on the analysis, yet a selection list names every choice taken.
  change->accepted = moved->accepted = a.security_keys[0].take_handle = true;

  struct Case {
    // name_after, port_after and signs_after describe the whole state after the row, not just what
    // it changed. The defaults are the state before any selection is taken.
    std::string what;
    std::vector<req::ImportSelection> selections;
    bool refused;
    std::string name_after;
    int port_after = 18080;
    bool signs_after = false;
    bool analyse_again = false;  // the last write made the analysis stale
  };
  // Rows build on each other: the name changes in the fifth, the port in the sixth and the handle
  // in the seventh. The third puts a valid selection before a bad one, so marking and writing one
  // at a time would leave the rename behind.
  const std::vector<Case> cases = {
      {"no selection: nothing taken, the listing still read", {}, false, "web"},
      {"the name's path one character short", {{0, web, path.substr(0, path.size() - 1)}}, true, "web"},
      {"the right row, then one naming no row", {{0, web, path}, {10, kNone, ""}}, true, "web"},
      {"a tunnel change, then a handle of a key the file does not hold", {{12, tunnel.id, listen}, {13, web, ""}}, true, "web"},
      {"the host's name change", {{0, web, path}}, false, "web-renamed"},
      {"the tunnel's listener", {{12, tunnel.id, listen}}, false, "web-renamed", 18081, false, true},
      {"the key's handle", {{13, security_key, ""}}, false, "web-renamed", 18081, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Analysing again also drops the marks set by hand above, so from here the selection is the
    // sole source of a choice.
    if (c.analyse_again) a = analysed_export(vault::exchange::Secrets::included);
    const auto before = seq();
    // The analysis is copied into the request, so rows that don't analyse again reuse the same
    // one.
    auto out = run(apply_import(*book, req::ExportPlan{a, c.selections}, 1700000011000));
    if (c.refused) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().key, "core.invalid_input");
      // Refused requests leave the sequence number alone, so the next row can still use the same
      // analysis.
      EXPECT_EQ(seq(), before);
    } else {
      ASSERT_TRUE(out) << out.error().key;
      ASSERT_TRUE(out->hosts);
      EXPECT_TRUE(lists(*out, web));
      EXPECT_EQ(ids(*out->hosts), ids(*run(book->list_hosts())));
    }
    // All three are checked after each row, refusals included, so taking one choice can't quietly
    // bring along another.
    EXPECT_EQ(name_here(), c.name_after);
    EXPECT_EQ(port_here(), c.port_after);
    EXPECT_EQ(can_sign_here(), c.signs_after);
  }
  // The same file again: both are here as the file has them, nothing to take
  // (the write's own time on the tunnel is no choice).
  auto again = analysed_export(vault::exchange::Secrets::included);
  EXPECT_TRUE(again.tunnels.changes.empty());
  ASSERT_EQ(again.security_keys.size(), 1u);
  // The key is still listed, but its handle matches the one stored by the last row, so nothing is
  // offered.
  EXPECT_FALSE(again.security_keys[0].sealed_handle);
  EXPECT_TRUE(again.host_changes.empty());
}

}  // namespace
}  // namespace korvane::core::hostbook
