// An ssh_config with lines the import cannot take, some of them in a file it
// includes: the review names each line and its file (as OpenSSH names them),
// says the line is left out and offers the rest; a setting every host takes
// is told once; no record id shows. Applied, the hosts that parsed are saved,
// and one of them signs in.
#include <algorithm>
#include <regex>
#include <thread>

#include "desktop/tests/acceptance/far_side.h"

namespace korvane::acceptance {
namespace {

class ImportLines : public ::testing::Test {
protected:
  void SetUp() override {
    KORVANE_REQUIRE_PEER(World::available(), "Xvfb, gnome-keyring and sshd as root");
    KORVANE_REQUIRE_PEER(ts::find_program("script").has_value(), "script (util-linux)");
  }
};

using Lines = std::vector<std::pair<std::string, std::string>>;

void read_page(const Look& l, Lines& lines) {
  const auto titles = l.all("import-line-title");
  const auto details = l.all("import-line-detail");
  for (std::size_t i = 0; i < titles.size() && i < details.size(); ++i)
    if (titles[i]->visible) lines.emplace_back(titles[i]->text, details[i]->text);
}

TEST_F(ImportLines, BadLinesAreNamedWithTheirFileAndTheRestIsImported) {
  RemoteUser far;
  Program p(World::get(), "import-lines");
  const auto ssh_dir = p.home()->path() / ".ssh";
  fs::create_directories(ssh_dir);
  const std::string port = std::to_string(World::get().relay().port());
  ts::write_file(ssh_dir / "work.conf",
                 "Host included-c\n"          // 1
                 "  HostName 127.0.0.1\n"
                 "  SetEnv \"open\n"          // 3: the quote never closes
                 "  Port notaport\n");        // 4
  const auto config = p.home()->path() / "config with faults";
  ts::write_file(config,
                 "Include work.conf\n"        // 1
                 "Host parsed-a\n"            // 2
                 "  HostName 127.0.0.1\n"
                 "  Port " + port + "\n"
                 "  User " + far.name() + "\n"
                 "  User \"unclosed\n"        // 6
                 "Host parsed-b\n"            // 7
                 "  HostName 127.0.0.1\n"
                 "  Port notaport\n"          // 9
                 "Host *\n"                   // 10
                 "  ConnectTimeout soon\n");  // 11: one line, three hosts
  auto ready = p.wait([](const Look& l) { return l.shown("new-session") && l.shown("menu-title-0"); }, "the workspace", 60s);
  ASSERT_TRUE(ready) << p.report();

  // File → Import…, the path typed.
  ASSERT_TRUE(choose_file_entry(p, "menu.file.import")) << p.report();
  ASSERT_TRUE(p.wait([](const Look& l) { return l.focused("import-path"); }, "the path field")) << p.report();
  p.type(config.string() + "\n");
  auto review = p.wait([](const Look& l) { return l.shown("import-dialog") && l.shown("apply-import"); }, "the review", 30s);
  ASSERT_TRUE(review) << p.report();
  EXPECT_FALSE(review->shown("import-error")) << p.report();
  p.screenshot("import-lines-1");

  // Every page of the review.
  Lines lines;
  read_page(*review, lines);
  for (int page = 2; review->shown("import.next") && review->find("import.next")->enabled && page < 6; ++page) {
    const std::string before = review->text("import-page-summary");
    p.click(*review, "import.next");
    review = p.wait([&](const Look& l) { return l.text("import-page-summary") != before; }, "the next page");
    ASSERT_TRUE(review) << p.report();
    read_page(*review, lines);
    p.screenshot("import-lines-" + std::to_string(page));
  }
  std::string all;
  for (const auto& [t, d] : lines) all += t + " | " + d + "\n";
  auto count = [&](const std::string& t, const std::string& d) {
    return std::ranges::count(lines, std::pair{t, d});
  };
  const std::string w = "  ·  ";
  const std::string left_out = "Line left out, the rest can be imported";
  EXPECT_EQ(count(left_out, "Line 6" + w + "A quote is not closed."), 1) << all;
  EXPECT_EQ(count(left_out, "Line 3 in ~/.ssh/work.conf" + w + "A quote is not closed."), 1) << all;
  EXPECT_EQ(count("Unsupported value · port", "Line 9  notaport" + w + "parsed-b"), 1) << all;
  EXPECT_EQ(count("Unsupported value · port", "Line 4 in ~/.ssh/work.conf  notaport" + w + "included-c"), 1) << all;
  EXPECT_EQ(count("Unsupported value · connecttimeout", "Line 11  soon" + w + "included-c, parsed-a, parsed-b"), 1) << all;
  auto host = std::ranges::find_if(lines, [](const auto& l) { return l.first == "included-c"; });
  ASSERT_NE(host, lines.end()) << all;
  EXPECT_TRUE(host->second.starts_with("Line 1 in ~/.ssh/work.conf" + w + "New")) << host->second;
  // Each fact once; no record id anywhere.
  for (const auto& l : lines) EXPECT_EQ(count(l.first, l.second), 1) << l.first << " | " << l.second;
  const std::regex id("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  EXPECT_FALSE(std::regex_search(all, id)) << all;

  // Apply takes the rest: the three hosts are saved.
  p.click(*review, "apply-import");
  auto listed = p.wait([](const Look& l) {
    std::vector<std::string> names;
    for (const auto* n : l.starting("host-name-")) names.push_back(n->text);
    auto has = [&](const char* n) { return std::ranges::find(names, n) != names.end(); };
    return l.shown("host-list-page") && !l.shown("wait-layer") && has("parsed-a") && has("parsed-b") && has("included-c");
  }, "the imported hosts", 30s);
  ASSERT_TRUE(listed) << p.report();
  p.screenshot("import-lines-saved");

  // The host whose bad line was left out still signs in with what parsed.
  std::string id_a;
  for (const auto* n : listed->starting("host-name-"))
    if (n->text == "parsed-a") id_a = n->name.substr(std::string("host-name-").size());
  ASSERT_FALSE(id_a.empty());
  std::this_thread::sleep_for(500ms);  // the notice above the list settles
  auto settled = p.look();
  ASSERT_TRUE(settled);
  p.click(*settled, "connect-" + id_a);
  HostSteps steps{p, far};
  ASSERT_TRUE(steps.trust_key()) << p.report();
  ASSERT_TRUE(steps.give_password()) << p.report();
  ASSERT_TRUE(p.wait_prompt(60s)) << p.report();
  const auto mark = "kv-lines-" + std::to_string(::getpid());
  p.type("echo " + mark + "\n");
  EXPECT_TRUE(ts::wait_until([&] { return far.received().find("echo " + mark) != std::string::npos; }, 20s, 100ms));
  EXPECT_EQ(p.qml_warnings(), "");
}

}  // namespace
}  // namespace korvane::acceptance
