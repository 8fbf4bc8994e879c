// The host editor and groups page models: tables over their rules, the
// summary's ssh_config block read back by ssh -G, and the debounced preview.
#include <gtest/gtest.h>

#include "desktop/tests/core_application.h"

#include <QCoreApplication>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/groups/groups_page.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/host_editor/host_editor.h"
#include "core/core_texts.h"
#include "core/localized.h"
#include "testsupport/testsupport.h"
#include "vault/commits/host_commits.h"
#include "vault/records/host_rules.h"
#include "vault/storage/tests/vault_fixture.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::host_editor {
namespace {

using core::hostbook::compute_preview;
using vault::records::AuthMethod;
constexpr auto En = i18n::Language::English;
const auto PK = AuthMethod::public_key;
const auto KI = AuthMethod::keyboard_interactive;
const auto PW = AuthMethod::password;

// Puts the number into the last group as twelve hex digits, so id_n(10) ends in 00000000000a and
// two ids are equal exactly when their numbers are. The text is 36 characters plus the terminator,
// which fits buf. The parse result is dereferenced unchecked, so the fixed prefix has to stay one
// that RecordId::parse accepts.
RecordId id_n(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "01890a5d-ac96-7a3c-8b2e-%012x", n);
  return *RecordId::parse(buf);
}

// Tests that build a model call this first. The groups tests further down reach it as
// host_editor::ensure_app, which works because an unnamed namespace is visible through its
// enclosing namespace within one translation unit.
void ensure_app() {
  ::korvane::desktop::testing::ensure_core_application();
}

TEST(HostEditorRules, SignInSummaryOverSavedOrders) {
  struct Row {
    // No value means the order is inherited, while an empty vector is an explicit order without
    // methods. The two must stay apart: the first gives three options and a default AuthChoice,
    // the second a fourth option and a custom choice.
    std::optional<std::vector<AuthMethod>> saved;
    std::size_t options;
    std::string fourth_label;
    AuthChoice opens_as;
  };
  // {PK, KI} and {PW, KI} are the orders behind the built-in key and password-only choices, so
  // they need no extra option. {KI, PK} holds the same methods as the first but in another
  // sequence, which makes it custom and adds the fourth option.
  const std::vector<Row> rows = {
      {std::nullopt, 3, "", {}},
      {std::vector{PK, KI}, 3, "", {AuthChoice::key, {}}},
      {std::vector{PW, KI}, 3, "", {AuthChoice::password_only, {}}},
      {std::vector{KI, PK}, 4, "Keyboard-interactive \u2192 Public key", {AuthChoice::custom, {KI, PK}}},
      {std::vector<AuthMethod>{}, 4, "No sign-in method is enabled for this selection.", {AuthChoice::custom, {}}},
  };
  for (const auto& r : rows) {
    auto opts = auth_options(En, r.saved);
    ASSERT_EQ(opts.size(), r.options);
    EXPECT_EQ(opts[0].id, "inherit-auth");
    EXPECT_EQ(opts[2].id, "use-key");
    if (r.options == 4) {
      EXPECT_EQ(opts[3].id, "saved-auth-order");
      EXPECT_EQ(opts[3].label, r.fourth_label);
    }
    EXPECT_EQ(choice_from_order(r.saved), r.opens_as);
    // Turning an order into a choice and back must lose nothing; otherwise opening a host and
    // saving it untouched would alter its sign-in order.
    EXPECT_EQ(order_from_choice(choice_from_order(r.saved)), r.saved);
  }
  struct SumRow {
    AuthChoice c;
    std::optional<Inherited> inh;
    std::optional<vault::records::KeySelection> keys;
    std::string want;
  };
  // The suffix follows the source: an Inherited with a group name reads "(from group Prod)", one
  // without reads "(vault default)". For the key choice three states are told apart: no selection
  // inherits, NoKeys reads "No keys", and an empty id list reads "Default keys".
  const std::vector<SumRow> sums = {
      {{}, std::nullopt, std::nullopt, "Use inherited sign-in methods"},
      {{}, Inherited{{PK, PW}, "Prod"}, std::nullopt, "Public key \u2192 Password (from group Prod)"},
      {{}, Inherited{{PK}, std::nullopt}, std::nullopt, "Public key (vault default)"},
      {{AuthChoice::password_only, {}}, std::nullopt, std::nullopt, "Password only"},
      {{AuthChoice::key, {}}, std::nullopt, std::nullopt, "Inherit key selection"},
      {{AuthChoice::key, {}}, std::nullopt, vault::records::KeySelection{vault::records::NoKeys{}}, "No keys"},
      {{AuthChoice::key, {}}, std::nullopt, vault::records::KeySelection{std::vector<RecordId>{}}, "Default keys"},
      {{AuthChoice::custom, {}}, std::nullopt, std::nullopt, "No sign-in method is enabled for this selection."},
      // The password-only order names one method wherever it is worded.
      {{}, Inherited{{PW, KI}, "Prod"}, std::nullopt, "Password (from group Prod)"},
      {{AuthChoice::custom, {KI, PW}}, std::nullopt, std::nullopt, "Keyboard-interactive → Password"},
  };
  for (const auto& s : sums) EXPECT_EQ(sign_in_summary(En, s.c, s.inh, s.keys), s.want);
  // Password followed by keyboard-interactive reads the same as password by itself, whereas the
  // reversed {KI, PW} in the table above is a custom order and names both methods.
  EXPECT_EQ(method_summary(En, {PW, KI}), "Password");
  EXPECT_EQ(method_summary(En, {PW}), "Password");
}

TEST(HostEditorRules, RouteCandidates) {
  // Two of these entries are never offered as jump hosts: "no-endpoint", because its endpoint is
  // empty, and "legacy", because its flag is false. The others are labelled with name and endpoint
  // joined by a middle dot.
  const std::vector<HostListEntry> hosts = {
      {id_n(1), "bastion", "ops@bastion.example:22", true},
      {id_n(2), "no-endpoint", "", true},
      {id_n(3), "edited", "me@edited", true},
      {id_n(4), "legacy", "x@legacy", false},
      {id_n(5), "Gate", "gw.example", true},
  };
  // Takes the id of the "edited" entry, so a host being edited must be left out of its own
  // candidates. The rows for a new host do list that entry, since there is no saved host to match
  // it.
  auto saved = vault::records::hosts::new_host("edited", 1);
  saved.id = id_n(3);
  struct Row {
    const char* name;
    std::optional<vault::records::JumpSpec> jump;
    bool is_new;
    std::string query;
    std::vector<std::string> labels;  // shown, in order
    // The two flags are independent of each other: a query that matches no host sets no_matches
    // but leaves the search field shown, so the user can still correct the query.
    bool search, no_matches;
  };
  // Inherit and direct stay shown whatever the query is, and so does a saved proxy command, as the
  // "zzz" rows show. "  GW.EX " is trimmed and matched without regard to case against the endpoint
  // gw.example. Host 9 is not in the list, so its saved jump can only be labelled with its raw id.
  const std::vector<Row> rows = {
      {"new host", std::nullopt, true, "",
       {"Use inherited route", "Connect directly", "bastion \u00b7 ops@bastion.example:22", "edited \u00b7 me@edited",
        "Gate \u00b7 gw.example"},
       true, false},
      {"query case and spaces, endpoint part", std::nullopt, true, "  GW.EX ",
       {"Use inherited route", "Connect directly", "Gate \u00b7 gw.example"}, true, false},
      {"no match", std::nullopt, true, "zzz", {"Use inherited route", "Connect directly"}, true, true},
      {"saved jump host missing from the list", vault::records::JumpSpec{vault::records::JumpChain{{id_n(9)}}}, false, "",
       {"Use inherited route", "Connect directly", "bastion \u00b7 ops@bastion.example:22", "Gate \u00b7 gw.example",
        id_n(9).to_string()},
       true, false},
      {"saved jump host in the list is not repeated", vault::records::JumpSpec{vault::records::JumpChain{{id_n(1)}}}, false, "",
       {"Use inherited route", "Connect directly", "bastion \u00b7 ops@bastion.example:22", "Gate \u00b7 gw.example"},
       true, false},
      {"saved proxy command", vault::records::JumpSpec{vault::records::ProxyCommand{"nc %h %p"}}, false, "zzz",
       {"Use inherited route", "Connect directly", "Configured proxy command"}, true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<vault::records::Host> s;
    if (!r.is_new) {
      s = saved;
      // Set on a copy of the saved host, so one row's jump does not carry over into the next.
      s->params.jump = r.jump;
    }
    auto list = route_candidates(En, hosts, s, std::nullopt, r.query);
    std::vector<std::string> shown;
    // Filtering only clears the shown flag; the options themselves remain in the list. The labels
    // therefore have to be collected from the shown ones.
    for (const auto& o : list.options)
      if (o.shown) shown.push_back(o.label);
    EXPECT_EQ(shown, r.labels);
    EXPECT_EQ(list.search_shown, r.search);
    EXPECT_EQ(list.no_matches, r.no_matches);
    // Positions count hidden options too, so an option picked from a filtered view still leads
    // back to its place in the full list.
    for (std::size_t i = 0; i < list.options.size(); ++i) EXPECT_EQ(list.options[i].position, i);
  }
  // Hosts that route through the edited host, directly or further along, would make a loop.
  std::vector<HostListEntry> chained = hosts;
  // Host 6 jumps through host 3, the edited one, and host 7 through host 6, so both must drop out.
  // Hosts 8 and 9 jump through each other and never reach host 3: they stay on offer, and
  // following their routes has to end despite the cycle.
  chained.push_back({id_n(6), "inner", "x@inner", true, {id_n(3)}});
  chained.push_back({id_n(7), "deeper", "x@deeper", true, {id_n(6)}});
  chained.push_back({id_n(8), "cycle-a", "x@a", true, {id_n(9)}});
  chained.push_back({id_n(9), "cycle-b", "x@b", true, {id_n(8)}});
  auto looped = route_candidates(En, chained, saved, std::nullopt, "");
  std::vector<std::string> offered;
  for (const auto& o : looped.options) offered.push_back(o.label);
  EXPECT_EQ(offered, (std::vector<std::string>{"Use inherited route", "Connect directly",
                                               "bastion \u00b7 ops@bastion.example:22", "Gate \u00b7 gw.example",
                                               "cycle-a \u00b7 x@a", "cycle-b \u00b7 x@b"}));
  // A new host has nothing routing through it yet.
  EXPECT_EQ(route_candidates(En, chained, std::nullopt, std::nullopt, "").options.size(), 9u);
  // Other hosts without endpoints: inherit and direct only, no search.
  auto bare = route_candidates(En, {{id_n(2), "x", "", true}}, std::nullopt, std::nullopt, "");
  // What remains is inherit and direct. With no host to search through, an empty result is not
  // reported as a failed search either.
  EXPECT_EQ(bare.options.size(), 2u);
  EXPECT_FALSE(bare.search_shown);
  EXPECT_FALSE(bare.no_matches);
  // The proxy kind carries the text as typed, and back.
  RouteChoice p{RouteChoice::proxy, {}, "ssh -W %h:%p gw; rm -rf"};
  // Converting to a jump and back must compare equal, so the percent tokens and the semicolon have
  // to pass through without quoting, trimming or expansion.
  EXPECT_EQ(route_from_jump(jump_from_route(p, std::nullopt)), p);
}

TEST(HostEditorRules, AddingTags) {
  // The second name holds a precomposed e-acute. The table types it as a plain e plus a combining
  // accent, so the match depends on normalizing and not on comparing bytes.
  const std::vector<VaultTag> vault_tags = {{id_n(1), "Prod"}, {id_n(2), "caf\u00e9"}};
  struct Row {
    const char* typed;
    TagOutcome want;
  };
  // One string at the length limit and one just over it. The e-acute string built next takes twice
  // the bytes of s64 and must still pass, which shows that the limit counts code points. The rows
  // keep pointers into these strings, so they must outlive the table.
  const std::string s64(64, 'a'), s65(65, 'a');
  std::string e64;
  for (int i = 0; i < 64; ++i) e64 += "\u00e9";  // 64 code points, 128 bytes
  const std::vector<Row> rows = {
      {" prod ", TagOutcome::chose_vault_tag},
      {"PROD", TagOutcome::already_there},
      {"cafe\u0301", TagOutcome::chose_vault_tag},  // NFC folds onto "café"
      {"web", TagOutcome::added_pending},
      {"WEB", TagOutcome::already_there},
      {s64.c_str(), TagOutcome::added_pending},
      {s65.c_str(), TagOutcome::invalid},
      {e64.c_str(), TagOutcome::added_pending},
      {"a\tb", TagOutcome::invalid},
      {"bell\x07", TagOutcome::invalid},
      {"   ", TagOutcome::invalid},
  };
  // One state runs through all rows, so their order matters: "PROD" is already there only because
  // " prod " chose that tag in the row before, and "WEB" only because "web" was added.
  TagState t;
  for (const auto& r : rows) EXPECT_EQ(add_tag(t, vault_tags, r.typed), r.want) << r.typed;
  EXPECT_EQ(t.chosen, (std::vector{id_n(1), id_n(2)}));
  // The three are "web", the 64 letters and the 64 accented ones. Names that matched a vault tag
  // went into chosen by id and are not repeated here.
  EXPECT_EQ(t.pending.size(), 3u);

  // The limit: pending and chosen together, for typed vault tags as for chips.
  TagState full;
  // 32 tags fill the state. From here adding is refused in both ways, by typing and by toggling a
  // chip, and the refused toggle must leave chosen empty.
  for (int i = 0; i < 32; ++i) full.pending.push_back("t" + std::to_string(i));
  EXPECT_EQ(add_tag(full, vault_tags, "Prod"), TagOutcome::limit);
  EXPECT_EQ(add_tag(full, vault_tags, "new"), TagOutcome::limit);
  EXPECT_FALSE(toggle_tag(full, id_n(1)));
  EXPECT_TRUE(full.chosen.empty());
  full.pending.pop_back();
  // Popping one pending tag leaves 31, choosing Prod makes 32 again, and so the next typed tag
  // meets the limit although only 31 tags are pending.
  EXPECT_EQ(add_tag(full, vault_tags, "prod"), TagOutcome::chose_vault_tag);
  EXPECT_EQ(add_tag(full, vault_tags, "x"), TagOutcome::limit);
  EXPECT_TRUE(toggle_tag(full, id_n(1)));  // removing is always allowed
}

// Validity and value are separate results: empty text is valid and means that no port is set. A
// leading plus and leading zeros are accepted, with 022 read as decimal 22, but blanks are not
// trimmed. 65536 and 999999 must fail and not wrap; cut to 16 bits, 999999 would pass as 16959.
TEST(HostEditorRules, Ports) {
  struct Row {
    const char* text;
    bool ok;
    std::optional<std::uint16_t> port;
  };
  const std::vector<Row> rows = {
      {"", true, std::nullopt}, {"22", true, 22},     {"+22", true, 22},   {"65535", true, 65535},
      {"0", false, {}},         {"65536", false, {}}, {"-1", false, {}},   {"2a", false, {}},
      {"+", false, {}},         {" 22", false, {}},   {"022", true, 22},   {"999999", false, {}},
  };
  for (const auto& r : rows) {
    auto p = parse_port(r.text);
    EXPECT_EQ(p.ok, r.ok) << r.text;
    // Compared only for accepted text; the empty port in a refused row is a placeholder.
    if (r.ok) EXPECT_EQ(p.port, r.port) << r.text;
  }
}

TEST(HostEditorRules, UnsavedDraftComparisons) {
  auto h = vault::records::hosts::new_host("srv.example", 5);
  h.params.port = 22;
  h.params.user = "ops";
  // A custom order, so that the opened draft carries a method list for the "custom order
  // reordered" row to change.
  h.params.auth_order = std::vector{KI, PK};
  h.tag_ids[id_n(1)] = true;
  struct Row {
    const char* name;
    std::function<void(Draft&)> edit;
    bool changed;
  };
  // Comparison works on the text of the port field: "+22" counts as an edit although parse_port
  // reads it as the same 22, while typing "22" again matches what the draft opened with.
  const std::vector<Row> rows = {
      {"as opened", [](Draft&) {}, false},
      {"port 22 typed again", [](Draft& d) { d.port = "22"; }, false},
      {"port +22", [](Draft& d) { d.port = "+22"; }, true},
      {"user", [](Draft& d) { d.user = "root"; }, true},
      {"custom order reordered", [](Draft& d) { d.auth.order = {PK, KI}; }, true},
      {"forward key off", [](Draft& d) { d.forward = Forward::off; }, true},
      {"route", [](Draft& d) { d.route = {RouteChoice::direct, {}, {}}; }, true},
      {"pending tag", [](Draft& d) { d.tags.pending.push_back("x"); }, true},
      {"tag removed", [](Draft& d) { d.tags.chosen.clear(); }, true},
      {"start mode", [](Draft& d) { d.start_mode = vault::records::SessionAttach::never; }, true},
  };
  for (const auto& r : rows) {
    // Each row edits a fresh draft, so every verdict comes from that row's edit alone.
    auto d = draft_from(h);
    r.edit(d);
    EXPECT_EQ(has_changes(d, h), r.changed) << r.name;
  }
  // A host with a key file opens with it and is unchanged until it is edited.
  auto keyed = h;
  // On the host a key file is an IdentityFile entry among the extra ssh options; draft_from lifts
  // it into a field of its own. has_changes must take both forms as equal, or such a host would
  // look edited as soon as it is opened.
  keyed.ssh_config_extra.emplace_back("IdentityFile", "/home/ops/.ssh/id_ed25519");
  auto kd = draft_from(keyed);
  EXPECT_EQ(kd.key_file, "/home/ops/.ssh/id_ed25519");
  EXPECT_FALSE(has_changes(kd, keyed));
  kd.key_file = "/home/ops/.ssh/other";
  EXPECT_TRUE(has_changes(kd, keyed));
  // With no saved host the blank draft is the baseline: untouched it has no changes, and a single
  // typed name is one.
  EXPECT_FALSE(has_changes(Draft{}, std::nullopt));
  Draft typed;
  typed.name = "x";
  EXPECT_TRUE(has_changes(typed, std::nullopt));

}

TEST(HostEditorRules, BuildHostMarksTheField) {
  struct Row {
    const char* address;
    const char* user;
    const char* port;
    std::optional<FieldError> err;
  };
  // An empty user is fine and leaves the user unset, but one made only of blanks is an error. An
  // address that is empty or contains a space is marked as the address field, whatever the other
  // fields hold.
  const std::vector<Row> rows = {
      {"srv", "", "", std::nullopt}, {"srv", "  ", "", FieldError::user}, {"srv", "", "0", FieldError::port},
      {"", "ops", "", FieldError::address}, {"a b", "", "", FieldError::address}, {"srv", "ops", "+22", std::nullopt},
  };
  for (const auto& r : rows) {
    Draft d;
    d.address = r.address, d.user = r.user, d.port = r.port;
    auto b = build_host(d, std::nullopt);
    // A build that succeeds by mistake is turned into FieldError::none, which fails the comparison
    // cleanly; error() may only be read when there is no value.
    if (r.err) EXPECT_EQ(b ? FieldError::none : b.error(), *r.err) << r.address << "|" << r.user << "|" << r.port;
    else EXPECT_TRUE(b) << r.address;
  }
  Draft d;
  d.address = "srv";
  d.key_file = "~/.ssh/id";
  // The last argument is the home directory that replaces the leading tilde, so the host stores a
  // full path, "/home/u/.ssh/id" here, and not the text as typed.
  auto b = build_host(d, std::nullopt, "/home/u");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->host.ssh_config_extra.back().second, "/home/u/.ssh/id");
}

// ---- summary ----

struct PreviewVault : vault::test_access::VaultFixture {};

// ssh -G of the block's own Host alias.
std::string run_ssh_g(const std::string& block, const std::filesystem::path& dir) {
  // Takes the rest of the first line after "Host ". For "Host db" the newline is at 7, so two
  // characters from offset 5 give "db". A block that does not begin that way leaves the alias
  // empty.
  const std::string alias = block.starts_with("Host ") ? block.substr(5, block.find('\n') - 5) : "";
  auto file = dir / "block";
  // The stream is a temporary, destroyed at the end of the statement. That flushes and closes the
  // file before ssh opens it.
  std::ofstream(file) << block;
  // With -F ssh reads this file in place of the machine's own configuration, so the result does
  // not depend on where the test runs. Error output is merged in, so that a syntax complaint
  // appears in the text printed by a failed check.
  std::string cmd = "ssh -G -F '" + file.string() + "' '" + alias + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

// Picks the value from "key value" lines, the first one if a key repeats. Searching for a newline,
// the key and a space keeps "port" from matching inside a longer keyword. A missing key gives an
// empty string.
std::string g_value(const std::string& out, const std::string& key) {
  auto at = out.find("\n" + key + " ");
  // The first line has no newline in front of it, so the search above cannot find a key there and
  // it is checked separately.
  if (at == std::string::npos) return out.starts_with(key + " ") ? out.substr(key.size() + 1, out.find('\n') - key.size() - 1) : "";
  // Steps over the newline, the key and the space: for "port" that is 6 characters, landing on the
  // 2 of "2200".
  at += key.size() + 2;
  return out.substr(at, out.find('\n', at) - at);
}

TEST_F(PreviewVault, SummaryBlockReadBackBySshG) {
  KORVANE_REQUIRE_PEER(testsupport::find_program("ssh"), "ssh");
  auto gw = vault::records::hosts::new_host("gw.example", 1);
  gw.name = "gateway";
  gw.params.user = "jump";
  gw.params.port = 2222;
  // The gateway has to be in the vault, since the edited host refers to it only by id and
  // compute_preview looks it up there. The hosts being previewed are passed in directly and never
  // stored.
  ASSERT_TRUE(vault::commits::hosts::update(*s, gw));

  struct Row {
    const char* name;
    std::function<void(vault::records::Host&)> edit;
    std::size_t steps;
  };
  // Step lines depend on the user being known: one for a direct connection, two through the
  // gateway, and none once the user is reset.
  const std::vector<Row> rows = {
      {"direct with user", [](vault::records::Host&) {}, 1},
      {"through the gateway", [&](vault::records::Host& h) { h.params.jump = vault::records::JumpSpec{vault::records::JumpChain{{gw.id}}}; }, 2},
      {"without user", [](vault::records::Host& h) { h.params.user.reset(); }, 0},
      {"with a key file", [](vault::records::Host& h) { h.ssh_config_extra.emplace_back("IdentityFile", "/keys/my key"); }, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto h = vault::records::hosts::new_host("db.internal", 2);
    h.name = "db";
    h.params.user = "ops";
    // Differs from ssh's default of 22, so a Port line missing from the block would show up as 22
    // in the output.
    h.params.port = 2200;
    r.edit(h);
    auto p = compute_preview(*s, h);
    ASSERT_TRUE(p) << p.error().display();
    auto out = run_ssh_g(p->ssh_config, tmp.path());
    // The alias given to ssh comes from the Host line; without a HostName line ssh would report
    // that alias here.
    EXPECT_EQ(g_value(out, "hostname"), "db.internal") << p->ssh_config << out;
    EXPECT_EQ(g_value(out, "port"), "2200");
    // Checked only when set, because ssh -G otherwise reports the local login name, which varies
    // by machine.
    if (h.params.user) EXPECT_EQ(g_value(out, "user"), *h.params.user);
    // The path contains a space, so it comes back whole only if the block quotes it.
    if (!h.ssh_config_extra.empty()) EXPECT_EQ(g_value(out, "identityfile"), "/keys/my key") << p->ssh_config << out;
    EXPECT_EQ(p->target, h.params.user ? "ops@db.internal:2200" : "db.internal:2200");
    auto lines = summary_lines(En, std::optional<ConnectionPreview>(*p), false);
    std::size_t steps = 0;
    for (const auto& l : lines) steps += l.id.starts_with("summary-step");
    EXPECT_EQ(steps, r.steps);
    if (h.params.jump) {
      ASSERT_EQ(p->jump_hosts.size(), 1u);
      EXPECT_EQ(p->jump_hosts[0], "jump@gw.example:2222");
      EXPECT_NE(g_value(out, "proxyjump"), "") << out;
      EXPECT_EQ(lines[1].text, "From there SSH to");
      EXPECT_EQ(lines[1].target, "ops@db.internal:2200");
    }
    // Without step lines the first line is some other text, so its wording is checked only when
    // steps exist.
    if (steps) EXPECT_EQ(lines[0].text, "SSH to");
  }
  // A proxy command shows as typed and reads back the same.
  auto h = vault::records::hosts::new_host("db.internal", 2);
  h.params.user = "ops";
  h.params.jump = vault::records::JumpSpec{vault::records::ProxyCommand{"nc -X 5 -x proxy:1080 %h %p"}};
  auto p = compute_preview(*s, h);
  ASSERT_TRUE(p) << p.error().display();
  auto out = run_ssh_g(p->ssh_config, tmp.path());
  EXPECT_EQ(g_value(out, "proxycommand"), "nc -X 5 -x proxy:1080 %h %p") << p->ssh_config << out;
  // A draft a save would refuse has no preview, whatever its route.
  for (auto jump : {vault::records::JumpSpec{vault::records::JumpNone{}}, *h.params.jump}) {
    auto refused = h;
    refused.name = std::string(129, 'n');
    refused.params.jump = jump;
    EXPECT_EQ(compute_preview(*s, refused).error(), vault::VaultError::invalid("name"));
  }
  EXPECT_EQ(summary_lines(En, std::nullopt, true)[0].text, "No connection details to display yet.");
}

// ---- model with fakes ----

struct FakeBackend final : Backend {
  // Preview requests are parked here unanswered, so a test decides when each answer arrives and
  // can have one come back after the draft has moved on.
  std::vector<std::function<void()>> pending;
  int saves = 0, removes = 0;
  Result<void> save_result{};
  // Set: the answer of a save the host book did not apply.
  std::optional<SaveOutcome> not_applied;
  // What each save expected to find in the host book, newest last; no value means that no host was
  // expected. It is recorded before the outcome is chosen, so refused saves appear too.
  std::vector<std::optional<vault::records::Host>> expected;
  Result<void> remove_result{};
  // While set, saves get no answer and their callbacks wait in held, which lets a test look at the
  // editor in the middle of a save.
  bool hold_saves = false;
  std::vector<Saved> held;
  void preview(vault::records::Host h, std::function<void(Result<ConnectionPreview>)> done) override {
    pending.push_back([h, done] {
      ConnectionPreview p;
      p.target = h.address;
      p.user_known = h.params.user.has_value();
      p.ready_primary = true;
      done(p);
    });
  }
  // The settings are tried in a fixed order: holding comes first, then a save that was not
  // applied, then a failure. With none of them set, the host is echoed back as the saved one.
  void save(vault::records::Host h, std::optional<vault::records::Host> e, std::vector<std::string>, Saved done) override {
    ++saves;
    expected.push_back(std::move(e));
    if (hold_saves) return held.push_back(std::move(done));
    // The exchange empties not_applied as it answers, so it refuses one save only. A save sent
    // again after the refusal goes through without the test resetting anything.
    if (not_applied) return done(*std::exchange(not_applied, std::nullopt));
    if (!save_result) return done(std::unexpected(save_result.error()));
    done(SaveOutcome{true, std::move(h)});
  }
  void remove(RecordId, vault::records::Host, Done done) override {
    ++removes;
    done(remove_result);
  }
};
struct FakeConnect final : ConnectPort {
  int connects = 0, tests = 0;
  bool busy = false;
  void connect(const vault::records::Host&) override { ++connects; }
  // Counts the attempt even when busy, then reports whether a test could start.
  bool test(const vault::records::Host&) override { return ++tests, !busy; }
};

TEST(HostEditorModelTest, PreviewFollowsEditsWithOneRequestInFlight) {
  ensure_app();
  FakeBackend be;
  FakeConnect fc;
  HostEditorModel m(En, be, fc, std::nullopt);
  EXPECT_EQ(m.previews_started(), 0u);  // an empty address builds no host
  m.set_address("a.example");
  m.set_user("ops");
  EXPECT_EQ(m.previews_started(), 0u);  // debounced
  // Runs the debounced request at once, so the test need not wait for a timer.
  m.flush_preview();
  EXPECT_EQ(m.previews_started(), 1u);
  m.set_address("b.example");
  m.flush_preview();  // still one in flight: queued, not sent
  EXPECT_EQ(m.previews_started(), 1u);
  ASSERT_EQ(be.pending.size(), 1u);
  // Copied out before it is called: answering makes the model send another request, which appends
  // to pending and may move the stored functions while one of them is still running.
  auto first = be.pending[0];
  first();  // the stale answer starts the newest draft instead of showing
  EXPECT_FALSE(m.preview());
  EXPECT_EQ(m.previews_started(), 2u);
  be.pending[1]();
  ASSERT_TRUE(m.preview());
  EXPECT_EQ(m.preview()->target, "b.example");
}

TEST(HostEditorModelTest, SaveConnectTestAndFieldErrors) {
  ensure_app();
  FakeBackend be;
  FakeConnect fc;
  HostEditorModel m(En, be, fc, std::nullopt);
  m.set_address("srv");
  m.set_user("   ");
  m.save(0);
  EXPECT_EQ(m.message_key(), "host_edit.invalid_user");
  EXPECT_EQ(m.error_field_q(), "host-user");
  EXPECT_EQ(be.saves, 0);
  m.set_user("ops");
  // The argument selects what follows a successful save: 0 nothing, 1 connect, 2 a connection
  // test. After success the model takes the returned host as its baseline, so it is neither new
  // nor changed.
  m.save(1);
  EXPECT_EQ(be.saves, 1);
  EXPECT_EQ(fc.connects, 1);
  EXPECT_FALSE(m.is_new());
  EXPECT_FALSE(m.changed_since_open());
  // The fake save still succeeds; the message comes from test() returning false.
  fc.busy = true;
  m.save(2);
  EXPECT_EQ(m.message_key(), "host_edit.test_busy");
  // A refusal for invalid input is shown at the address field even though only the name was
  // edited, and the draft remains unsaved.
  be.save_result = std::unexpected(CodedError::make("core", ErrorCode::invalid_input));
  m.set_name("renamed");
  m.save(0);
  EXPECT_EQ(m.error_field_q(), "host-address");
  EXPECT_TRUE(m.changed_since_open());
  bool closed = false;
  QObject::connect(&m, &HostEditorModel::closed, [&] { closed = true; });
  m.ask_delete();
  EXPECT_TRUE(m.delete_confirm_open());
  m.confirm_delete(true);
  EXPECT_EQ(be.removes, 1);
  EXPECT_TRUE(closed);
}

// A save the host book did not apply, the host having changed elsewhere
// since the editor opened it, asks in the editor; the answers do what they
// say: keep the draft, start over from the host as it is now, or save the
// draft over that (expecting it, not the host first opened).
TEST(HostEditorModelTest, AHostChangedElsewhereIsAskedAboutBeforeAnythingIsOverwritten) {
  ensure_app();
  FakeBackend be;
  FakeConnect fc;
  vault::records::Host opened = vault::records::hosts::new_host("a.example", 1);
  opened.name = "web";
  opened.params.user = "ops";
  vault::records::Host theirs = opened;
  // Differs from opened in the name, which the editor shows, and in the notes, which it does not.
  // That makes it visible later which fields come from the draft and which from the other change.
  theirs.name = "web-theirs";
  theirs.notes = "their notes";
  theirs.updated_at = 2;
  HostEditorModel m(En, be, fc, opened);
  bool saved = false;
  QObject::connect(&m, &HostEditorModel::saved_host, [&](int) { saved = true; });
  // Arms one refusal, types a name and saves with connect. It captures opened by reference, so
  // reassigning that variable changes what the last check expects. The ASSERT leaves only this
  // lambda, not the test.
  auto refuse = [&] {
    be.not_applied = SaveOutcome{false, theirs};
    m.set_name("web-mine");
    m.save(1);
    ASSERT_TRUE(m.changed_elsewhere_open());
    EXPECT_FALSE(m.changed_host_gone());
    EXPECT_FALSE(saved);
    EXPECT_EQ(fc.connects, 0) << "save and connect connects nothing that was not saved";
    EXPECT_EQ(be.expected.back(), opened);
  };

  refuse();
  m.answer_changed_elsewhere(0);  // keep editing: the draft and the Part's words stay
  EXPECT_FALSE(m.changed_elsewhere_open());
  EXPECT_EQ(m.name_q(), "web-mine");
  EXPECT_EQ(m.message_q().toStdString(), "This host has changed. Reopen the host to edit its current settings.");

  refuse();
  m.answer_changed_elsewhere(1);  // reopen: the host as it is now, the draft dropped
  EXPECT_FALSE(m.changed_elsewhere_open());
  EXPECT_EQ(m.name_q(), "web-theirs");
  EXPECT_EQ(m.saved(), theirs);
  EXPECT_FALSE(m.changed_since_open());
  // One save for each refuse() so far; neither keeping the draft nor reopening sends anything.
  EXPECT_EQ(be.saves, 2);

  // After the reopen the editor's baseline is their version, so the next refused save must expect
  // that one.
  opened = theirs;
  refuse();
  m.answer_changed_elsewhere(2);  // mine over theirs, in the refused save's mode
  // The third refusal plus the save over it. The second save goes through because the fake's
  // refusal was used up by the first.
  EXPECT_EQ(be.saves, 4);
  EXPECT_EQ(be.expected.back(), theirs);
  EXPECT_TRUE(saved);
  EXPECT_EQ(fc.connects, 1);
  EXPECT_EQ(m.saved()->name, "web-mine");
  EXPECT_EQ(m.saved()->notes, "their notes") << "what the editor does not show stays as the other change left it";

  // Deleted meanwhile: nothing to reopen; saving keeps it.
  be.not_applied = SaveOutcome{false, std::nullopt};
  m.set_name("web-again");
  m.save(0);
  ASSERT_TRUE(m.changed_elsewhere_open());
  EXPECT_TRUE(m.changed_host_gone());
  m.answer_changed_elsewhere(1);  // no host to reopen: the question closes, the draft stays
  EXPECT_EQ(m.name_q(), "web-again");
  be.not_applied = SaveOutcome{false, std::nullopt};
  m.save(0);
  m.answer_changed_elsewhere(2);
  // With the host gone there is nothing to expect, so the save goes out as for a new host and the
  // draft is stored again.
  EXPECT_EQ(be.expected.back(), std::nullopt);
  EXPECT_EQ(m.saved()->name, "web-again");
}

// A save the vault refuses is told in the error's own words (only a host
// changed elsewhere has the editor's), and the wait it held, however long,
// leaves the layer settled: the next wait starts with its delay again.
TEST(HostEditorModelTest, VaultRefusalsAndTheWaitLayer) {
  using namespace std::chrono_literals;
  ensure_app();
  auto clock = std::make_unique<desktop::workspace::testing::FakeClock>();
  // The workspace takes ownership of the clock; this plain pointer stays behind to advance it and
  // is valid only while ws lives.
  auto* c = clock.get();
  // Declared ahead of ws and so destroyed after it, which keeps the pointer passed to
  // set_focus_host valid. In the same way m comes last, because it refers to ws, be and fc.
  desktop::workspace::testing::FakeFocus focus;
  Workspace ws(En, std::move(clock), korvane::desktop::ui::workspace_pages);
  ws.set_focus_host(&focus);
  FakeBackend be;
  FakeConnect fc;
  HostEditorModel m(En, be, fc, std::nullopt);
  m.attach(ws);
  m.set_address("srv");
  m.set_user("ops");
  struct Row {
    CodedError error;
    std::string shown;
  };
  const std::vector<Row> rows = {
      {CodedError::make("core", ErrorCode::local_io), "The file cannot be accessed."},
      {CodedError::from_vault(vault::VaultError::of(vault::VaultError::Kind::recovery_unconfirmed)),
       localized::describe(core_texts::kEnglish,
                           CodedError::from_vault(vault::VaultError::of(vault::VaultError::Kind::recovery_unconfirmed)))
           .message},
      {CodedError::make("core", ErrorCode::already_exists),
       "This host has changed. Reopen the host to edit its current settings."},
  };
  // Saves stay open while the clock moves; answered at once, the wait would never last long enough
  // to be shown.
  be.hold_saves = true;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.error.key);
    m.save(0);
    ASSERT_EQ(be.held.size(), 1u);
    c->advance(300ms);
    EXPECT_TRUE(ws.wait_shown());
    // The callback is taken out and the list emptied before it runs, so the next row again finds
    // exactly one held save.
    auto done = std::move(be.held.back());
    be.held.clear();
    done(std::unexpected(r.error));
    // An empty description would let the next comparison pass with no message on screen.
    EXPECT_FALSE(r.shown.empty());
    EXPECT_EQ(m.message_q().toStdString(), r.shown);
    EXPECT_NE(m.message_q().toStdString(), "Enter a valid address. If you specify a port, use 1 to 65535.");
    EXPECT_FALSE(ws.wait_shown());
    // The next wait is not shown at once.
    ws.begin_wait();
    EXPECT_FALSE(ws.wait_shown());
    // Ends and settles this probe wait, so the next row begins from a clean layer.
    ws.end_wait();
    ws.settle_wait();
  }
  // A later save that passes clears the refusal.
  be.hold_saves = false;
  m.save(0);
  EXPECT_EQ(m.message_q(), QString());

  // Deleting asks in the window's dialog, naming the host made safe; Cancel
  // deletes nothing; a refusal is told in its own words unless the host is
  // gone already.
  m.set_name("db\u202Eprod");
  m.save(0);
  // The name contains U+202E, which reverses the direction of the text after it, so the title has
  // to spell it out as an escape instead of passing it on. The same text must reach the dialog
  // title below.
  EXPECT_EQ(m.delete_title().toStdString(), "Delete db\\u{202e}prod?");
  EXPECT_FALSE(m.delete_confirm_open());
  m.ask_delete();
  EXPECT_TRUE(m.delete_confirm_open());
  ASSERT_TRUE(ws.dialog());
  EXPECT_EQ(ws.dialog_title().toStdString(), "Delete db\\u{202e}prod?");
  EXPECT_EQ(ws.dialog()->body, "The host and its settings are deleted. Keys and snippets stay.");
  // Answer 0 cancels and answer 3, used below, goes ahead with the deletion; the count of removes
  // tells them apart.
  ws.submit_dialog(0);
  EXPECT_FALSE(ws.dialog());
  EXPECT_FALSE(m.delete_confirm_open());
  EXPECT_EQ(be.removes, 0);
  be.remove_result = std::unexpected(CodedError::make("core", ErrorCode::local_io));
  m.ask_delete();
  ws.submit_dialog(3);
  // The dialog closes even though the removal fails; the reason appears in the editor, which stays
  // open.
  EXPECT_FALSE(ws.dialog());
  EXPECT_EQ(be.removes, 1);
  EXPECT_EQ(m.message_q().toStdString(), "The file cannot be accessed.");
  EXPECT_FALSE(ws.wait_shown());
  be.remove_result = std::unexpected(CodedError::make("core", ErrorCode::not_found));
  m.ask_delete();
  m.confirm_delete(true);
  EXPECT_EQ(m.message_q().toStdString(), "This host has changed. Reopen the host to edit its current settings.");
}

}  // namespace
}  // namespace korvane::desktop::workspace::host_editor

namespace korvane::desktop::workspace::groups {
namespace {

// Same numbering scheme as id_n in the host editor tests, kept local to this namespace.
RecordId gid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "01890a5d-ac96-7a3c-8b2e-%012x", n);
  return *RecordId::parse(buf);
}

// A chain of 16 levels: group i has path [1..i], height 17 - i.
std::vector<GroupRow> chain16() {
  std::vector<GroupRow> rows;
  std::vector<RecordId> path;
  for (int i = 1; i <= 16; ++i) {
    // The path includes the group itself as its last element, so its length equals the group's
    // level: g3 has three entries.
    path.push_back(gid(i));
    GroupRow r;
    r.values.id = gid(i);
    r.values.form.name = "g" + std::to_string(i);
    if (i > 1) r.values.form.parent_id = gid(i - 1);
    r.label = r.values.form.name;
    r.path = path;
    // Counts levels from this group down to the deepest one, itself included: 16 for g1 at the
    // top, 1 for the leaf g16.
    r.height = std::uint32_t(17 - i);
    rows.push_back(r);
  }
  return rows;
}

// A parent fits when its level plus the height of the moved subtree is at most 16. A new group or
// a leaf has height 1, so level 15 is the last one offered; g1 with height 16 fits under nothing.
TEST(GroupsPage, ParentOptionsOverA16LevelChain) {
  auto rows = chain16();
  struct Row {
    std::optional<int> editing;  // level of the edited group
    std::vector<int> offered;
  };
  std::vector<int> to15;
  for (int i = 1; i <= 15; ++i) to15.push_back(i);
  const std::vector<Row> table = {
      {std::nullopt, to15},  // a new group: levels up to 15
      {14, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},  // height 3: 13 + 3 = 16
      {1, {}},                                            // height 16: only the top level
      {16, to15},                                         // a leaf: any group above it
  };
  for (const auto& t : table) {
    std::optional<GroupValues> saved;
    if (t.editing) saved = rows[std::size_t(*t.editing - 1)].values;
    auto opts = parent_options(i18n::Language::English, rows, saved);
    ASSERT_FALSE(opts.empty());
    EXPECT_EQ(opts[0].id, "parent-group-None");
    EXPECT_EQ(opts[0].label, "Choose parent: No parent group");
    std::vector<int> got;
    // Starts after the "no parent" entry and turns ids back into level numbers, so that a failure
    // prints readable levels.
    for (std::size_t i = 1; i < opts.size(); ++i)
      for (int n = 1; n <= 16; ++n)
        if (opts[i].value == gid(n)) got.push_back(n);
    EXPECT_EQ(got, t.offered);
  }
  auto opts = parent_options(i18n::Language::English, rows, std::nullopt);
  EXPECT_EQ(opts[1].id, "parent-group-Some(Id(" + gid(1).to_string() + "))");
}

// Answers every request within the call, so the tests can check the model on the next line. A
// configured failure stays in force until it is cleared, and reload only counts, leaving the rows
// as they were.
struct FakeGroups final : GroupBackend {
  int saves = 0, reloads = 0;
  std::optional<SaveRequest> last;
  std::optional<CodedError> fail_save, fail_plan;
  void save(SaveRequest r, std::function<void(Result<void>)> done) override {
    ++saves, last = r;
    if (fail_save) return done(std::unexpected(*fail_save));
    done({});
  }
  void plan_delete(GroupValues g, std::function<void(Result<vault::ops::groups::GroupDeletePlan>)> done) override {
    if (fail_plan) return done(std::unexpected(*fail_plan));
    vault::ops::groups::GroupDeletePlan p;
    p.group.id = g.id;
    p.group.name = g.form.name;
    // Two hosts, which is the count the delete preview is expected to show.
    p.host_ids = {gid(90), gid(91)};
    done(p);
  }
  void remove(vault::ops::groups::GroupDeletePlan, std::function<void(Result<void>)> done) override { done({}); }
  void reload() override { ++reloads; }
};

TEST(GroupsPage, SaveRequestAndDeleteTheFilteredGroup) {
  host_editor::ensure_app();
  FakeGroups be;
  GroupsPageModel m(i18n::Language::English, be);
  m.set_rows(chain16());
  m.open(std::nullopt);
  // Fails in the model itself, so the backend must not see a save.
  m.set_port("0");
  m.save();
  EXPECT_EQ(m.message_key(), "groups.invalid_port");
  EXPECT_EQ(be.saves, 0);
  m.set_port("+22");
  // Name and user reach the request exactly as typed. Unlike in the host editor, a user made only
  // of blanks is not refused here; that judgement is left to the host book.
  m.set_name(" spaced ");
  m.set_user(" ");
  m.choose_auth(1);
  m.save();
  ASSERT_TRUE(be.last);
  EXPECT_EQ(be.last->form.port, 22);
  EXPECT_EQ(be.last->form.name, " spaced ");
  EXPECT_EQ(be.last->form.user, " ");
  EXPECT_EQ(be.last->form.auth_order, (std::vector{vault::records::AuthMethod::password, vault::records::AuthMethod::keyboard_interactive}));
  EXPECT_TRUE(m.is_new());  // a new group after the save

  // Deleting: preview first, then the filter on the deleted group resets.
  const std::vector<std::pair<std::optional<int>, bool>> filters = {{5, true}, {6, false}, {std::nullopt, false}};
  for (const auto& [filter, resets] : filters) {
    // Rows count from zero, so row 4 is g5.
    m.select_row(4);
    if (filter) m.group_filter() = gid(*filter);
    else m.group_filter().reset();
    m.plan_delete();
    ASSERT_TRUE(m.plan());
    EXPECT_NE(m.delete_preview().toStdString().find("Directly assigned hosts: 2"), std::string::npos);
    m.confirm_delete(true);
    EXPECT_FALSE(m.plan());
    // A filter that was empty to begin with is still empty afterwards, which the second operand
    // allows for.
    EXPECT_EQ(!m.group_filter().has_value(), resets || !filter);
    EXPECT_TRUE(m.is_new());
  }
  // Clicking the open group's row with an edit asks first: held, the edit
  // stays; let go, the group comes back as saved. A second "new group" keeps
  // what was typed.
  std::function<void()> held;
  // Returning true tells the model that the guard has taken over the move, so the model must leave
  // the selection alone until the stored function is run.
  m.guard = [&](std::function<void()> move) {
    held = std::move(move);
    return true;
  };
  m.select_row(2);
  m.select_row(2);  // unchanged: nothing to ask
  EXPECT_FALSE(held);
  m.set_name("typed");
  m.select_row(2);
  EXPECT_EQ(m.draft().name, "typed");
  ASSERT_TRUE(held);
  // Runs the postponed move, which reloads row 2 from its saved values, so "typed" is replaced by
  // g3.
  held();
  EXPECT_EQ(m.draft().name, "g3");
  held = nullptr;
  // Row -1 stands for a new group. Choosing it again later while already on a new group is not a
  // move, so the guard is not asked.
  m.select_row(-1);
  m.set_name("fresh");
  m.select_row(-1);
  EXPECT_FALSE(held);
  EXPECT_EQ(m.draft().name, "fresh");
}


// What the page says for each refusal of the host book; its values stay.
TEST(GroupsPage, RefusalsShowTheirMessageAndKeepTheDraft) {
  host_editor::ensure_app();
  struct Case {
    ErrorCode code;
    bool on_save;
    std::string want;  // "": the error's own text
    bool reloads;
  };
  // The same refusal can read differently by action: invalid input has the page's own message on a
  // save but shows the error's key when planning a deletion. Only already_exists reloads the rows,
  // since only then are they known to be out of date.
  const std::vector<Case> cases = {
      {ErrorCode::already_exists, true, "groups.changed", true},
      {ErrorCode::invalid_input, true, "groups.invalid", false},
      {ErrorCode::local_io, true, "", false},
      {ErrorCode::already_exists, false, "groups.changed", true},
      {ErrorCode::invalid_input, false, "", false},
  };
  for (const auto& c : cases) {
    FakeGroups be;
    const auto err = CodedError::core(c.code);
    (c.on_save ? be.fail_save : be.fail_plan) = err;
    GroupsPageModel m(i18n::Language::English, be);
    m.set_rows(chain16());
    m.select_row(3);
    m.set_name("typed");
    if (c.on_save) m.save();
    else m.plan_delete();
    // Stops the test here if there is no message, because the next line dereferences it.
    ASSERT_TRUE(m.message_key());
    EXPECT_EQ(*m.message_key(), c.want.empty() ? err.key : c.want) << err.key;
    EXPECT_EQ(be.reloads > 0, c.reloads) << err.key;
    EXPECT_FALSE(m.plan());
    EXPECT_EQ(m.draft().name, "typed");
  }
}

}  // namespace
}  // namespace korvane::desktop::workspace::groups
