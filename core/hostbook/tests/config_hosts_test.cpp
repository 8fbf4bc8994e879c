#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/hostbook/tests/config_text.h"
#include "core/hostbook/tests/book_fixture.h"
#include "vault/ops/record_ops.h"
#include "vault/records/host_rules.h"
#include "testsupport/testsupport.h"

namespace korvane::core::config {
namespace {

using config_import::DirectiveOutcome;
using vault::records::Host;
namespace ts = korvane::testsupport;

ssh::config::SshConfig parse(const std::string& text) {
  auto c = ssh::config::parse_text(text, std::nullopt);
  EXPECT_TRUE(c.has_value());
  return c ? std::move(*c) : ssh::config::SshConfig{};
}

const PlannedRow* row(const ImportPlan& p, std::string_view alias) {
  for (const auto& r : p.report.rows)
    if (r.alias == alias) return &r;
  return nullptr;
}

const Host* entry(const ImportPlan& p, const RecordId& id) {
  for (const auto& e : p.entries)
    if (e && e->id == id) return &*e;
  return nullptr;
}

const char* kConfig =
    "Host gw\n"
    "  HostName 10.0.0.1\n"
    "  User admin\n"
    "Host app\n"
    "  HostName %h.internal\n"
    "  ProxyJump gw\n"
    "  Port 2222\n"
    "  IdentityFile ~/.ssh/id_app\n"
    "  Compression yes\n"
    "Host db\n"
    "  ProxyJump ops@bastion.example.com:2200,gw\n"
    "Host cache\n"
    "  ProxyJump ops@bastion.example.com:2200\n"
    "Host broken\n"
    "  HostName bad_host!\n"
    "Host *\n"
    "  ServerAliveInterval 30\n"
    "  ProxyJump gw\n";

TEST(ConfigHosts, PlansEveryHostWithItsRouteAndReport) {
  const auto plan = import_hosts(parse(kConfig), {}, {}, 1000);
  const auto* gw = row(plan, "gw");
  const auto* app = row(plan, "app");
  const auto* db = row(plan, "db");
  const auto* bastion = row(plan, "ops@bastion.example.com:2200");
  ASSERT_TRUE(gw && app && db && bastion);
  EXPECT_FALSE(gw->existing);
  EXPECT_TRUE(bastion->jump_host);

  const Host* g = entry(plan, gw->id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->address, "10.0.0.1");
  EXPECT_EQ(g->params.user, "admin");
  EXPECT_EQ(g->ssh_config_alias, "gw");
  EXPECT_EQ(g->params.keepalive_interval_s, 30u);  // from "Host *"
  // "Host *" names gw as its own jump host: left out, and said so.
  EXPECT_FALSE(g->params.jump.has_value());
  EXPECT_NE(std::ranges::find(plan.report.lines, ReportedLine{"gw", "proxyjump", 18, DirectiveOutcome::not_handled, std::nullopt, "gw"}),
            plan.report.lines.end());

  const Host* a = entry(plan, app->id);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->address, "app.internal");
  EXPECT_EQ(a->params.port, 2222);
  EXPECT_EQ(a->params.jump, vault::records::JumpSpec(vault::records::JumpChain{{gw->id}}));
  // The key file is the host's, "~" from the passwd entry as ssh has it (not HOME).
  const std::string home = ::getpwuid(::getuid())->pw_dir;
  EXPECT_EQ(app->identity_files, std::vector<std::string>{home + "/.ssh/id_app"});
  EXPECT_EQ(app->missing_identity_files, app->identity_files);
  EXPECT_NE(std::ranges::find(a->ssh_config_extra, std::pair<std::string, std::string>{"IdentityFile", home + "/.ssh/id_app"}),
            a->ssh_config_extra.end());
  EXPECT_EQ(std::ranges::find_if(plan.report.lines, [](const ReportedLine& l) { return l.keyword == "identityfile"; }),
            plan.report.lines.end());
  EXPECT_NE(std::ranges::find(plan.report.lines, ReportedLine{"app", "compression", 9, DirectiveOutcome::kept_as_extra, std::nullopt, "yes"}),
            plan.report.lines.end());

  // A hop that names no Host of the file becomes one jump host, shared.
  const Host* b = entry(plan, bastion->id);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->address, "bastion.example.com");
  EXPECT_EQ(b->params.user, "ops");
  EXPECT_EQ(b->params.port, 2200);
  EXPECT_EQ(entry(plan, db->id)->params.jump, vault::records::JumpSpec(vault::records::JumpChain{{bastion->id, gw->id}}));
  EXPECT_EQ(entry(plan, row(plan, "cache")->id)->params.jump,
            vault::records::JumpSpec(vault::records::JumpChain{{bastion->id}}));
  EXPECT_EQ(std::ranges::count_if(plan.report.rows, [](const PlannedRow& r) { return r.jump_host; }), 1);

  // A host the vault would refuse stays out, with the field that keeps it out.
  const auto* broken = row(plan, "broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->refused, "address");
  EXPECT_FALSE(entry(plan, broken->id));
  EXPECT_EQ(plan.report.added, 5u);
}

// A host whose only fault is found as it is added (a user name with a space)
// takes the hosts routed through it along, whichever comes first in the file,
// and the review's start plans the same: the vault never gets a route through
// a host it lacks.
TEST(ConfigHosts, AHopRefusedForAFieldTakesItsHostsAlong) {
  for (const std::string text : {"Host bastion\n  HostName b.example.org\n  User \"ops team\"\nHost db\n  ProxyJump bastion\n"
                                 "Host web\n  ProxyJump ops@edge.example.org,db\n",
                                 "Host web\n  ProxyJump ops@edge.example.org,db\nHost db\n  ProxyJump bastion\n"
                                 "Host bastion\n  HostName b.example.org\n  User \"ops team\"\n"}) {
    const auto plan = import_hosts(parse(text), {}, {}, 1000);
    ASSERT_TRUE(row(plan, "bastion") && row(plan, "db") && row(plan, "web")) << text;
    EXPECT_EQ(row(plan, "bastion")->refused, "user") << text;
    EXPECT_EQ(row(plan, "db")->refused, "jump") << text;
    EXPECT_EQ(row(plan, "web")->refused, "jump") << text;
    // The jump host made only for the refused host goes with it.
    EXPECT_EQ(row(plan, "ops@edge.example.org"), nullptr) << text;
    EXPECT_EQ(plan.report.added, 0u) << text;
    for (const auto& e : plan.entries) EXPECT_FALSE(e.has_value()) << text;
    const auto again = import_hosts_to(parse(text), {}, destinations_of(plan), 1000);
    EXPECT_EQ(again.report.added, 0u) << text;
  }
}

// A route line that does not read (an empty hop after a left-out host) puts
// no route on the host, whether its hop was left out at the start or later.
TEST(ConfigHosts, AnUnreadRouteThroughALeftOutHostLeavesTheHostWithoutARoute) {
  const std::string text = "Host bastion\n  User \"\"\nHost web\n  ProxyJump bastion,\n";
  const auto plan = import_hosts(parse(text), {}, {}, 1000);
  ASSERT_TRUE(row(plan, "bastion") && row(plan, "web"));
  EXPECT_TRUE(row(plan, "bastion")->refused.has_value());
  ASSERT_FALSE(row(plan, "web")->refused.has_value());
  ASSERT_TRUE(entry(plan, row(plan, "web")->id));
  EXPECT_FALSE(entry(plan, row(plan, "web")->id)->params.jump);
  const auto again = import_hosts_to(parse(text), {}, destinations_of(plan), 1000);
  EXPECT_EQ(again.report.added, plan.report.added);
  ASSERT_TRUE(row(again, "web"));
  EXPECT_FALSE(row(again, "web")->refused.has_value());
}

// A jump host made by a route line that is then not taken (it ends at its own
// host) is not there for the next host that names it: that host gets one of its own.
TEST(ConfigHosts, AJumpHostOfARouteNotTakenIsMadeAgainForTheNextHost) {
  const std::string text = "Host t gw\nHost c\n  ProxyJump ops@bastion.example.com:2200\n"
                           "Host *\n  ProxyJump ops@bastion.example.com:2200,gw\n";
  // gw is a saved host whose address does not validate: it is refused as it is added.
  auto gw = vault::records::hosts::new_host("old gateway", 1);
  gw.ssh_config_alias = "gw";
  const std::vector<vault::records::Host> saved{gw};
  const auto plan = import_hosts(parse(text), saved, {}, 1000);
  const auto again = import_hosts_to(parse(text), saved, destinations_of(plan), 1000);
  for (const auto* p : {&plan, &again}) {
    ASSERT_TRUE(row(*p, "c"));
    const auto* c = entry(*p, row(*p, "c")->id);
    ASSERT_TRUE(c && c->params.jump);
    // Every hop of c's route is a host this import brings.
    for (const auto& id : std::get<vault::records::JumpChain>(*c->params.jump).hosts) EXPECT_TRUE(entry(*p, id));
  }
  EXPECT_EQ(again.report.added, plan.report.added);
}

// A jump host made first for a host the user skipped still goes in for the
// next host that needs it.
TEST(ConfigHosts, AJumpHostOfASkippedHostServesTheNextHostThatNeedsIt) {
  const std::string text = "Host a\n  ProxyJump ops@edge.example.org:2200\nHost b\n  ProxyJump ops@edge.example.org:2200\n";
  const auto plan = import_hosts(parse(text), {}, {"a"}, 1000);
  const auto* edge = row(plan, "ops@edge.example.org:2200");
  ASSERT_TRUE(edge && row(plan, "a") && row(plan, "b"));
  EXPECT_TRUE(row(plan, "a")->skipped);
  EXPECT_FALSE(edge->skipped);
  ASSERT_TRUE(entry(plan, edge->id));
  ASSERT_TRUE(entry(plan, row(plan, "b")->id));
  EXPECT_EQ(entry(plan, row(plan, "b")->id)->params.jump, vault::records::JumpSpec(vault::records::JumpChain{{edge->id}}));
  EXPECT_EQ(plan.report.added, 2u);
}

// "ProxyJump j1,j2" where j2 itself says "ProxyJump j1" (a common way to
// write a chain): a route here also goes through each hop's own route, so the
// host goes through j2 alone and reaches j1 through it, as ssh does; another
// route of j2 leaves the chain as written.
TEST(ConfigHosts, AHopWhoseOwnRouteIsTheHopsBeforeItTakesThem) {
  using vault::records::JumpChain;
  using vault::records::JumpSpec;
  const std::string j1 = "Host j1\n  HostName 10.0.0.1\n";
  const std::string j2 = "Host j2\n  HostName 10.0.0.2\n  ProxyJump j1\n";
  const std::string j3 = "Host j3\n  HostName 10.0.0.3\n  ProxyJump j1,j2\n";
  const std::string jx = "Host jx\n  HostName 10.0.0.9\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> route;  // the target's route as planned
  };
  const std::vector<Case> cases = {
      {"two hops", j1 + j2 + "Host t\n  ProxyJump j1,j2\n", {"j2"}},
      {"the target first", "Host t\n  ProxyJump j1,j2\n" + j2 + j1, {"j2"}},
      {"three hops, the last routed through both", j1 + j2 + j3 + "Host t\n  ProxyJump j1,j2,j3\n", {"j3"}},
      {"a middle hop routed through the first", j1 + j2 + jx + "Host t\n  ProxyJump j1,j2,jx\n", {"j2", "jx"}},
      {"a hop with a route of its own", j1 + jx + "Host j2\n  ProxyJump jx\n" + "Host t\n  ProxyJump j1,j2\n", {"j1", "j2"}},
      {"hops without routes", j1 + jx + "Host t\n  ProxyJump j1,jx\n", {"j1", "jx"}},
  };
  for (const auto& c : cases) {
    const auto plan = import_hosts(parse(c.text), {}, {}, 1000);
    std::vector<RecordId> ids;
    for (const auto& alias : c.route) {
      ASSERT_TRUE(row(plan, alias)) << c.what << ": " << alias;
      ids.push_back(row(plan, alias)->id);
    }
    ASSERT_TRUE(row(plan, "t")) << c.what;
    const auto* t = entry(plan, row(plan, "t")->id);
    ASSERT_TRUE(t) << c.what;
    EXPECT_EQ(t->params.jump, JumpSpec(JumpChain{ids})) << c.what;
    EXPECT_FALSE(row(plan, "t")->refused.has_value()) << c.what;
    // No hop is left out and no jump host is made.
    for (const auto& r : plan.report.rows) {
      EXPECT_FALSE(r.jump_host) << c.what << ": " << r.alias;
      EXPECT_TRUE(entry(plan, r.id)) << c.what << ": " << r.alias;
    }
  }
}

TEST(ConfigHosts, MeetsHostsByAliasAndHonoursSkips) {
  Host stored = vault::records::hosts::new_host("old gateway", 1);
  stored.ssh_config_alias = "gw";
  stored.notes = "kept";
  const auto plan = import_hosts(parse(kConfig), {stored}, {"app"}, 1000);
  const auto* gw = row(plan, "gw");
  ASSERT_TRUE(gw);
  EXPECT_TRUE(gw->existing);
  EXPECT_EQ(gw->id, stored.id);
  EXPECT_EQ(plan.report.updated, 1u);
  const auto* app = row(plan, "app");
  ASSERT_TRUE(app);
  EXPECT_TRUE(app->skipped);
  EXPECT_FALSE(entry(plan, app->id));
}

// "~/" is the home the config is read from (HOME), not the passwd entry's:
// with HOME elsewhere the key under it is found there.
TEST(ConfigHosts, AKeyFileUnderTildeIsTakenFromHome) {
  ts::TempDir home("kv-home");
  std::filesystem::create_directories(home.path() / ".ssh");
  ts::write_file(home.path() / ".ssh/id_ed25519", "key");
  const char* old = std::getenv("HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ASSERT_EQ(::setenv("HOME", home.path().c_str(), 1), 0);
  const auto plan = import_hosts(parse("Host k\n IdentityFile ~/.ssh/id_ed25519\n IdentityFile ~/.ssh/id_gone\n"), {}, {}, 2);
  if (saved) ::setenv("HOME", saved->c_str(), 1);
  else ::unsetenv("HOME");
  const auto* k = row(plan, "k");
  ASSERT_TRUE(k);
  const std::string at = home.path().string();
  EXPECT_EQ(k->identity_files, (std::vector<std::string>{at + "/.ssh/id_ed25519", at + "/.ssh/id_gone"}));
  EXPECT_EQ(k->missing_identity_files, std::vector<std::string>{at + "/.ssh/id_gone"});
}

// Every IdentityFile of a host's blocks is kept, each once, in order; a file
// that exists is not called missing; "~user" takes that user's home; a re-import
// replaces the key files stored before.
TEST(ConfigHosts, KeyFilesAsSshReadsThem) {
  ts::TempDir dir("kv-keyfiles");
  const auto present = (dir.path() / "id_here").string();
  ts::write_file(dir.path() / "id_here", "key");
  const std::string root_home = ::getpwnam("root")->pw_dir;
  const std::string text = "Host k\n IdentityFile " + present + "\n IdentityFile ~root/id_b\n IdentityFile " + present +
                           "\nHost *\n IdentityFile /nowhere/id_c\n";
  Host stored = vault::records::hosts::new_host("k", 1);
  stored.ssh_config_alias = "k";
  stored.ssh_config_extra.emplace_back("IdentityFile", "/old/key");
  const auto plan = import_hosts(parse(text), {stored}, {}, 2);
  const auto* k = row(plan, "k");
  ASSERT_TRUE(k);
  const std::vector<std::string> want{present, root_home + "/id_b", "/nowhere/id_c"};
  EXPECT_EQ(k->identity_files, want);
  EXPECT_EQ(k->missing_identity_files, (std::vector<std::string>{root_home + "/id_b", "/nowhere/id_c"}));
  std::vector<std::string> stored_files;
  for (const auto& [key, value] : entry(plan, k->id)->ssh_config_extra)
    if (key == "IdentityFile") stored_files.push_back(value);
  EXPECT_EQ(stored_files, want);
}

TEST(ConfigHosts, KeysOffWhenEveryIdentityIsNone) {
  const auto plan = import_hosts(parse("Host x\n IdentityFile none\n IdentitiesOnly yes\n"), {}, {}, 1);
  const auto* x = row(plan, "x");
  ASSERT_TRUE(x);
  EXPECT_EQ(entry(plan, x->id)->params.key_ids, vault::records::KeySelection(vault::records::NoKeys{}));
  EXPECT_TRUE(plan.report.lines.empty());  // neither line is reported
}

TEST(ConfigHosts, EachAliasGoesWhereTheUserSendsIt) {
  Host gw_saved = vault::records::hosts::new_host("old gateway", 1);
  gw_saved.ssh_config_alias = "gw";
  Host legacy = vault::records::hosts::new_host("legacy", 1);
  legacy.name = "legacy box";
  const std::vector<Host> saved{gw_saved, legacy};
  using Kind = Destination::Kind;
  const Destination create{}, to_legacy{Kind::existing, legacy.id};
  struct Case {
    const char* what;
    Destinations chosen;
    // alias -> the field that refuses it, "" when planned, "skip" when left out
    std::map<std::string, std::string> outcome;
    std::size_t added, updated;
  };
  const std::vector<Case> cases = {
      {"nothing chosen leaves everything out", {}, {{"gw", "skip"}, {"app", "skip"}, {"broken", "skip"}}, 0, 0},
      {"a new host though a saved one has the alias", {{"gw", create}}, {{"gw", ""}, {"app", "skip"}}, 1, 0},
      {"another saved host takes the alias", {{"gw", to_legacy}}, {{"gw", ""}}, 0, 1},
      {"a host whose jump host is left out", {{"app", create}}, {{"app", "jump"}, {"gw", "skip"}}, 0, 0},
      {"one saved host for two aliases", {{"gw", to_legacy}, {"app", to_legacy}}, {{"gw", ""}, {"app", "id"}}, 0, 1},
      {"a saved host that is gone", {{"gw", {Kind::existing, RecordId::make()}}}, {{"gw", "id"}}, 0, 0},
      {"the jump host and its host", {{"gw", create}, {"app", create}}, {{"gw", ""}, {"app", ""}}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = import_hosts_to(parse(kConfig), saved, c.chosen, 1000);
    EXPECT_EQ(plan.report.added, c.added);
    EXPECT_EQ(plan.report.updated, c.updated);
    for (const auto& [alias, outcome] : c.outcome) {
      const auto* r = row(plan, alias);
      ASSERT_TRUE(r) << alias;
      if (outcome == "skip") EXPECT_TRUE(r->skipped) << alias;
      else if (outcome.empty()) EXPECT_TRUE(entry(plan, r->id)) << alias;
      else EXPECT_EQ(r->refused, outcome) << alias;
      if (outcome != "") EXPECT_FALSE(entry(plan, r->id)) << alias;
    }
  }

  // The file's settings on the saved host chosen, which keeps its own name and id.
  const auto plan = import_hosts_to(parse(kConfig), saved, {{"gw", to_legacy}, {"app", create}}, 1000);
  const auto* gw = row(plan, "gw");
  ASSERT_TRUE(gw);
  EXPECT_TRUE(gw->existing);
  ASSERT_EQ(gw->id, legacy.id);
  const Host* g = entry(plan, legacy.id);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, "legacy box");
  EXPECT_EQ(g->address, "10.0.0.1");
  EXPECT_EQ(g->params.user, "admin");
  EXPECT_EQ(entry(plan, row(plan, "app")->id)->params.jump,
            vault::records::JumpSpec(vault::records::JumpChain{{legacy.id}}));
  EXPECT_FALSE(entry(plan, gw_saved.id));

  // Without choices each alias goes where the plan put it, and those are the
  // choices the review starts from: sent back, they plan the same hosts.
  const auto automatic = import_hosts(parse(kConfig), saved, {}, 1000);
  const auto start = destinations_of(automatic);
  const Destinations expected = {{"gw", {Kind::existing, gw_saved.id}}, {"app", create}, {"db", create}, {"cache", create}};
  EXPECT_EQ(start, expected);
  const auto again = import_hosts_to(parse(kConfig), saved, start, 1000);
  EXPECT_EQ(again.report.added, automatic.report.added);
  EXPECT_EQ(again.report.updated, automatic.report.updated);
  ASSERT_EQ(again.report.rows.size(), automatic.report.rows.size());
  for (std::size_t i = 0; i < again.report.rows.size(); ++i) {
    EXPECT_EQ(again.report.rows[i].alias, automatic.report.rows[i].alias);
    EXPECT_EQ(again.report.rows[i].existing, automatic.report.rows[i].existing);
    EXPECT_EQ(again.report.rows[i].refused, automatic.report.rows[i].refused);
  }
}

struct ConfigTask : hostbook::testing::BookFixture {};

TEST_F(ConfigTask, PreviewWritesNothingAndTheImportStoresWhatItShowed) {
  using hostbook::testing::run;
  auto preview = run(hostbook::preview_ssh_config(*book, hostbook::testing::config_text(kConfig), 1000));
  ASSERT_TRUE(preview) << preview.error().key;
  EXPECT_EQ(preview->expected.size(), 5u);
  EXPECT_TRUE(run(book->list_hosts())->empty());
  // Each alias of a Host line with its line; a jump host made from a hop has none.
  const std::map<std::string, std::uint64_t> lines = {{"gw", 1}, {"app", 4}, {"db", 10}, {"cache", 12}, {"broken", 14}};
  EXPECT_EQ(preview->alias_lines, lines);
  // "Host *" takes every host of the file.
  ASSERT_EQ(preview->patterns.size(), 1u);
  EXPECT_EQ(preview->patterns[0], (hostbook::ConfigPreview::Pattern{{"*"}, 16, 5}));

  auto done = run(hostbook::import_ssh_config(*book, *preview, {"cache"}));
  ASSERT_TRUE(done) << done.error().key;
  EXPECT_EQ(done->stored.size(), 4u);
  EXPECT_EQ(done->report.added, 4u);
  const auto listed = run(book->list_hosts());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 4u);

  // The same file again meets every host it stored.
  auto again = run(hostbook::preview_ssh_config(*book, hostbook::testing::config_text(kConfig), 2000));
  ASSERT_TRUE(again);
  for (const auto& r : again->plan.report.rows)
    if (!r.refused && r.alias != "cache" && !r.jump_host) EXPECT_TRUE(r.existing) << r.alias;
}

// The nested chain of a real file: the preview showed every host, and the
// import stores them all (before, the vault refused the whole import as a loop).
TEST_F(ConfigTask, AChainWhoseHopsRouteThroughEachOtherIsStoredWhole) {
  using hostbook::testing::run;
  const char* text =
      "Host j1\n  HostName 10.0.0.1\n  Port 2201\n"
      "Host j2\n  HostName 10.0.0.2\n  ProxyJump j1\n"
      "Host target\n  HostName 10.0.0.3\n  ProxyJump j1,j2\n";
  auto preview = run(hostbook::preview_ssh_config(*book, hostbook::testing::config_text(text), 1000));
  ASSERT_TRUE(preview) << preview.error().key;
  EXPECT_EQ(preview->expected.size(), 3u);
  auto done = run(hostbook::import_ssh_config(*book, *preview, {}));
  ASSERT_TRUE(done) << done.error().key;
  EXPECT_EQ(done->stored.size(), 3u);
  const auto listed = run(book->list_hosts());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 3u);
}

TEST_F(ConfigTask, AVaultChangedSinceThePreviewRefusesTheWholeImport) {
  using hostbook::testing::run;
  Host gw = vault::records::hosts::new_host("gw", 1);
  gw.ssh_config_alias = "gw";
  ASSERT_TRUE(on_vault([gw](vault::storage::Storage& s) { return vault::ops::hosts::save_with_tags(s, gw, {}, 1); }));
  auto preview = run(hostbook::preview_ssh_config(*book, hostbook::testing::config_text(kConfig), 1000));
  ASSERT_TRUE(preview);
  // The stored host the file names comes along as it is now, for the review.
  ASSERT_EQ(preview->before.size(), 1u);
  EXPECT_EQ(preview->before[0], gw);
  gw.notes = "changed elsewhere";
  ASSERT_TRUE(on_vault([gw](vault::storage::Storage& s) { return vault::ops::hosts::save_with_tags(s, gw, {}, 2); }));
  auto done = run(hostbook::import_ssh_config(*book, *preview, {}));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, ErrorCode::already_exists);
  EXPECT_EQ(run(book->list_hosts())->size(), 1u);
}

TEST_F(ConfigTask, FilesAreReadWithoutBlockingAndWithinTheirSize) {
  using hostbook::testing::run;
  const auto dir = std::filesystem::temp_directory_path() / ("cfg-" + RecordId::make().to_string());
  std::filesystem::create_directories(dir);
  ::mkfifo((dir / "fifo").c_str(), 0600);
  auto fifo = run(hostbook::preview_ssh_config(*book, {dir / "fifo", {}}, 1));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().code, ErrorCode::invalid_input);
  auto missing = run(hostbook::preview_ssh_config(*book, {dir / "missing", {}}, 1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::unsupported);
  std::filesystem::remove_all(dir);
}

TEST_F(ConfigTask, ThePreviewPlansTheDestinationsSentAndTheImportStoresThem) {
  using hostbook::testing::run;
  Host legacy = vault::records::hosts::new_host("legacy.example", 1);
  legacy.name = "legacy";
  ASSERT_TRUE(on_vault([legacy](vault::storage::Storage& s) { return vault::ops::hosts::save_with_tags(s, legacy, {}, 1); }));
  const auto source = hostbook::testing::config_text(kConfig);
  auto first = run(hostbook::preview_ssh_config(*book, source, 1000));
  ASSERT_TRUE(first);
  // The text planned comes back, for the review to plan it again: the same
  // zeroing copy, never a second one.
  EXPECT_EQ(first->text, source.text);
  EXPECT_EQ(first->text->view(), kConfig);
  EXPECT_EQ(first->destinations.size(), 4u);

  Destinations chosen = {{"gw", {Destination::Kind::existing, legacy.id}}, {"app", {}}};
  auto again = run(hostbook::preview_ssh_config(*book, {std::nullopt, first->text, chosen}, 2000));
  ASSERT_TRUE(again) << again.error().key;
  EXPECT_EQ(again->destinations, chosen);
  EXPECT_EQ(again->expected.size(), 2u);
  EXPECT_TRUE(run(book->list_hosts())->size() == 1u);  // still only a preview

  auto done = run(hostbook::import_ssh_config(*book, *again, {}));
  ASSERT_TRUE(done) << done.error().key;
  const auto listed = run(book->list_hosts());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& r : *listed) {
    const auto& h = std::get<Host>(r);
    if (h.id == legacy.id) {
      EXPECT_EQ(h.name, "legacy");
      EXPECT_EQ(h.address, "10.0.0.1");
    } else {
      EXPECT_EQ(h.address, "app.internal");
      EXPECT_EQ(h.params.jump, vault::records::JumpSpec(vault::records::JumpChain{{legacy.id}}));
    }
  }
}

}  // namespace
}  // namespace korvane::core::config
