// The import review of an ssh_config: its lines from the core's planner over a
// real config text, paging, and the page's steps against the workspace with
// the core's answers handed in.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "core/hostbook/config_hosts.h"
#include "desktop/tests/workspace_fakes.h"
#include "desktop/workspace/frame/workspace.h"
#include "desktop/workspace/import/field_labels.h"
#include "desktop/workspace/import/import_page.h"
#include "desktop/workspace/import/key_rows.h"
#include "ssh/config/ssh_config.h"
#include "testsupport/testsupport.h"
#include "vault/records/host_rules.h"
#include "desktop/ui/workspace_pages.h"

namespace korvane::desktop::workspace::imports {
namespace {

namespace hb = core::hostbook;
using i18n::Language;

// Builds the preview a page would get for a config text, with no file read. Without `sent` the
// planner picks a destination for each alias itself and the choices are read back from its plan;
// with `sent` the plan follows the given map, which is how the tests play the core's answer to a
// changed choice. `saved` stands for the hosts already in the vault and must hold any host that
// `sent` points to.
hb::ConfigPreview preview_of(const std::string& text, const std::vector<vault::records::Host>& saved = {},
                             const std::optional<core::config::Destinations>& sent = std::nullopt) {
  auto cfg = ssh::config::parse_text(text, ssh::config::ConfigBase{"/home/u/.ssh", "/home/u"});
  // A gtest ASSERT returns void and so cannot be used in a helper that returns a preview. The
  // result is dereferenced right after this check, so callers must pass text the parser accepts.
  EXPECT_TRUE(cfg);
  hb::ConfigPreview p;
  p.plan = sent ? core::config::import_hosts_to(*cfg, saved, *sent, 1000) : core::config::import_hosts(*cfg, saved, {}, 1000);
  p.text = std::make_shared<const SecretString>(text);
  // A given map is kept exactly as it was sent, so a test can compare what the page asked for with
  // the destinations it shows afterwards.
  p.destinations = sent ? *sent : core::config::destinations_of(p.plan);
  // An entry of the plan can be empty, as for an alias that is skipped or refused. Only filled
  // ones become expected records, so `expected` can be shorter than `entries` and must not be
  // indexed by the same position.
  for (const auto& e : p.plan.entries)
    if (e) p.expected.push_back(*e);
  // A saved host goes into `before` when the plan ends in a record with its id, which means the
  // import would change that host and not make a new one. The change lines, such as an old address
  // next to the new one, need this earlier state.
  for (const auto& h : saved)
    for (const auto& e : p.expected)
      if (e.id == h.id) p.before.push_back(h);
  for (const auto& r : p.plan.report.rows)
    if (auto l = ssh::config::host_line(*cfg, r.alias)) p.alias_lines.emplace(r.alias, *l);
  // The indices point into `cfg->blocks`. `block_applies` gives yes or no for one alias, and
  // adding the results counts the aliases the pattern takes: for "Host * !gw" over gw, app,
  // tunnel, v6 and outer that is 0+1+1+1+1 = 4.
  for (auto index : cfg->wildcard_blocks) {
    const auto& b = cfg->blocks[index];
    // Lines are counted from 1, so a block at 0 has no place in the text that a review line could
    // name.
    if (b.line == 0) continue;
    hb::ConfigPreview::Pattern pat{b.patterns, b.line, 0};
    for (const auto& alias : cfg->hosts) pat.matching += ssh::config::block_applies(b, alias);
    p.patterns.push_back(pat);
  }
  return p;
}

// Gives the first line with exactly this title, or nullptr. Titles are not unique, since a tunnel
// and its start choice share one, so later lines need an index. The pointer goes into the vector
// passed in: it dies when that vector is reassigned, and the position checks subtract the vector's
// start from it.
const ImportLine* titled(const std::vector<ImportLine>& lines, const std::string& title) {
  for (const auto& l : lines)
    if (l.title == title) return &l;
  return nullptr;
}

// The trailing numbers are the text's own line numbers, which the tests expect in titles and
// details. A line put in here shifts them, and also the 16 and 18 of the patterns that another
// test appends. The text yields eight review lines: one local command, five aliases, one jump host
// made from a hop, and one missing key file.
const char* kConfig =
    "Host gw\n"                          // 1
    "  HostName 10.0.0.1\n"
    "  User admin\n"
    "Host app\n"                         // 4
    "  HostName app.internal\n"
    "  ProxyJump gw\n"
    "  Port 2222\n"
    "  IdentityFile ~/.ssh/id_app\n"
    "Host tunnel\n"                      // 9
    "  ProxyCommand /usr/bin/connect-proxy example.org\n"
    "Host v6\n"                          // 11
    "  HostName fd00::1\n"
    "  Port 2200\n"
    "Host outer\n"                       // 14
    "  ProxyJump ops@bastion.example.com:2200,gw\n";

// Each alias exercises one shape of detail: gw a user, app a port and a jump, tunnel a local
// command, v6 an address with colons, outer a chain with a hop the file does not define. The
// checks of position then fix the order of the sections.
TEST(ConfigRows, EachSectionInItsOrder) {
  const auto p = preview_of(kConfig);
  const auto lines = ssh_config_rows(Language::English, p);
  ASSERT_FALSE(lines.empty());
  // A command that would run on this computer comes first.
  EXPECT_EQ(lines[0], (ImportLine{"Local proxy command · tunnel · Line 9", "/usr/bin/connect-proxy example.org"}));
  // The ssh_config lines join their parts with two spaces on both sides of the dot, while the
  // lines of a JSON export use one space. An expected text copied from one kind to the other will
  // not match.
  const std::string w = "  ·  ";
  ASSERT_TRUE(titled(lines, "gw"));
  // The parts are place, state, target and route. What is not set is left out: gw has a user but
  // no port, so its target ends at the address, and it has no "Via" part.
  EXPECT_EQ(titled(lines, "gw")->detail, "Line 1" + w + "New" + w + "admin@10.0.0.1");
  ASSERT_TRUE(titled(lines, "app"));
  EXPECT_EQ(titled(lines, "app")->detail, "Line 4" + w + "New" + w + "app.internal:2222" + w + "Via gw");
  // An IPv6 address is not bracketed; its last colon is the port's.
  ASSERT_TRUE(titled(lines, "v6"));
  EXPECT_EQ(titled(lines, "v6")->detail, "Line 11" + w + "New" + w + "fd00::1:2200");
  // A hop the file does not name becomes a jump host of its own, named by its text.
  ASSERT_TRUE(titled(lines, "outer"));
  // This alias has no HostName, so its own name stands as the address. The comma list of ProxyJump
  // is shown in the order it is written, joined by arrows.
  EXPECT_EQ(titled(lines, "outer")->detail,
            "Line 14" + w + "New" + w + "outer" + w + "Via ops@bastion.example.com:2200 → gw");
  const auto* hop = titled(lines, "ops@bastion.example.com:2200");
  ASSERT_TRUE(hop);
  // No "Line" part here, because no Host line of the text defines this hop.
  EXPECT_EQ(hop->detail, "New" + w + "ops@bastion.example.com:2200");
  // The key file is named, as the sign-in will read it; this one is not there.
  const auto* key = titled(lines, "Key file not found · app");
  ASSERT_TRUE(key);
  // The tilde is resolved to the home directory in the running user's passwd entry, not to the
  // /home/u given to the parser. The "not found" title therefore holds only while that account has
  // no file at ~/.ssh/id_app.
  EXPECT_EQ(key->detail, std::string(::getpwuid(::getuid())->pw_dir) + "/.ssh/id_app");
  // Counts instead of looking up, since a lookup by title would not notice a second key line for
  // the same host.
  EXPECT_EQ(std::ranges::count_if(lines, [](const ImportLine& l) { return l.title.find("app") != std::string::npos &&
                                                                          l.title.find("Key file") != std::string::npos; }),
            1);
  // Hosts come before the report lines.
  auto pos = [&](const ImportLine* l) { return l - lines.data(); };
  // Both pointers come from the same unchanged vector, so their distances from its start can be
  // compared as positions.
  EXPECT_LT(pos(titled(lines, "outer")), pos(key));
  // Five aliases and the one jump host made from the unknown hop, so 5 + 1 = 6. The hop counts
  // because it becomes a record too.
  EXPECT_EQ(planned_hosts(p), 6u);
}

TEST(ConfigRows, ExistingHostsSavedJumpHostsAndUnsafeText) {
  // A saved host that the file names: it is met, not made again.
  vault::records::Host gw = vault::records::hosts::new_host("gw", 1);
  gw.ssh_config_alias = "gw";
  gw.address = "10.0.0.9";
  auto p = preview_of("Host gw\n  HostName 10.0.0.1\nHost app\n  ProxyJump gw\n", {gw});
  auto lines = ssh_config_rows(Language::German, p);
  ASSERT_TRUE(titled(lines, "gw"));
  // The host's own line already shows the address from the file; the old one appears just in the
  // change line below it.
  EXPECT_EQ(titled(lines, "gw")->detail, "Zeile 1  ·  Vorhanden  ·  10.0.0.1");
  // What changes on it: the address; its user stays unset on both sides.
  ASSERT_TRUE(titled(lines, "gw · Adresse"));
  EXPECT_EQ(titled(lines, "gw · Adresse")->detail, "10.0.0.9  →  10.0.0.1");
  // The name is "gw" on both sides and the user is unset on both, so neither gets a line. A change
  // line stands for a real difference.
  EXPECT_FALSE(titled(lines, "gw · Benutzer"));
  EXPECT_FALSE(titled(lines, "gw · Name"));
  // A jump host known only as a saved host (not in the preview) is named by its
  // saved name, else as a saved host: a record id is never shown.
  auto& app = p.expected.back();
  const auto other = RecordId::make();
  // Puts an id into app's jump chain that belongs to no record of the preview. It relies on app
  // being the last expected record and on its jump being a chain: `std::get` throws for another
  // alternative.
  std::get<vault::records::JumpChain>(*app.params.jump).hosts = {other};
  lines = ssh_config_rows(Language::English, p);
  EXPECT_EQ(titled(lines, "app")->detail, "Line 3  ·  New  ·  app  ·  Via a saved host");
  // The optional third argument turns a record id into a saved name. It answers for one id and
  // gives nullopt otherwise; without an answer the line falls back to "a saved host", as the check
  // before showed.
  lines = ssh_config_rows(Language::English, p, [&](const RecordId& id) -> std::optional<std::string> {
    if (id == other) return "saved-gate";
    return std::nullopt;
  });
  EXPECT_EQ(titled(lines, "app")->detail, "Line 3  ·  New  ·  app  ·  Via saved-gate");
  // Text from the file is drawn with its control and direction marks escaped.
  p = preview_of("Host a\n  ProxyCommand echo \xE2\x80\xAE" "evil\n");
  lines = ssh_config_rows(Language::English, p);
  ASSERT_FALSE(lines.empty());
  // The three bytes are U+202E in UTF-8, a mark that reverses the drawing direction, and are shown
  // as visible text so that a command cannot look like another one. The literal in the config is
  // split in two because a hex escape would otherwise take the "e" of "evil" as a further digit.
  EXPECT_EQ(lines[0].detail, "echo \\u{202e}evil");
}

TEST(ConfigRows, WildcardHostLinesWithTheHostsTheyTake) {
  // The base text has 15 lines, so the appended blocks start at 16 and 18. Patterns are matched
  // against the alias and not the HostName: app's HostName ends in .internal, but app is counted
  // once because the first pattern line names it literally. The second takes the five aliases less
  // gw, which makes 4.
  const auto p = preview_of(std::string(kConfig) + "Host *.internal app !v6\n  User deploy\nHost * !gw\n  ServerAliveInterval 30\n");
  const auto lines = ssh_config_rows(Language::English, p);
  ASSERT_TRUE(titled(lines, "Host *.internal app !v6 · Line 16"));
  EXPECT_EQ(titled(lines, "Host *.internal app !v6 · Line 16")->detail, "Matching hosts: 1");
  ASSERT_TRUE(titled(lines, "Host * !gw · Line 18"));
  EXPECT_EQ(titled(lines, "Host * !gw · Line 18")->detail, "Matching hosts: 4");
  // After the hosts, before the report.
  auto pos = [&](const std::string& t) { return titled(lines, t) - lines.data(); };
  // The last pattern line is compared with the last alias of the text, so a pattern that slipped
  // in between the hosts would be caught.
  EXPECT_GT(pos("Host * !gw · Line 18"), pos("outer"));
}

// Lines the reader left out come first with their file and why; a line of an
// included file names that file; a setting several hosts take is one line
// with its value, naming them; a refused host says why in words.
TEST(ConfigRows, UnreadableLinesFilesAndOneLinePerFact) {
  testsupport::TempDir dir;
  // The directory serves as config directory and as home, so the relative "Include work.conf"
  // finds the file written here. The helper for previews cannot be used, as it parses with a fixed
  // base of its own.
  const auto d = dir.path().string();
  testsupport::write_file(dir / "work.conf", "Host inc\n  Port nope\n  User \"x\n");
  const std::string text = "Include work.conf\nHost a\n  =bad\nHost b c\n  HostName 10.0.0.2\nHost *\n  ConnectTimeout soon\n";
  auto cfg = ssh::config::parse_text(text, ssh::config::ConfigBase{d, d}, true);
  ASSERT_TRUE(cfg);
  hb::ConfigPreview p;
  p.plan = core::config::import_hosts(*cfg, {}, {}, 1000);
  for (const auto& e : p.plan.entries)
    if (e) p.expected.push_back(*e);
  // Lines and files are filled in by hand for the two aliases checked below. An alias with an
  // entry in `alias_files` gets "in" and the path after its line number; "a" has none and so would
  // show a bare number.
  p.alias_lines = {{"inc", 1}, {"a", 2}};
  p.alias_files = {{"inc", d + "/work.conf"}};
  const auto lines = ssh_config_rows(Language::English, p);
  ASSERT_GE(lines.size(), 2u);
  const std::string w = "  ·  ";
  // Both unreadable lines have the number 3, one in each file, so the path is what tells them
  // apart. The included file's line comes first, as its Include stands on the first line of the
  // main text.
  EXPECT_EQ(lines[0], (ImportLine{"Line left out, the rest can be imported",
                                  "Line 3 in " + d + "/work.conf" + w + "A quote is not closed."}));
  EXPECT_EQ(lines[1], (ImportLine{"Line left out, the rest can be imported",
                                  "Line 3" + w + "The line starts with “=” and has no keyword."}));
  ASSERT_TRUE(titled(lines, "inc"));
  // Just the start is compared: the place with its file, then the state. What follows depends on
  // the host's address, which is not the point here.
  EXPECT_TRUE(titled(lines, "inc")->detail.starts_with("Line 1 in " + d + "/work.conf" + w + "New"));
  ASSERT_TRUE(titled(lines, "Unsupported value · port"));
  // The rejected value stands after the place with two spaces and no dot; the dot sets off the
  // names of the hosts that take it.
  EXPECT_EQ(titled(lines, "Unsupported value · port")->detail, "Line 2 in " + d + "/work.conf  nope" + w + "inc");
  EXPECT_EQ(std::ranges::count_if(lines, [](const ImportLine& l) { return l.title == "Unsupported value · connecttimeout"; }), 1);
  // "Host *" reaches inc, a, b and c, which is four hosts. The line names three of them and
  // shortens the rest to a number: 4 - 3 = 1, hence "+1".
  EXPECT_EQ(titled(lines, "Unsupported value · connecttimeout")->detail, "Line 7  soon" + w + "inc, a, b +1");

  // A host refused for its jump or a taken destination says so in words.
  auto refused = preview_of("Host x\n  HostName 10.0.0.3\n");
  // The refusal is written straight into the report, so that the wording for a code is tested
  // without a text that leads to it. The codes "id" and "address" each have their own sentence,
  // and the host's line then says "Skipped" in place of "New".
  refused.plan.report.rows[0].refused = "id";
  // A refused host has no record to store, so its expected record is taken away to keep the
  // preview consistent with the report.
  refused.expected.clear();
  auto r = ssh_config_rows(Language::English, refused);
  ASSERT_TRUE(titled(r, "x"));
  EXPECT_EQ(titled(r, "x")->detail, "Line 1" + w + "Skipped" + w + "Another alias of this file goes to the same saved host.");
  refused.plan.report.rows[0].refused = "address";
  r = ssh_config_rows(Language::German, refused);
  EXPECT_EQ(titled(r, "x")->detail, "Zeile 1" + w + "Übersprungen" + w + "Ein Wert dieses Hosts lässt sich nicht speichern.");
}

// Every field the file changes on a saved host is a line of its own, not only
// its name, address, user, port and route.
TEST(ConfigRows, EveryChangedFieldOfASavedHostIsListed) {
  vault::records::Host web = vault::records::hosts::new_host("web", 1);
  web.ssh_config_alias = "web";
  web.address = "10.0.0.5";
  // Set here and in the file, with different values, so the line shows two numbers. The other
  // changed fields are unset on the saved host and show "Inherited" on their left.
  web.params.keepalive_interval_s = 15;
  auto p = preview_of("Host web\n  HostName 10.0.0.5\n  Port 2200\n  ServerAliveInterval 30\n  ForwardAgent yes\n"
                      "  ConnectTimeout 20\n",
                      {web});
  // The titles are gathered in a map and compared as a whole, so a missing field and an extra one
  // both fail. The order of the lines is not checked. HostName equals the saved address and must
  // give no entry.
  std::map<std::string, std::string> got;
  for (const auto& l : ssh_config_rows(Language::English, p))
    if (l.title.starts_with("web · ")) got[l.title] = l.detail;
  const std::map<std::string, std::string> want = {
      {"web · Port", "Inherited  →  2200"},
      {"web · Keep-alive interval", "15  →  30"},
      {"web · Agent forwarding", "Inherited  →  true"},
      {"web · Connection timeout", "Inherited  →  20"},
  };
  EXPECT_EQ(got, want);
}

// A default preview has no plan, no text and no expected records; the result is an empty list, not
// a placeholder line.
TEST(ConfigRows, AnEmptyPreviewHasNoLines) {
  EXPECT_TRUE(ssh_config_rows(Language::English, hb::ConfigPreview{}).empty());
}

// Pages count from 0 and hold eight entries. Page 1 of 24 shows 1*8+1 = 9 to 16 of three pages.
// The jump to the last page is offered only when "next" would not get there already: from page 0
// of three it is, from page 1 of three it is not.
TEST(ImportPaging, PagesOfEight) {
  struct Case {
    std::size_t total, page;
    bool previous, next, last_page;
    std::size_t start, end, pages;
  };
  for (const Case& c : {Case{0, 0, false, false, false, 1, 0, 0}, Case{8, 0, false, false, false, 1, 8, 1},
                        Case{9, 0, false, true, false, 1, 8, 2}, Case{9, 1, true, false, false, 9, 9, 2},
                        Case{17, 0, false, true, true, 1, 8, 3}, Case{24, 1, true, true, false, 9, 16, 3},
                        Case{24, 2, true, false, false, 17, 24, 3}}) {
    // Names the case in a failure as total and page, such as "17/0", since all cases run through
    // the same checks.
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.page));
    const auto p = paging(c.total, c.page);
    EXPECT_EQ(p.previous, c.previous);
    EXPECT_EQ(p.next, c.next);
    EXPECT_EQ(p.last_page, c.last_page);
    EXPECT_EQ(p.pages, c.pages);
    // With no entries there are 0 pages and no range to show, so start and end are left unchecked.
    if (c.total) {
      EXPECT_EQ(p.start, c.start);
      EXPECT_EQ(p.end, c.end);
    }
  }
}

// ---------------------------------------------------------------- the page

struct Page : ::testing::Test {
  // The fixture plays the core. Each call stores its arguments and its `done` callback and returns
  // at once, so a test can look at the page while the work is still running and then hand in an
  // answer or an error. The workspace is declared before the page, which holds a reference to it:
  // members are destroyed in reverse order, so the page goes first.
  std::unique_ptr<Workspace> ws =
      std::make_unique<Workspace>(Language::English, std::make_unique<workspace::testing::FakeClock>(), korvane::desktop::ui::workspace_pages);
  std::vector<hb::ConfigSource> previewed;
  // Holds just the latest callback. A second request replaces it, so an answer meant for an
  // earlier one must be given before the next is made.
  std::function<void(Result<hb::ConfigPreview>)> preview_done;
  std::optional<hb::ConfigPreview> applied;
  std::function<void(Result<hb::ConfigImportOutcome>)> apply_done;
  std::vector<std::string> notices;
  int stored = 0;
  std::vector<SavedHost> saved;
  std::vector<std::filesystem::path> analysed;
  std::function<void(Result<std::optional<hb::json_import::Analysis>>)> analyse_done;
  std::optional<hb::json_import::Analysis> committed;
  std::vector<hb::import_request::ImportSelection> kept;
  std::function<void(Result<std::size_t>)> commit_done;
  // Read once in SetUp, so a derived fixture must set it before calling the base SetUp. While it
  // is false the JSON calls stay empty, and a file the user names goes straight to the ssh_config
  // preview.
  bool with_json = false;
  std::vector<std::string> unlock_tries;
  std::function<void(Result<hb::json_import::Analysis::Key>)> unlock_done;
  std::unique_ptr<ImportPageModel> page;

  void SetUp() override {
    ImportCalls c;
    c.preview = [this](hb::ConfigSource s, std::function<void(Result<hb::ConfigPreview>)> done) {
      previewed.push_back(std::move(s));
      preview_done = std::move(done);
    };
    c.apply = [this](hb::ConfigPreview p, std::function<void(Result<hb::ConfigImportOutcome>)> done) {
      applied = std::move(p);
      apply_done = std::move(done);
    };
    c.stored = [this] { ++stored; };
    // Returns the list as it is when the page asks. A test may fill `saved` after the preview has
    // arrived and still find the hosts in the picker.
    c.saved_hosts = [this] { return saved; };
    // Notices are kept in English whatever language the workspace uses, so the tests can compare
    // plain text.
    c.notice = [this](i18n::LocalText t) { notices.push_back(t.in(i18n::Language::English)); };
    if (with_json) {
      c.analyse = [this](std::filesystem::path p,
                         std::function<void(Result<std::optional<hb::json_import::Analysis>>)> done) {
        analysed.push_back(std::move(p));
        analyse_done = std::move(done);
      };
      c.commit = [this](hb::json_import::Analysis a, std::vector<hb::import_request::ImportSelection> rows,
                        std::function<void(Result<std::size_t>)> done) {
        committed = std::move(a);
        kept = std::move(rows);
        commit_done = std::move(done);
      };
      c.unlock = [this](hb::json_import::Analysis::Key k, std::shared_ptr<const SecretString> pass,
                        std::function<void(Result<hb::json_import::Analysis::Key>)> done) {
        // The page may hand over only a key that is still locked; an opened one must not come back
        // here.
        EXPECT_TRUE(k.locked);
        // The passphrase is copied out of the shared secret, because the page lets go of its own
        // text on submit. A null pointer is recorded as an empty try and not dereferenced.
        unlock_tries.emplace_back(pass ? pass->view() : "");
        unlock_done = std::move(done);
      };
    }
    page = std::make_unique<ImportPageModel>(*ws, std::move(c));
  }
};

// One more alias turns the eight review lines into nine, the smallest number that needs a second
// page, and the six planned hosts into seven.
const std::string kNine = std::string(kConfig) + "Host extra\n";

TEST_F(Page, APreloadedTextIsPreviewedThenAppliedAsShown) {
  page->choose_source(SecretString(kNine));
  ASSERT_EQ(previewed.size(), 1u);
  // A source has either a file or a text. Text given up front is passed on as it is, and no path
  // is made up for it.
  EXPECT_FALSE(previewed[0].file);
  ASSERT_TRUE(previewed[0].text);
  EXPECT_EQ(previewed[0].text->view(), kNine);
  // The wait is counted from the request to its answer. A count that does not return to 0 would
  // leave the workspace waiting.
  EXPECT_EQ(ws->wait_count(), 1u);
  EXPECT_FALSE(page->open());  // the page comes with the preview
  // Kept aside so that what reaches the core on apply can be compared with what was shown, instead
  // of being planned a second time.
  const auto shown = preview_of(kNine);
  preview_done(shown);
  EXPECT_EQ(ws->wait_count(), 0u);
  ASSERT_TRUE(page->open());
  EXPECT_TRUE(ws->import_page_open());
  EXPECT_EQ(page->label_q(), "~/.ssh/config");
  EXPECT_EQ(page->host_count_q(), "Hosts in preview · 7");
  // One local command, seven hosts and one missing key file. The host count above leaves out the
  // first and the last, which is why it says 7 and not 9.
  ASSERT_EQ(page->lines().size(), 9u);
  EXPECT_EQ(page->page_summary_q(), "Page 1 of 2 · Entries 1–8 of 9");
  EXPECT_EQ(page->lines_q().size(), 8);
  // With more than one page the button says that the choices on the other pages go along. With a
  // single page it reads "Apply import".
  EXPECT_EQ(page->apply_text_q(), "Apply choices on all pages");
  page->go_to("import.next");
  EXPECT_EQ(page->page(), 1u);
  EXPECT_EQ(page->lines_q().size(), 1);
  EXPECT_EQ(page->page_summary_q(), "Page 2 of 2 · Entries 9–9 of 9");
  page->go_to("import.next");  // no page after the last
  EXPECT_EQ(page->page(), 1u);
  page->apply();
  // The page goes at once; the core gets the preview as it was shown.
  EXPECT_FALSE(page->open());
  EXPECT_FALSE(ws->import_page_open());
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->expected, shown.expected);
  EXPECT_EQ(applied->plan.entries, shown.plan.entries);
  hb::ConfigImportOutcome out;
  // The notice counts the records the core says it stored, not the lines on the page: seven
  // records from nine lines.
  out.stored = applied->expected;
  apply_done(std::move(out));
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(notices, std::vector<std::string>{"Imported 7 records."});
  EXPECT_EQ(ws->wait_count(), 0u);
}

TEST_F(Page, FailuresAndTheFileField) {
  // A preloaded text the core refuses: no page, the notice tells.
  page->choose_source(SecretString("Host\n"));
  // The errors of a failed call come in through the same callback as the answers, as the
  // unexpected side of the result.
  preview_done(std::unexpected(CodedError::core(ErrorCode::invalid_input)));
  EXPECT_FALSE(page->open());
  ASSERT_EQ(notices.size(), 1u);
  // `rfind` with position 0 finds the text only at the very start, so this tests the beginning of
  // the notice and leaves the rest of it open.
  EXPECT_EQ(notices[0].rfind("Could not import this file.", 0), 0u);
  // Without a text: the page opens on its file field; a refused file shows on the page.
  page->choose_file();
  ASSERT_TRUE(page->open());
  EXPECT_TRUE(page->choosing());
  // On the file field there is nothing yet to import, so no apply button is offered.
  EXPECT_TRUE(page->apply_text_q().isEmpty());
  // A path of blanks is dropped before any request is made; the count of 1 is still the one from
  // the preloaded text.
  page->read_file("  ");
  EXPECT_EQ(previewed.size(), 1u);
  page->read_file("/tmp/some config");
  ASSERT_EQ(previewed.size(), 2u);
  // The blank inside the path is kept, so the trimming that drops an empty entry must not cut a
  // real file name.
  EXPECT_EQ(previewed[1].file, std::filesystem::path("/tmp/some config"));
  // Other than with preloaded text, the page is open already, so the error is shown on it and the
  // user can try another file.
  preview_done(std::unexpected(CodedError::core(ErrorCode::unsupported)));
  EXPECT_TRUE(page->open());
  EXPECT_TRUE(page->page_error());
  // A stale preview refused at apply: the notice, nothing stored.
  page->read_file("/tmp/cfg");
  preview_done(preview_of("Host a\n"));
  // A good preview clears the error of the attempt before it, or the page would show fresh lines
  // under an old message.
  EXPECT_FALSE(page->page_error());
  EXPECT_EQ(page->apply_text_q(), "Apply import");
  page->apply();
  apply_done(std::unexpected(CodedError::core(ErrorCode::already_exists)));
  // A refused apply must not call `stored`, as nothing has changed in the vault.
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(notices.back(), "Could not apply this selection. Review the file and destination.");
  page->choose_file();
  page->read_file("/tmp/cfg");
  preview_done(preview_of("Host a\n"));
  page->apply();
  apply_done(std::unexpected(CodedError::core(ErrorCode::password_target_changed)));
  EXPECT_EQ(notices.back().rfind("A saved password belongs to a host whose address or user changed", 0), 0u);
  // Cancel closes; an answer that comes after it is dropped.
  page->choose_file();
  page->read_file("/tmp/late");
  page->cancel();  // refused while the wait runs
  EXPECT_TRUE(page->open());
  // Ends the wait by hand to get a page that can be closed while an answer is still on its way.
  // The wait is begun again before that answer is delivered, so the count stays in balance when
  // the late callback runs.
  ws->end_wait();
  page->cancel();
  EXPECT_FALSE(page->open());
  ws->begin_wait();
  preview_done(preview_of("Host late\n"));
  EXPECT_FALSE(page->open());
}

// "Host *" sets values but names no host, so the plan has no record. The page still opens and
// shows what was read, but it offers no button, and a direct call to apply sends nothing.
TEST_F(Page, NothingToImportOffersNoApply) {
  page->choose_source(SecretString("Host *\n  User x\n"));
  preview_done(preview_of("Host *\n  User x\n"));
  ASSERT_TRUE(page->open());
  EXPECT_TRUE(page->apply_text_q().isEmpty());
  page->apply();
  EXPECT_FALSE(applied);
}

// The line of a host the file names, as the view gets it.
QVariantMap alias_line(const ImportPageModel& page, const QString& alias) {
  // Searches just the lines on the current page. If the alias is not there the map is empty, its
  // values are invalid, and a comparison with a choice fails instead of passing by accident.
  for (const auto& v : page.lines_q())
    if (v.toMap().value("alias") == alias) return v.toMap();
  return {};
}

TEST_F(Page, EachAliasGoesWhereItsButtonsSendIt) {
  vault::records::Host legacy = vault::records::hosts::new_host("legacy.example", 1);
  legacy.name = "legacy";
  page->choose_source(SecretString(kConfig));
  preview_done(preview_of(kConfig));
  // No saved host: nothing to assign to.
  EXPECT_FALSE(page->has_targets());
  page->pick_target("app");
  EXPECT_FALSE(page->picking());
  // Set after the preview has arrived. The picker works further down without a new preview, so the
  // page asks for the saved hosts when they are needed.
  saved = {{legacy.id, legacy.name, legacy.address}};

  // The plan's own choices first: every alias of the file becomes a new host.
  auto gw = alias_line(*page, "gw");
  // "create", "existing" and "skip" are the words that the view uses for its buttons; the status
  // beside them is the text for the user.
  EXPECT_EQ(gw.value("choice"), "create");
  EXPECT_EQ(gw.value("status"), "New");
  for (const auto& v : page->lines_q())
    if (v.toMap().value("title").toString().startsWith("Local proxy command"))
      EXPECT_TRUE(v.toMap().value("alias").toString().isEmpty());

  // Skip: the same text planned again without the alias; the page changes with the answer.
  page->choose_destination("gw", "skip");
  // A choice does not edit the plan in place: the page sends the whole text again with a changed
  // map. An alias missing from that map is skipped, so gw must be gone from it while app keeps its
  // entry.
  ASSERT_EQ(previewed.size(), 2u);
  ASSERT_TRUE(previewed[1].text);
  EXPECT_EQ(previewed[1].text->view(), kConfig);
  ASSERT_TRUE(previewed[1].destinations);
  EXPECT_FALSE(previewed[1].destinations->contains("gw"));
  EXPECT_TRUE(previewed[1].destinations->contains("app"));
  EXPECT_EQ(alias_line(*page, "gw").value("choice"), "create");
  // The fake answer is planned from the map the page sent, so the checks after it cover the page's
  // request and not just its display.
  preview_done(preview_of(kConfig, {}, *previewed[1].destinations));
  EXPECT_EQ(ws->wait_count(), 0u);
  EXPECT_EQ(alias_line(*page, "gw").value("choice"), "skip");
  EXPECT_EQ(alias_line(*page, "gw").value("status"), "Skipped");
  EXPECT_EQ(page->destinations(), *previewed[1].destinations);
  // Its host behind it cannot go alone: refused, so the count drops by both.
  EXPECT_EQ(page->host_count_q(), "Hosts in preview · 2");
  // With gw skipped, app and outer have lost the host they jump through, and the extra hop of
  // outer falls away with it: only tunnel and v6 were left. Sending gw to a new host again brings
  // back all six.
  page->choose_destination("gw", "create");
  preview_done(preview_of(kConfig, {}, *previewed.back().destinations));
  EXPECT_EQ(page->host_count_q(), "Hosts in preview · 6");

  // Assign: the saved hosts, then one of them.
  page->pick_target("app");
  ASSERT_TRUE(page->picking());
  EXPECT_EQ(page->title_q(), "Choose a saved host");
  EXPECT_EQ(page->label_q(), "app");
  // The picker takes the place of the review on the same page, so the lines and the apply button
  // are gone until a host is chosen or the picker is left.
  EXPECT_TRUE(page->lines_q().isEmpty());
  EXPECT_TRUE(page->apply_text_q().isEmpty());
  ASSERT_EQ(page->targets_q().size(), 1);
  // The id ends the label because two saved hosts may share a name and an address, and an
  // assignment must hit the right one.
  EXPECT_EQ(page->targets_q()[0].toMap().value("label").toString().toStdString(),
            "legacy · legacy.example · " + legacy.id.to_string());
  // The first cancel leaves the picker only. A second one, with no picker open, closes the page.
  page->cancel();  // back to the lines, the page stays
  EXPECT_TRUE(page->open());
  EXPECT_FALSE(page->picking());
  EXPECT_EQ(page->title_q(), "Review SSH import");
  page->pick_target("app");
  page->assign_target(QString::fromStdString(legacy.id.to_string()));
  const core::config::Destination to_legacy{core::config::Destination::Kind::existing, legacy.id};
  // The assignment goes out as an existing destination with the id of the saved host; the alias's
  // old "create" entry is replaced under the same key.
  EXPECT_EQ(previewed.back().destinations->at("app"), to_legacy);
  // A failed plan keeps the lines and choices shown, and offers no apply.
  preview_done(std::unexpected(CodedError::core(ErrorCode::internal)));
  EXPECT_FALSE(page->picking());
  EXPECT_EQ(page->error_q(), "Could not apply this selection. Review the file and destination.");
  // The choices shown belong to the last plan that succeeded, so app still says "create" although
  // the request asked for something else. Apply stays off until a plan succeeds, as the user would
  // otherwise import something other than what was last asked for.
  EXPECT_EQ(alias_line(*page, "app").value("choice"), "create");
  EXPECT_TRUE(page->apply_text_q().isEmpty());
  page->apply();
  EXPECT_FALSE(applied);

  page->pick_target("app");
  page->assign_target(QString::fromStdString(legacy.id.to_string()));
  // The saved host is passed in this time, so the planner can find the record that the assignment
  // names.
  preview_done(preview_of(kConfig, {legacy}, *previewed.back().destinations));
  EXPECT_TRUE(page->error_q().isEmpty());
  auto app = alias_line(*page, "app");
  EXPECT_EQ(app.value("choice"), "existing");
  EXPECT_EQ(app.value("status").toString().toStdString(), "legacy · legacy.example · " + legacy.id.to_string());
  EXPECT_FALSE(page->apply_text_q().isEmpty());
  page->apply();
  ASSERT_TRUE(applied);
  // The destination travels with the preview, so the core stores app into the saved host and not
  // into a new one.
  EXPECT_EQ(applied->destinations.at("app"), to_legacy);
  apply_done(hb::ConfigImportOutcome{});

  // An answer that comes after the page closed is dropped.
  page->choose_source(SecretString(kConfig));
  preview_done(preview_of(kConfig));
  page->choose_destination("app", "skip");
  ws->end_wait();
  page->cancel();
  ws->begin_wait();
  preview_done(preview_of(kConfig, {}, *previewed.back().destinations));
  EXPECT_FALSE(page->open());
}

TEST_F(Page, TheHostPickerPagesThroughTheSavedHosts) {
  // Seventeen hosts fill two pages of eight and leave one for a third, so the jump to the last
  // page has somewhere to go.
  for (int i = 0; i < 17; ++i) {
    auto h = vault::records::hosts::new_host("h" + std::to_string(i) + ".example", 1);
    saved.push_back({h.id, "host " + std::to_string(i), h.address});
  }
  page->choose_source(SecretString(kConfig));
  preview_done(preview_of(kConfig));
  page->pick_target("gw");
  ASSERT_TRUE(page->picking());
  EXPECT_EQ(page->targets_q().size(), 8);
  EXPECT_EQ(page->page_summary_q(), "Page 1 of 3 · Entries 1–8 of 17");
  page->go_to("import.last_page");
  EXPECT_EQ(page->page(), 2u);
  ASSERT_EQ(page->targets_q().size(), 1);
  // The last page holds the host with index 16, which is 2 * 8 + 0: the picker keeps the order in
  // which the saved hosts were given.
  EXPECT_EQ(page->targets_q()[0].toMap().value("id").toString().toStdString(), saved[16].id.to_string());
  // Back to the lines on their first page; the picker starts on its first page again.
  page->cancel();
  EXPECT_EQ(page->page(), 0u);
  // The eight review lines fit on one page, and a single page gets no summary. The picker's three
  // pages must not leak into the review, which is why the page number goes back to 0 as well.
  EXPECT_TRUE(page->page_summary_q().isEmpty());
  page->pick_target("gw");
  EXPECT_EQ(page->page(), 0u);
  page->assign_target(QString::fromStdString(saved[16].id.to_string()));
  EXPECT_EQ(previewed.back().destinations->at("gw").host, saved[16].id);
}

TEST_F(Page, AliasesThatCannotAllGoWhereTheyWereSentBlockTheApply) {
  auto h = vault::records::hosts::new_host("saved.example", 1);
  h.name = "saved";
  saved.push_back({h.id, h.name, h.address});
  page->choose_source(SecretString(kConfig));
  // The saved host is in the vault but no alias of the file points to it, so at first nothing
  // stands in the way of the import.
  preview_done(preview_of(kConfig, {h}));
  EXPECT_FALSE(page->blocked());
  EXPECT_TRUE(page->can_apply());
  EXPECT_TRUE(page->blocked_text_q().isEmpty());
  page->pick_target("gw");
  page->assign_target(QString::fromStdString(h.id.to_string()));
  // The core answers for both aliases sent to the one saved host.
  auto both = *previewed.back().destinations;
  // The user sent gw to the saved host; the test sends app there too. Two aliases cannot both be
  // stored into one record, so the page must stop the import and say that a choice is open.
  both.insert_or_assign("app", core::config::Destination{core::config::Destination::Kind::existing, h.id});
  preview_done(preview_of(kConfig, {h}, both));
  EXPECT_TRUE(page->blocked());
  EXPECT_EQ(page->blocked_text_q().toStdString(), "Resolve the indicated options before importing this file.");
  EXPECT_FALSE(page->can_apply());
  // Apply checks the state itself, so a call that gets past the missing button has no effect
  // either.
  page->apply();
  EXPECT_FALSE(applied);
  // Sent to a new host again: ready.
  page->choose_destination("app", "create");
  preview_done(preview_of(kConfig, {h}, *previewed.back().destinations));
  EXPECT_FALSE(page->blocked());
  EXPECT_TRUE(page->can_apply());
}

// ---------------------------------------------------------------- JSON exports

namespace ji = hb::json_import;
const RecordId kSource = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4a99");

// Makes a field change that is not taken yet: the last member is its accepted flag. An absent
// `from` means the field is unset and shows as "Inherited". The id comes first in the arguments
// but fourth in the record.
vault::doc::FieldChange change(const RecordId& id, std::string path, std::optional<vault::doc::Json> from,
                               std::optional<vault::doc::Json> to) {
  return {std::move(path), std::move(from), std::move(to), id, false};
}

// The rows kept on `taken`, walked by the host book over the same analysis
// with nothing taken, take exactly the choices the lines show taken.
void expect_kept_rows_retake(const ji::Analysis& untaken, const ji::Analysis& taken,
                             const std::vector<ImportLine>& lines) {
  // Kept rows name their target by kind, id and field name. The check replays them on a copy with
  // nothing taken and then compares each line's choice with the original, so a choice that is lost
  // or lands on the wrong record shows up. Both analyses must have the same records, as the lines
  // were built from one and are used on both.
  auto again = untaken;
  for (const auto& s : kept_rows(taken, lines)) {
    auto r = hb::select_row(again, s);
    EXPECT_TRUE(r) << int(s.kind) << " " << s.id.to_string() << " " << s.name;
  }
  for (const auto& l : lines) EXPECT_EQ(choice_taken(again, l), choice_taken(taken, l)) << l.title << " · " << l.detail;
}

TEST(JsonRows, TunnelsAndSnippetsWithTheirChoices) {
  ji::Analysis a{.source_vault_id = kSource};
  auto db = vault::records::hosts::new_host("db.example", 1);
  db.name = "db";
  // A record is paired with what the vault already has for it. No second part means it is new;
  // with one, the line says that it exists.
  a.hosts = {{db, std::nullopt}};
  vault::records::Tunnel fresh;
  fresh.id = RecordId::make();
  fresh.name = "fresh";
  fresh.host_id = db.id;
  fresh.listen.where = vault::records::TcpEndpoint{"::1", 8080};
  fresh.target = vault::records::Endpoint{vault::records::TcpEndpoint{"localhost", 80}};
  // An empty set of devices and no set at all are different: the empty one shows "No devices",
  // while the reset one of the second tunnel shows "All devices".
  fresh.autostart_device_ids = vault::records::RecordSet{};
  auto kept = fresh;
  kept.id = RecordId::make();
  kept.name = "kept";
  kept.host_id = RecordId::make();  // not among the file's hosts
  kept.kind = vault::records::TunnelKind::dynamic;
  kept.target.reset();
  kept.listen.where = vault::records::UnixEndpoint{"/run/s.sock"};
  kept.autostart_device_ids.reset();
  // A disabled tunnel shows "Disabled" in the place where an enabled one shows how it starts.
  // Without a target, as a dynamic tunnel has none, the arrow part is missing too.
  kept.enabled = false;
  a.tunnels.pairs = {{fresh, std::nullopt}, {kept, vault::doc::Json::object()}};
  // The same change reads differently by tunnel. For the new one it is a plain sentence about
  // starting with the app; for the one already here it is a field with its old and new value.
  a.tunnels.changes = {change(fresh.id, "autostart", "manual", "on_app_start"),
                       change(kept.id, "autostart", "manual", "on_app_start"),
                       change(RecordId::make(), "name", "a", "b")};  // of no tunnel here: no line
  a.tunnels.skipped = {{RecordId::make(), "orphan"}};
  vault::records::Snippet same, added;
  same.id = RecordId::make();
  same.name = "same";
  added.id = RecordId::make();
  added.name = "added";
  // The three states give three results: a changed snippet is a conflict that offers a copy under
  // a new id, an added one is only named, an unchanged one gets no line. The flag at the end says
  // whether the copy is taken.
  a.snippets = {{same, vault::import::SnippetImportState::changed, false},
                {added, vault::import::SnippetImportState::added, false},
                {added, vault::import::SnippetImportState::unchanged, false}};
  // Copied before the first toggle, as the starting point for the replay at the end of the test.
  const auto untaken = a;
  const auto lines = json_rows(Language::English, a);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& l : lines) got.emplace_back(l.title, l.detail);
  // The toggles below work by position in this list: 3 is the snippet copy, 5 a tunnel without a
  // choice, 6 and 8 the start choices of the two tunnels.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Source vault", kSource.to_string()},
      {"db", "New · db.example"},
      {"orphan", "Tunnel skipped because its configuration or host route is incomplete · " +
                     a.tunnels.skipped[0].first.to_string()},
      {"same · Snippet ID conflict",
       "A copy gets a new ID and can be assigned to hosts manually. · " + same.id.to_string()},
      {"added", "New snippet"},
      {"fresh", "Local forwarding · db · [::1]:8080 → localhost:80 · Manual · No devices"},
      {"fresh", "Start this tunnel automatically when the app opens"},
      {"kept", "Dynamic forwarding · " + kept.host_id.to_string() + " · /run/s.sock · Disabled · All devices"},
      {"kept", "autostart · \"manual\" → \"on_app_start\""},
  };
  EXPECT_EQ(got, expected);
  // The copy and the start choice are taken and left on the lines themselves.
  EXPECT_EQ(choice_taken(a, lines[3]), false);
  EXPECT_TRUE(toggle_choice(a, lines[3]));
  EXPECT_TRUE(a.snippets[0].copy);
  EXPECT_EQ(choice_taken(a, lines[3]), true);
  EXPECT_TRUE(toggle_choice(a, lines[6]));
  EXPECT_TRUE(a.tunnels.changes[0].accepted);
  // A line that only informs refuses the toggle and has no choice state at all, which differs from
  // the `false` of a choice not yet taken.
  EXPECT_FALSE(toggle_choice(a, lines[5]));
  EXPECT_EQ(choice_taken(a, lines[5]), std::nullopt);
  // Kept as the host book's selections: the copy by id and name, the start by
  // the tunnel's id and field; the other tunnel's change, left, is not among them.
  EXPECT_TRUE(toggle_choice(a, lines[8]));
  // Toggled twice, so it ends as it began. It must not appear among the kept rows, which leaves
  // two and not three.
  EXPECT_TRUE(toggle_choice(a, lines[8]));
  const auto selections = kept_rows(a, lines);
  ASSERT_EQ(selections.size(), 2u);
  // The kind tells the host book how to read the id and the name: here 9 stands for the copy of a
  // snippet and 12 for a field of a tunnel. The selections come in the order of the lines.
  EXPECT_EQ(std::tuple(selections[0].kind, selections[0].id, selections[0].name),
            std::tuple(std::uint8_t{9}, same.id, same.name));
  EXPECT_EQ(std::tuple(selections[1].kind, selections[1].id, selections[1].name),
            std::tuple(std::uint8_t{12}, fresh.id, std::string("autostart")));
  expect_kept_rows_retake(untaken, a, lines);
}

TEST(JsonRows, ServerKeysNewKeptAndChanged) {
  ji::Analysis a{.source_vault_id = kSource};
  vault::records::KnownRecord fresh, revoked;
  fresh.id = RecordId::make();
  fresh.host_patterns = {"db.example", "10.0.0.5"};
  fresh.key_type = "ssh-ed25519";
  revoked = fresh;
  revoked.id = RecordId::make();
  revoked.marker = vault::records::KnownHostMarker::revoked;
  auto here = fresh;
  here.id = RecordId::make();
  // One record is new and one is paired with itself, so it exists here. The revoked one stands
  // apart, among those the vault keeps whatever the file says. All three share the same patterns,
  // so state, marker and fingerprint have to tell them apart.
  a.known_hosts.pairs = {{fresh, std::nullopt}, {here, here}};
  a.known_hosts.kept_revocations = {revoked};
  a.known_hosts.changes = {change(here.id, "comment", std::nullopt, "rack 4")};
  a.fingerprints = {{fresh.id, "SHA256:abc"}, {revoked.id, "SHA256:def"}};
  const auto lines = json_rows(Language::English, a);
  ASSERT_EQ(lines.size(), 5u);
  // The record here the file changes, marked near the top with its field.
  EXPECT_EQ(lines[1], (ImportLine{"db.example, 10.0.0.5", "Saved server key · Changed: Comment"}));
  EXPECT_EQ(lines[2], (ImportLine{"db.example, 10.0.0.5", "Existing revocation kept · @revoked ssh-ed25519 SHA256:def"}));
  // No marker: two spaces after the dot.
  EXPECT_EQ(lines[3], (ImportLine{"db.example, 10.0.0.5", "New server key record ·  ssh-ed25519 SHA256:abc"}));
  // The change is titled by the record's id, because the patterns alone would fit three records of
  // this test.
  EXPECT_EQ(lines[4].title, here.id.to_string() + " · Comment");
  EXPECT_TRUE(toggle_choice(a, lines[4]));
  EXPECT_TRUE(a.known_hosts.changes[0].accepted);
}

TEST(JsonRows, TheFileItsHostsAndEachChangeInTheirOrder) {
  const std::vector<ImportLine> only_source = {{"Source vault", kSource.to_string()}};
  // An analysis with no records still says which vault it came from, so the list is never empty
  // for an export.
  EXPECT_EQ(json_rows(Language::English, ji::Analysis{.source_vault_id = kSource}), only_source);

  ji::Analysis a{.source_vault_id = kSource};
  auto v6 = vault::records::hosts::new_host("fe80::1", 1);
  v6.name = "v6 \u202e";
  v6.params.user = "root";
  v6.params.port = 2222;
  auto bare = vault::records::hosts::new_host("fe80::2", 1);
  bare.name = "bare";
  auto inner = vault::records::hosts::new_host("inner.example", 1);
  inner.name = "inner";
  // Jumps through both other hosts. A JSON line names the hops by id, in the order of the chain.
  inner.params.jump = vault::records::JumpChain{{v6.id, bare.id}};
  a.hosts = {{v6, std::nullopt}, {bare, bare}, {inner, std::nullopt}};
  vault::records::Tag tag{RecordId::make(), 1, 1, "prod", "#33aa55"};
  vault::records::Group group{RecordId::make(), 1, 1, "Servers", std::nullopt, {}, std::nullopt, {}};
  a.tags = {{tag, std::nullopt}};
  a.groups = {{group, std::nullopt}};
  a.source_defaults_apply = true;
  a.deleted = {{RecordId::make(), "gone"}};
  a.left_out = {{"keys", 3}};
  // Covers both forms of a left side: unset gives "Inherited", a stored 22 gives the number.
  // Values are printed as JSON, so texts have quotes and numbers have none.
  a.host_changes = {change(bare.id, "params.user", std::nullopt, vault::doc::Json("ops")),
                    change(bare.id, "params.port", 22, 2200)};
  a.tag_changes = {change(tag.id, "color", "#000000", "#33aa55")};
  a.group_changes = {change(group.id, "name", "Old", "Servers")};
  const auto lines = json_rows(Language::English, a);
  // Nine lines describe the file and its records, then one line follows for each changed field. An
  // IPv6 address is bracketed when a port follows it, as in [fe80::1]:2222, and stands bare
  // without one. The host bare also lists its changed fields up front, as "User, Port".
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Source vault", kSource.to_string()},
      {"v6 \\u{202e}", "New · root@[fe80::1]:2222"},
      {"bare", "Existing · Changed: User, Port · fe80::2"},
      {"inner", "New · inner.example · ProxyJump " + v6.id.to_string() + ", " + bare.id.to_string()},
      {"prod", "New tag · #33aa55"},
      {"Connection defaults", "Source defaults apply to the imported hosts only."},
      {"Servers", "New group · " + group.id.to_string()},
      {"gone", "Skipped · " + a.deleted[0].first.to_string()},
      {"Skipped", "keys · 3"},
      {"bare · User", "Inherited → \"ops\""},
      {"bare · Port", "22 → 2200"},
      {"prod · Colour", "\"#000000\" → \"#33aa55\""},
      {group.id.to_string() + " · Name", "\"Old\" → \"Servers\""},
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].title, expected[i].first) << i;
    EXPECT_EQ(lines[i].detail, expected[i].second) << i;
    // Only the lines from index 9 on stand for a field change; the others must give no pointer.
    EXPECT_EQ(change_of(a, lines[i]) != nullptr, i >= 9) << i;
  }
  // The pointer leads into the analysis itself, so a toggle through a line writes to the change
  // that will be committed.
  EXPECT_EQ(change_of(a, lines[10]), &a.host_changes[1]);
  // The same lines in German: only the system's texts change.
  const auto de = json_rows(Language::German, a);
  ASSERT_EQ(de.size(), lines.size());
  EXPECT_NE(de[0].title, lines[0].title);
  EXPECT_EQ(de[1].title, lines[1].title);
  // Compares from the arrow on, since the word for an unset value before it is translated and the
  // value after it is not.
  EXPECT_EQ(de[9].detail.substr(de[9].detail.find(" → ")), " → \"ops\"");
  // Each field by its German label, never by its stored path.
  EXPECT_EQ(de[2].detail, "Vorhanden · Geändert: Benutzer, Port · fe80::2");
  EXPECT_EQ(de[9].title, "bare · Benutzer");
  EXPECT_EQ(de[11].title, "prod · Farbe");
  EXPECT_EQ(change_of(a, lines[12]), &a.group_changes[0]);
}

// Fields by their labels in both languages; a variable or tag by the family's
// label and its own name; a field without a label keeps its path.
TEST(JsonRows, FieldLabels) {
  struct Case {
    const char* path;
    const char* en;
    const char* de;
  };
  // A family label is joined to the rest of the path, so "params.env.LANG" becomes the label and
  // "LANG", and the name itself is not translated. "params.env." has no name after its dot and
  // falls back to the raw path, as does a field without a label.
  const Case cases[] = {
      {"params.key_ids", "Keys", "Schlüssel"},
      {"params.port", "Port", "Port"},
      {"params.env.LANG", "Environment variable · LANG", "Umgebungsvariable · LANG"},
      {"tag_ids.0190e0a1-0000-7000-8000-000000000001", "Tags · 0190e0a1-0000-7000-8000-000000000001",
       "Tags · 0190e0a1-0000-7000-8000-000000000001"},
      {"params.env.", "params.env.", "params.env."},
      {"confirm_policy", "Confirmation", "Bestätigung"},
      {"scrollback_lines", "scrollback_lines", "scrollback_lines"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(field_label(Language::English, c.path), c.en) << c.path;
    EXPECT_EQ(field_label(Language::German, c.path), c.de) << c.path;
  }
}

TEST(JsonRows, DevicesKeysCertificatesKeyChecksAndPasswords) {
  ji::Analysis a{.source_vault_id = kSource};
  const RecordId laptop = RecordId::make(), phone = RecordId::make();
  // The last member marks a device as removed at its source. It still gets a line, with a
  // different title.
  a.source_devices = {{laptop, "laptop", "linux", false}, {phone, "phone \u202e", "android", true}};
  auto db = vault::records::hosts::new_host("db.example", 1);
  db.name = "db";
  a.hosts = {{db, db}};
  vault::records::SoftwareKey whole, locked, bare, here;
  for (auto* k : {&whole, &locked, &bare, &here}) k->id = RecordId::make();
  whole.name = "whole";
  locked.name = "locked";
  bare.name = "bare";
  here.name = "here";
  // The four keys cover what a file can bring: the private part, a locked private part, the public
  // part alone, and a key that is already here. Only the first one offers its private part as a
  // choice; the fourth shows up through its changed name.
  a.keys = {{whole, std::nullopt, "SHA256:w", std::make_shared<const SecretBytes>(4), false, false},
            {locked, std::nullopt, "SHA256:l", nullptr, true, false},
            {bare, std::nullopt, "SHA256:b", nullptr, false, false},
            {here, here, "SHA256:h", nullptr, false, false}};
  a.key_changes = {change(here.id, "name", "old", "here")};
  vault::records::Certificate cert;
  cert.id = RecordId::make();
  cert.name = "ci cert";
  // The same certificate twice, once under its own id and once as a copy with a new one. The title
  // tells which, and both are choices.
  a.certificates = {{cert, "ci · deploy", false, false}, {cert, "ci · deploy", true, false}};
  a.skipped_certificates = {{RecordId::make(), "orphan cert"}};
  // The times are milliseconds since 1970. The 0 gives 1970-01-01 00:00:00, and 1798851845000 is
  // 1798851845 seconds, which gives 2027-01-02 01:04:05 UTC.
  const vault::records::KeyDeployment was{vault::records::DeploymentState::unknown, 0, laptop},
      now{vault::records::DeploymentState::deployed, 1798851845000, laptop};
  // A planned check is found by its pair of key id and host id. The new state stands first in the
  // record and the one it replaces second, while the line shows them in order of time, old to new.
  a.key_checks.planned[{whole.id, db.id}] = {now, was, false};
  const RecordId gone = RecordId::make();
  a.key_checks.skipped = {{bare.id, gone}};
  using L = vault::params::ParamLayer::Kind;
  // The first flag decides the wording: true replaces a saved password, false saves one where
  // there is none. The defaults entry has no host and no name, so its title is "Connection
  // defaults".
  a.passwords = {{{L::host, db.id}, "db", nullptr, true, false}, {{L::defaults, RecordId{}}, "", nullptr, false, false}};
  const auto untaken = a;

  const auto lines = json_rows(Language::English, a);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Source vault", kSource.to_string()},
      {"Source device · laptop", "linux · " + laptop.to_string()},
      {"Removed source device · phone \\u{202e}", "android · " + phone.to_string()},
      {"db", "Existing · db.example"},
      {"here", "Saved key · Changed: Name"},
      {"Skipped incomplete key check", bare.id.to_string() + " · " + gone.to_string()},
      {"Recorded key check · db · " + whole.id.to_string(),
       "Unknown · 1970-01-01 00:00:00 UTC · " + laptop.to_string() + " → Deployed · 2027-01-02 01:04:05 UTC · " +
           laptop.to_string()},
      {"orphan cert", "Skipped incomplete certificate or missing key · " + a.skipped_certificates[0].first.to_string()},
      {"ci cert · Import user certificate for this key", "ci · deploy"},
      {"ci cert · Import user certificate with a new ID", "ci · deploy"},
      {"whole", "Import matching private key · SHA256:w"},
      {"locked", "Private key locked · import public key and host assignments only · SHA256:l"},
      {"bare", "Public key only · SHA256:b"},
      {"db · SSH password", "Replace the saved password with the password from this file"},
      {"Connection defaults · SSH password", "Save the password from this file"},
      {"here · Name", "\"old\" → \"here\""},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& l : lines) got.emplace_back(l.title, l.detail);
  EXPECT_EQ(got, expected);
  // Every choice starts untaken and flips its own flag, and only that one.
  struct Flip {
    std::size_t line;
    const bool* flag;
  };
  // Ties each choice line to the flag it must flip. The pointers lead into the analysis, so its
  // containers must not grow while the loop runs. Checking the flag itself shows that the toggle
  // reached the right record.
  const std::vector<Flip> flips = {{6, &a.key_checks.planned.begin()->second.accepted},
                                   {8, &a.certificates[0].take},
                                   {9, &a.certificates[1].take},
                                   {10, &a.keys[0].take_private},
                                   {13, &a.passwords[0].take},
                                   {14, &a.passwords[1].take},
                                   {15, &a.key_changes[0].accepted}};
  for (const auto& f : flips) {
    SCOPED_TRACE(lines[f.line].title);
    EXPECT_EQ(choice_taken(a, lines[f.line]), false);
    EXPECT_TRUE(toggle_choice(a, lines[f.line]));
    EXPECT_TRUE(*f.flag);
    EXPECT_EQ(choice_taken(a, lines[f.line]), true);
  }
  EXPECT_FALSE(a.keys[1].take_private);
  for (std::size_t i : {1u, 4u, 5u, 7u, 11u, 12u}) EXPECT_EQ(choice_taken(a, lines[i]), std::nullopt) << i;
  // Both certificates share an id here, so the host book finds the first for
  // both; every other choice is kept as the row it is.
  a.certificates[1].take = false;
  std::vector<std::uint8_t> kinds;
  for (const auto& k : kept_rows(a, lines)) kinds.push_back(k.kind);
  // In line order: the key check, the first certificate, the private key, the two passwords, the
  // key's name. The second certificate was put back first, as a selection by id could not tell it
  // from the first.
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{11, 10, 8, 6, 6, 3}));
  expect_kept_rows_retake(untaken, a, lines);
}

TEST(JsonRows, HardwareAndSecurityKeysWithTheirHandlesAndChoices) {
  ji::Analysis a{.source_vault_id = kSource};
  const RecordId laptop = RecordId::make(), elsewhere = RecordId::make();
  a.source_devices = {{laptop, "laptop \u202e", "linux", false}};
  auto hardware = [](std::string name, const RecordId& device, vault::records::KeyState state) {
    vault::records::HardwareKey k;
    k.id = RecordId::make();
    k.name = std::move(name);
    k.device_id = device;
    k.state = state;
    return k;
  };
  using KS = vault::records::KeyState;
  const auto fresh = hardware("tpm new", laptop, KS::active), kept = hardware("tpm here", laptop, KS::active),
             copied = hardware("tpm copy", elsewhere, KS::invalidated);
  const RecordId source_of_copy = RecordId::make();
  // The flag beside the record says whether it would be added. The third key is added under an id
  // of its own, so its line shows the id in the file, an arrow and the new id. Its device is not
  // among those of the source, so there is no name to show after the id.
  a.hardware_keys = {{{fresh, true}, fresh.id, "SHA256:n"},
                     {{kept, false}, kept.id, "SHA256:k"},
                     {{copied, true}, source_of_copy, "SHA256:c"}};
  a.hardware_changes = {change(kept.id, "name", "old tpm", "tpm here")};
  vault::records::FidoRecord offered, handed, differs, here;
  for (auto* k : {&offered, &handed, &differs, &here}) k->id = RecordId::make();
  offered.name = "public only";
  handed.name = "with handle";
  differs.name = "other handle";
  here.name = "here already";
  // The four cases differ in their handles: none at all, one the file brings, one that differs
  // from the stored one, one stored already. Only the second can be taken. The third keeps what is
  // stored and offers no choice, and the fourth, with no change and nothing to offer, has no line.
  a.security_keys = {{offered, std::nullopt, offered.id, false, std::nullopt, std::nullopt, false, false, "SHA256:o"},
                     {handed, std::nullopt, handed.id, false, std::nullopt, vault::Bytes{1}, false, false, "SHA256:h"},
                     {differs, differs, differs.id, false, vault::Bytes{2}, std::nullopt, true, false, "SHA256:d"},
                     {here, here, here.id, false, vault::Bytes{3}, std::nullopt, false, false, "SHA256:a"}};
  a.security_changes = {change(differs.id, "authenticator_label", "old", "new")};
  const auto untaken = a;

  const auto lines = json_rows(Language::English, a);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Source vault", kSource.to_string()},
      {"Source device · laptop \\u{202e}", "linux · " + laptop.to_string()},
      {"tpm here", "Saved key · Changed: Name"},
      {"other handle", "Saved key · Changed: Authenticator label"},
      {"tpm new", "Public hardware key from device · " + laptop.to_string() + " · laptop \\u{202e}"},
      {"tpm here", "Existing hardware key from device · " + laptop.to_string() + " · laptop \\u{202e}"},
      {"tpm copy", "Public copy under a separate ID for device · " + elsewhere.to_string() + " · tpm2 · " +
                       source_of_copy.to_string() + " → " + copied.id.to_string() + " · Invalidated"},
      {"public only", "SHA256:o · Public FIDO identity only · a credential handle is needed for sign-in"},
      {"with handle", "SHA256:h · Import the FIDO credential handle"},
      {"other handle", "SHA256:d · Different FIDO credential handle · keep the stored handle"},
      {"tpm here · Name", "\"old tpm\" → \"tpm here\""},
      {"other handle · Authenticator label", "\"old\" → \"new\""},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& l : lines) got.emplace_back(l.title, l.detail);
  EXPECT_EQ(got, expected);
  // Three of the twelve lines are choices: the handle the file brings and the two field changes.
  const std::vector<std::pair<std::size_t, const bool*>> flips = {{8, &a.security_keys[1].take_handle},
                                                                  {10, &a.hardware_changes[0].accepted},
                                                                  {11, &a.security_changes[0].accepted}};
  for (const auto& [line, flag] : flips) {
    SCOPED_TRACE(lines[line].title);
    EXPECT_EQ(choice_taken(a, lines[line]), false);
    EXPECT_TRUE(toggle_choice(a, lines[line]));
    EXPECT_TRUE(*flag);
  }
  for (std::size_t i : {2u, 3u, 4u, 5u, 6u, 7u, 9u}) EXPECT_EQ(choice_taken(a, lines[i]), std::nullopt) << i;
  // The handle is kept by the id the key goes under here, beside the field changes.
  const auto selections = kept_rows(a, lines);
  ASSERT_EQ(selections.size(), 3u);
  // The numbers match the earlier lists in kind but not in value: 13 is the handle, 5 a field of a
  // hardware key and 7 a field of a security key. Each kind has its own number, so a field "name"
  // is not looked up in the wrong list.
  EXPECT_EQ(std::pair(selections[0].kind, selections[0].id), std::pair(std::uint8_t{13}, handed.id));
  EXPECT_EQ(std::pair(selections[1].kind, selections[1].name), std::pair(std::uint8_t{5}, std::string("name")));
  EXPECT_EQ(std::pair(selections[2].kind, selections[2].name),
            std::pair(std::uint8_t{7}, std::string("authenticator_label")));
  expect_kept_rows_retake(untaken, a, lines);
  // The German lines carry the same facts in their words.
  const auto de = json_rows(Language::German, a);
  ASSERT_EQ(de.size(), lines.size());
  EXPECT_NE(de[4].detail, lines[4].detail);
  EXPECT_NE(de[4].detail.find(laptop.to_string()), std::string::npos);
}

TEST(JsonRows, KeysWithTheFilesHostsThatOfferThemAndThePolicyEachMeets) {
  ji::Analysis a{.source_vault_id = kSource};
  const RecordId web = RecordId::make(), db = RecordId::make(), ci = RecordId::make();
  vault::records::FidoRecord used, unused;
  used.id = RecordId::make();
  used.name = "yubi";
  unused.id = RecordId::make();
  unused.name = "spare";
  // The list at the end holds the file's hosts that offer the key. With two hosts the key gets two
  // lines and no "public only" line; with none it gets that one line.
  a.security_keys = {
      {used, std::nullopt, used.id, false, std::nullopt, std::nullopt, false, false, "SHA256:y", {{web, "web"}, {db, "db \u202e"}}},
      {unused, std::nullopt, unused.id, false, std::nullopt, std::nullopt, false, false, "SHA256:s", {}}};
  using CP = vault::records::ConfirmPolicy;
  const RecordId every = RecordId::make(), timed = RecordId::make(), device = RecordId::make();
  // A policy with two hosts also gives two lines, so three policies make four. The timed one keeps
  // its number of seconds, 300, in the text.
  a.key_policies = {{every, "deploy", "SHA256:e", {{web, "web"}, {ci, "ci"}}, CP::every_use()},
                    {timed, "laptop", "SHA256:t", {{db, "db \u202e"}}, CP::timed(300)},
                    {device, "tpm", "SHA256:d", {{ci, "ci"}}, CP::device_unlock()}};
  const auto lines = json_rows(Language::English, a);
  const std::string kept = " · Keep this key\u2019s confirmation policy · ";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Source vault", kSource.to_string()},
      // A key the file's hosts offer: one line per host, and no "public only" line.
      {"yubi → web · " + web.to_string(), "SHA256:y"},
      {"yubi → db \\u{202e} · " + db.to_string(), "SHA256:y"},
      {"spare", "SHA256:s · Public FIDO identity only · a credential handle is needed for sign-in"},
      {"deploy → web · " + web.to_string(), "SHA256:e" + kept + "Confirm every use"},
      {"deploy → ci · " + ci.to_string(), "SHA256:e" + kept + "Confirm every use"},
      {"laptop → db \\u{202e} · " + db.to_string(), "SHA256:t" + kept + "Confirm again after 300 seconds"},
      {"tpm → ci · " + ci.to_string(), "SHA256:d" + kept + "Device unlock"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& l : lines) got.emplace_back(l.title, l.detail);
  EXPECT_EQ(got, expected);
  // None is a field to take; each policy line picks its host for its key.
  for (const auto& l : lines) EXPECT_EQ(choice_taken(a, l), std::nullopt) << l.title;
  // Pairs the index of the policy in `key_policies` with a host, line by line from index 4 on.
  // "deploy" is policy 0 and comes twice, once for each of its hosts.
  const std::vector<std::pair<std::size_t, RecordId>> picks{{0, web}, {0, ci}, {1, db}, {2, ci}};
  for (std::size_t i = 0; i < picks.size(); ++i) {
    const auto& l = lines[4 + i];
    EXPECT_EQ(l.choice, ImportLine::Choice::key_host) << l.title;
    EXPECT_EQ(l.change, picks[i].first) << l.title;
    EXPECT_EQ(l.host, picks[i].second) << l.title;
  }
  // The lines of the security keys also name a host, but they must not count as a choice of one.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(lines[i].choice, ImportLine::Choice::key_host) << lines[i].title;
  const auto de = json_rows(Language::German, a);
  ASSERT_EQ(de.size(), lines.size());
  EXPECT_EQ(de[6].detail, "SHA256:t · Bestätigungsregel dieses Schlüssels behalten · Nach 300 Sekunden erneut bestätigen");
}

struct JsonPage : Page {
  void SetUp() override {
    // Must come before the base SetUp, which reads the flag when it builds the page's calls.
    with_json = true;
    Page::SetUp();
  }
};

TEST_F(JsonPage, AnExportIsReviewedChosenFromAndCommitted) {
  auto db = vault::records::hosts::new_host("db.example", 1);
  db.name = "db";
  // The host exists already and the only thing to import is one changed field. With that field
  // left as it is, the import would do nothing, so this analysis shows when the apply button
  // appears.
  ji::Analysis only_change{.source_vault_id = kSource};
  only_change.hosts = {{db, db}};
  only_change.host_changes = {change(db.id, "address", "db.example", "db2.example")};

  page->choose_file();
  page->read_file("/tmp/export.json");
  ASSERT_EQ(analysed, std::vector<std::filesystem::path>{"/tmp/export.json"});
  // With the JSON calls in place a file is analysed as an export first; the ssh_config preview is
  // asked only if the analysis says it is no JSON.
  EXPECT_TRUE(previewed.empty());
  analyse_done(std::optional(only_change));
  ASSERT_TRUE(page->open());
  EXPECT_FALSE(page->choosing());
  EXPECT_EQ(page->label_q(), "/tmp/export.json");
  EXPECT_EQ(page->host_count_q(), "Hosts in preview · 1");
  // Nothing is taken until the user takes it: no apply yet.
  const auto lines = page->lines_q();
  ASSERT_EQ(lines.size(), 3);
  // The button says what a click will do and not the present state: "Use imported value" while the
  // change is not taken, "Keep current value" after it is.
  EXPECT_EQ(lines[2].toMap().value("choiceText"), "Use imported value");
  EXPECT_TRUE(page->apply_text_q().isEmpty());
  page->choose_field(2);
  EXPECT_EQ(page->lines_q()[2].toMap().value("choiceText"), "Keep current value");
  EXPECT_EQ(page->apply_text_q(), "Apply import");
  page->choose_field(2);
  EXPECT_TRUE(page->apply_text_q().isEmpty());
  page->choose_field(1);  // not a choice: nothing
  // The page has three lines, so index 7 lies past the end. It must be ignored, not read.
  page->choose_field(7);
  EXPECT_TRUE(page->apply_text_q().isEmpty());
  // Destinations belong to an ssh_config: nothing is asked.
  page->choose_destination("db", "skip");
  EXPECT_TRUE(previewed.empty());
  EXPECT_EQ(ws->wait_count(), 0u);

  page->choose_field(2);
  page->apply();
  EXPECT_FALSE(page->open());
  ASSERT_TRUE(committed);
  ASSERT_EQ(committed->host_changes.size(), 1u);
  // The commit gets the analysis with the flags as the user left them, and beside it the same
  // choices as rows.
  EXPECT_TRUE(committed->host_changes[0].accepted);
  // The row kept goes with it, as the host book reads it.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(std::tuple(kept[0].kind, kept[0].id, kept[0].name), std::tuple(std::uint8_t{0}, db.id, std::string("address")));
  // One record gives the singular "record"; seven gave "records" in the ssh_config test.
  commit_done(std::size_t{1});
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(notices.back(), "Imported 1 record.");

  // The refusals of the commit, each in its own words.
  struct Case {
    ErrorCode code;
    std::string notice;
  };
  // The first two codes have a wording of their own, and the third stands for an error without
  // one, which gets the general sentence.
  for (const auto& c : {Case{ErrorCode::already_exists, "The data changed on another device meanwhile."},
                        Case{ErrorCode::password_target_changed, "A saved password belongs to a host"},
                        Case{ErrorCode::internal, "Could not apply this selection."}}) {
    page->choose_file();
    page->read_file("/tmp/export.json");
    auto a = only_change;
    a.hosts[0].existing.reset();  // a new host needs no choice
    analyse_done(std::optional(a));
    EXPECT_EQ(page->apply_text_q(), "Apply import");
    page->apply();
    commit_done(std::unexpected(CodedError::core(c.code)));
    EXPECT_EQ(notices.back().rfind(c.notice, 0), 0u) << notices.back();
  }
  // Still the 1 from the successful commit before the loop: none of the three refusals reported
  // anything as stored.
  EXPECT_EQ(stored, 1);

  // No JSON: the file is an ssh_config; JSON that is no export: the page says so.
  page->choose_file();
  page->read_file("/tmp/config");
  analyse_done(std::optional<ji::Analysis>{});
  ASSERT_EQ(previewed.size(), 1u);
  // The same path is handed on to the ssh_config preview, so the user does not have to name the
  // file again.
  EXPECT_EQ(previewed[0].file, std::filesystem::path("/tmp/config"));
  preview_done(preview_of("Host a\n"));
  EXPECT_TRUE(page->lines_q()[0].toMap().value("alias") == "a");
  page->cancel();
  page->choose_file();
  page->read_file("/tmp/other.json");
  analyse_done(std::unexpected(CodedError::core(ErrorCode::invalid_input)));
  EXPECT_TRUE(page->open());
  EXPECT_EQ(page->error_q().toStdString().rfind("Could not import this file.", 0), 0u);
}

// A key under a passphrase: its field opens on its line, each try goes to
// the core, a wrong one says so and leaves fewer tries, the third failure
// ends the offer; an opened key becomes a private-key choice in its place,
// on the page it was on.
TEST_F(JsonPage, ALockedKeyUnlocksInAtMostThreeTries) {
  ji::Analysis a{.source_vault_id = kSource};
  // Eight hosts and the source line take the indices 0 to 8, which puts the two keys at 9 and 10,
  // on the second page. This shows that an unlock leaves the user on the page where the key is.
  for (int i = 0; i < 8; ++i) {
    auto h = vault::records::hosts::new_host("h" + std::to_string(i) + ".example", 1);
    h.name = "h" + std::to_string(i);
    a.hosts.push_back({h, std::nullopt});
  }
  vault::records::SoftwareKey locked, other;
  locked.id = RecordId::make(), locked.name = "locked";
  other.id = RecordId::make(), other.name = "other";
  // A locked key carries its text but no private part. The unlock call needs that text, and a key
  // opened later has it the other way round.
  a.keys = {{locked, std::nullopt, "SHA256:l", nullptr, true, false, std::make_shared<const SecretString>("LOCKED")},
            {other, std::nullopt, "SHA256:o", nullptr, true, false, std::make_shared<const SecretString>("OTHER")}};
  auto open_with = [&](const ji::Analysis& an) {
    page->choose_file();
    page->read_file("/tmp/export.json");
    analyse_done(std::optional(an));
  };
  open_with(a);
  // The source line and eight hosts come first: the keys are on page 2.
  ASSERT_EQ(page->lines().size(), 11u);
  const int line = 9;
  EXPECT_EQ(page->lines()[line].choice, ImportLine::Choice::locked_key);
  page->go_to("import.next");
  // Looks a line up by its index in the whole list and not by its place on the page. It gives an
  // empty map when the line is on another page.
  auto shown = [&](int index) {
    for (const auto& v : page->lines_q())
      if (v.toMap().value("index").toInt() == index) return v.toMap();
    return QVariantMap{};
  };
  // The state counts the tries left, so it starts at 3 and falls to 2, 1 and 0 in the loop below.
  EXPECT_EQ(shown(line).value("lockState"), 3);
  EXPECT_EQ(shown(line).value("unlockOpen"), false);

  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    page->start_unlock(line);
    EXPECT_EQ(page->unlocking(), line);
    EXPECT_EQ(shown(line).value("unlockOpen"), true);
    page->set_unlock_passphrase(QString("wrong %1").arg(attempt));
    page->submit_unlock();
    // The field closes as soon as the try is sent, before the answer is there, so the passphrase
    // does not stay on the page.
    EXPECT_EQ(page->unlocking(), -1);  // the field goes with its text
    ASSERT_EQ(unlock_tries.size(), std::size_t(attempt));
    EXPECT_EQ(unlock_tries.back(), "wrong " + std::to_string(attempt));
    EXPECT_EQ(ws->wait_count(), 1u);
    // A wrong passphrase comes back as a failed authentication from the vault code. It uses up one
    // try: after attempt 2 the state is 3 - 2 = 1.
    unlock_done(std::unexpected(CodedError::from_vault(vault::VaultError::of(vault::VaultError::Kind::authentication_failed))));
    EXPECT_EQ(ws->wait_count(), 0u);
    EXPECT_EQ(page->error_q(), "The key could not be unlocked. You can still import its public identity.");
    EXPECT_EQ(shown(line).value("lockState"), 3 - attempt);
    EXPECT_EQ(page->page(), 1u);
  }
  // No fourth try: the button is gone and a start does nothing.
  page->start_unlock(line);
  EXPECT_EQ(page->unlocking(), -1);
  page->submit_unlock();
  EXPECT_EQ(unlock_tries.size(), 3u);
  // The other key keeps its own three tries; a line that is no locked key opens nothing.
  page->start_unlock(line + 1);
  EXPECT_EQ(page->unlocking(), line + 1);
  page->start_unlock(2);
  EXPECT_EQ(page->unlocking(), line + 1);

  // A fresh analysis: wrong once, then right; the line becomes the choice in its place.
  open_with(a);
  // Opening the export again brings a new analysis and with it three new tries, although the same
  // key had none left before.
  page->go_to("import.next");
  page->start_unlock(line);
  page->set_unlock_passphrase("wrong");
  page->submit_unlock();
  unlock_done(std::unexpected(CodedError::from_vault(vault::VaultError::of(vault::VaultError::Kind::authentication_failed))));
  page->start_unlock(line);
  page->set_unlock_passphrase("right");
  page->submit_unlock();
  EXPECT_EQ(unlock_tries.back(), "right");
  // Plays the core's answer: the same key with the lock and its text gone and a private part in
  // their place.
  auto opened = a.keys[0];
  opened.locked = false;
  opened.locked_text.reset();
  opened.private_key = std::make_shared<const SecretBytes>(4);
  unlock_done(opened);
  EXPECT_TRUE(page->error_q().isEmpty());
  EXPECT_EQ(page->page(), 1u);
  // The count stays at 11 because the opened key replaces its own line. If it moved, the index the
  // user is looking at would point to another key.
  ASSERT_EQ(page->lines().size(), 11u);
  EXPECT_EQ(page->lines()[line].choice, ImportLine::Choice::private_key);
  EXPECT_EQ(page->lines()[line].detail, "Import matching private key · SHA256:l");
  EXPECT_EQ(shown(line).value("choiceText"), "Use imported value");
  // Opening a key does not take it. The private part is imported only when the user chooses it, as
  // with any other choice.
  page->choose_field(line);
  // A locked vault: apply changes nothing, the page stays with its choices.
  ws->set_locked(true);
  page->apply();
  EXPECT_TRUE(page->open());
  EXPECT_FALSE(committed);
  // No wait may be started for an apply that is refused at once, as no answer would come to end
  // it.
  EXPECT_EQ(ws->wait_count(), 0u);
  ws->set_locked(false);
  page->apply();
  ASSERT_TRUE(committed);
  EXPECT_TRUE(committed->keys[0].take_private);
  EXPECT_TRUE(committed->keys[0].private_key);
  ASSERT_EQ(kept.size(), 1u);
  // The kind is 8, the same as for a private key that was never locked, so the host book treats
  // both alike.
  EXPECT_EQ(std::pair(kept[0].kind, kept[0].id), std::pair(std::uint8_t{8}, committed->keys[0].record.id));
  commit_done(std::size_t{1});

  // While a try runs, the page waits: nothing else is sent.
  open_with(a);
  page->go_to("import.next");
  page->start_unlock(line);
  // Sent without a passphrase typed. While this try runs, a start on the other key and a cancel
  // both do nothing; the page is free again after the answer, which here is an internal error.
  page->submit_unlock();
  page->start_unlock(line + 1);
  EXPECT_EQ(page->unlocking(), -1);
  page->cancel();
  EXPECT_TRUE(page->open());
  unlock_done(std::unexpected(CodedError::internal()));
  EXPECT_EQ(ws->wait_count(), 0u);
}


// ---------------------------------------------------------------- key and certificate files

namespace ks = core::hostbook::key_source;

const vault::Bytes kBlob{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9'};
const vault::Bytes kCaBlob{1, 2, 3};

// Cuts the lines down to what the user reads. The key a line stands for is left out and has to be
// checked apart.
std::vector<std::pair<std::string, std::string>> texts(const std::vector<ImportLine>& lines) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& l : lines) out.emplace_back(l.title, l.detail);
  return out;
}

TEST(KeySourceRows, KeyFilesLineByLine) {
  const auto id1 = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b01");
  const auto id2 = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b02");
  const std::string fp = "SHA256:ZGdeNj3VdPaqJbb7ZSELCdQxv0A9jB6iBzLyvPB+9Hk";
  // The other infos are copies of this one with a change in one aspect, so a difference in their
  // lines comes from that change.
  ks::KeyFileInfo plain{.name = "id_work", .algorithm = "ssh-ed25519", .blob = kBlob, .fingerprint = fp};
  auto commented = plain;
  commented.comment = "me@\xe2\x80\xaelaptop";
  auto fido = plain;
  fido.algorithm = "sk-ssh-ed25519@openssh.com";
  fido.fido_metadata = true;
  auto matched = plain;
  // The second name holds an escape character, as used in terminal colour codes. It must be shown
  // as text, like the direction mark in the comment above it.
  matched.matching_keys = {{id1, "work"}, {id2, "work\x1b[31m"}};
  struct Case {
    const char* what;
    ks::KeyFileInfo info;
    std::vector<std::pair<std::string, std::string>> lines;
  };
  const std::vector<Case> cases = {
      {"no comment", plain,
       {{"Name", "id_work"}, {"ssh-ed25519", fp},
        {"Public key only", "Store the public key. You can add the matching private key later."}}},
      {"a comment, made safe", commented,
       {{"Name", "id_work"}, {"ssh-ed25519", fp}, {"Key comment", "me@\\u{202e}laptop"},
        {"Public key only", "Store the public key. You can add the matching private key later."}}},
      {"a security key's file", fido,
       {{"Name", "id_work"}, {"sk-ssh-ed25519@openssh.com", fp},
        {"Public key only", "Import the security key from a JSON export that includes its hardware settings."}}},
      {"two keys here", matched,
       {{"Name", "id_work"}, {"ssh-ed25519", fp}, {"work", id1.to_string()}, {"work\\u{1b}[31m", id2.to_string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = key_source_rows(Language::English, ks::KeySource{c.info, std::nullopt});
    EXPECT_EQ(texts(lines), c.lines);
    // Counts the lines that can be picked. There must be one for each matching key, and none when
    // the file matches no key here.
    std::size_t targets = 0;
    for (const auto& l : lines) targets += l.target_key.has_value();
    EXPECT_EQ(targets, c.info.matching_keys.size());
  }
  EXPECT_NE(texts(key_source_rows(Language::German, ks::KeySource{plain, std::nullopt})), cases[0].lines);
}

TEST(KeySourceRows, CertificatesLineByLine) {
  const auto id = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b03");
  const std::string subject = "SHA256:ZGdeNj3VdPaqJbb7ZSELCdQxv0A9jB6iBzLyvPB+9Hk",
                    ca = "SHA256:A5BYxvLAy0ksUzsKTRTvd8wPeKvMztUofYShogEc+4E";
  ks::CertificateInfo endless{.key_id = "ops", .certified_key = kBlob, .signature_key = kCaBlob,
                              .certified_fingerprint = subject, .signature_fingerprint = ca,
                              .valid_after = 0, .valid_before = UINT64_MAX};
  // The largest 64-bit value means that the certificate does not expire. This one instead ends one
  // second after 9999-12-31 23:59:59, past the last time that is written as a date, so it is shown
  // as the bare number 253402300800.
  auto far = endless;
  far.valid_after = 1577836800;
  far.valid_before = 253402300800;
  far.principals = {"bob", "alice"};
  // Covers three forms: a name with a value, a name alone, and a value with a line break, which is
  // escaped so that it cannot start a line of its own.
  far.critical_options = {{"force-command", "uptime -p"}, {"no-touch-required", ""}, {"source-address", "a\nb"}};
  far.matching_keys = {{id, "work"}};
  EXPECT_EQ(texts(key_source_rows(Language::English, ks::KeySource{endless, std::nullopt})),
            (std::vector<std::pair<std::string, std::string>>{
                {"Key ID", "ops"}, {"Fingerprint of the signed key", subject}, {"Certificate authority", ca},
                {"Identity", "Import the matching key into this vault first."},
                {"Valid from", "1970-01-01 00:00:00 UTC"}, {"Valid until", "No expiry"},
                {"Principals", "No principals listed"}, {"Critical options", "No principals listed"}}));
  EXPECT_EQ(texts(key_source_rows(Language::English, ks::KeySource{far, id})),
            (std::vector<std::pair<std::string, std::string>>{
                {"Key ID", "ops"}, {"Fingerprint of the signed key", subject}, {"Certificate authority", ca},
                {"work", id.to_string()},
                {"Valid from", "2020-01-01 00:00:00 UTC"}, {"Valid until", "253402300800"},
                {"Principals", "bob, alice"}, {"Critical options", "force-command = uptime -p"},
                {"Critical options", "no-touch-required"}, {"Critical options", "source-address = a\\u{a}b"}}));
  // The last second that still gets a date, one less than the value above, so the two together fix
  // the limit.
  EXPECT_EQ(utc_seconds_text(253402300799), "9999-12-31 23:59:59 UTC");
}

struct KeyPage : Page {
  std::vector<std::filesystem::path> key_read;
  std::function<void(Result<std::optional<ks::KeySource>>)> key_done;
  std::optional<ks::KeySource> key_applied;
  std::function<void(Result<std::size_t>)> key_apply_done;

  void SetUp() override {
    with_json = true;
    Page::SetUp();
    // Replaces the page of the base fixture by one that can also read and apply key files. Calls
    // that these tests do not need, such as the list of saved hosts, stay empty here.
    ImportCalls c;
    c.preview = [this](hb::ConfigSource s, std::function<void(Result<hb::ConfigPreview>)> done) {
      previewed.push_back(std::move(s));
      preview_done = std::move(done);
    };
    c.analyse = [this](std::filesystem::path p,
                       std::function<void(Result<std::optional<hb::json_import::Analysis>>)> done) {
      analysed.push_back(std::move(p));
      analyse_done = std::move(done);
    };
    c.key_source = [this](std::filesystem::path p, std::function<void(Result<std::optional<ks::KeySource>>)> done) {
      key_read.push_back(std::move(p));
      key_done = std::move(done);
    };
    c.apply_key = [this](ks::KeySource k, std::function<void(Result<std::size_t>)> done) {
      key_applied = std::move(k);
      key_apply_done = std::move(done);
    };
    c.stored = [this] { ++stored; };
    c.notice = [this](i18n::LocalText t) { notices.push_back(t.in(i18n::Language::English)); };
    page = std::make_unique<ImportPageModel>(*ws, std::move(c));
  }
  // The file read as no JSON export, then as the given source.
  void read(const std::string& path, std::optional<ks::KeySource> k) {
    // Walks a file through the order of tries: first as a JSON export, then as a key or
    // certificate. An empty `k` means it was neither, and the page goes on to read it as an
    // ssh_config.
    page->choose_file();
    page->read_file(QString::fromStdString(path));
    // Calling an empty `std::function` throws, so a page that did not ask for the analysis fails
    // here with a clear message.
    ASSERT_TRUE(analyse_done);
    analyse_done(std::optional<hb::json_import::Analysis>{});
    ASSERT_EQ(key_read.back(), path);
    key_done(std::move(k));
  }
};

TEST_F(KeyPage, AKeyFileWaitsForOneOfItsKeysToBePicked) {
  const auto id1 = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b01");
  const auto id2 = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b02");
  ks::KeyFileInfo k{.name = "id_work", .algorithm = "ssh-ed25519", .blob = kBlob};
  k.matching_keys = {{id1, "work"}, {id2, "work too"}};
  read("/tmp/id_work.pub", ks::KeySource{k, std::nullopt});
  ASSERT_TRUE(page->open());
  EXPECT_FALSE(page->choosing());
  EXPECT_TRUE(previewed.empty());
  // Two keys here match the file and none is chosen, so the page cannot know which one is meant
  // and waits.
  EXPECT_TRUE(page->blocked());
  EXPECT_EQ(page->blocked_text_q(), "Resolve the indicated options before importing this file.");
  EXPECT_TRUE(page->apply_text_q().isEmpty());
  auto lines = page->lines_q();
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[3].toMap().value("targetKey"), QString::fromStdString(id2.to_string()));
  EXPECT_EQ(lines[3].toMap().value("chosen"), false);
  // An id that no line offers is ignored and must not lift the block.
  page->choose_key(QString::fromStdString(RecordId::make().to_string()));  // no line of it
  EXPECT_TRUE(page->blocked());
  page->choose_key(QString::fromStdString(id2.to_string()));
  EXPECT_FALSE(page->blocked());
  EXPECT_EQ(page->lines_q()[3].toMap().value("chosen"), true);
  // One key is chosen at a time, so the other line must stay unmarked.
  EXPECT_EQ(page->lines_q()[2].toMap().value("chosen"), false);
  EXPECT_EQ(page->apply_text_q(), "Apply import");
  page->apply();
  EXPECT_FALSE(page->open());
  ASSERT_TRUE(key_applied);
  EXPECT_EQ(key_applied->chosen_key, id2);
  // Nothing had to be stored, which is still a success: the notice says "0 records", in the
  // plural.
  key_apply_done(std::size_t{0});
  EXPECT_EQ(notices.back(), "Imported 0 records.");
}

TEST_F(KeyPage, WhatBlocksAKeyOrCertificateFile) {
  const auto id = *RecordId::parse("01890a5d-ac96-7a3c-8b2e-0c1d2e3f4b01");
  ks::KeyFileInfo lone{.name = "id_new", .algorithm = "ssh-ed25519", .blob = kBlob};
  auto fido = lone;
  fido.fido_metadata = true;
  auto fido_here = fido;
  fido_here.matching_keys = {{id, "yubikey"}};
  ks::CertificateInfo cert{.key_id = "ops", .certified_key = kBlob, .signature_key = kCaBlob};
  auto cert_here = cert;
  cert_here.matching_keys = {{id, "work"}};
  struct Case {
    const char* what;
    ks::KeySource source;
    bool blocked;
  };
  // A plain key that matches none is stored as a new public key and needs no choice. A security
  // key's file and a certificate both need a key that is here already, so without one they block.
  // The two unblocked matches have their key chosen from the start.
  const std::vector<Case> cases = {
      {"a key matching none", {lone, std::nullopt}, false},
      {"a security key's file matching none", {fido, std::nullopt}, true},
      {"a security key's file matching the one here", {fido_here, id}, false},
      {"a certificate for no key here", {cert, std::nullopt}, true},
      {"a certificate for the key here", {cert_here, id}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    read("/tmp/file.pub", c.source);
    ASSERT_TRUE(page->open());
    EXPECT_EQ(page->blocked(), c.blocked);
    EXPECT_EQ(page->apply_text_q().isEmpty(), c.blocked);
    // Closes the page between cases, so that one case's state cannot decide the next one's result.
    page->cancel();
    EXPECT_FALSE(page->open());
  }
  // Neither a key nor a certificate: the file is an ssh_config after all.
  read("/tmp/config", std::nullopt);
  ASSERT_EQ(previewed.size(), 1u);
  // Each reader passed the file on, so the last one gets the path that the user gave.
  EXPECT_EQ(previewed[0].file, std::filesystem::path("/tmp/config"));
  preview_done(std::unexpected(CodedError::core(ErrorCode::invalid_input)));
  // The file went through three requests. The count shows that each wait was ended by its own
  // answer, also when the last one failed.
  EXPECT_EQ(ws->wait_count(), 0u);
}

}  // namespace
}  // namespace korvane::desktop::workspace::imports
