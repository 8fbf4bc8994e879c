#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "desktop/i18n/text.h"
#include "testsupport/testsupport.h"

namespace korvane::desktop::i18n {
namespace {

constexpr auto EN = Language::English;
constexpr auto DE = Language::German;

std::set<std::string> placeholders(std::string_view t) {
  static const std::regex re(R"((^|[^{])\{([a-z_]+)\}(?!\}))");
  std::set<std::string> out;
  std::string s(t);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    out.insert((*it)[2]);
  return out;
}

TEST(I18nText, LooksUpWholeKeysByteForByte) {
  EXPECT_EQ(text("nav.more", EN), "More");
  EXPECT_EQ(text("nav.more", DE), "Mehr");
  EXPECT_EQ(text("nav.keys", EN), "Keys");
  EXPECT_EQ(text("nav.keys", DE), "Schlüssel");
  for (std::string_view bad : {"NAV.MORE", "nav.more ", "nav.mor", "Nav.more", "nav.more.x.y.z.q.r.s.t.u.v.w.x.y.z.a.b.c.d.ef"}) {
    EXPECT_FALSE(text(bad, EN)) << bad;
    EXPECT_EQ(tr(EN, bad), "") << bad;
  }
  EXPECT_FALSE(text("abcdefg", EN));                          // 7 bytes
  EXPECT_FALSE(text(std::string(45, 'a'), EN));                // 45 bytes
  EXPECT_TRUE(text("devices.remove.option_device_key_hosts.other", DE));  // 44 bytes
}

TEST(I18nText, TrFillsEveryAppPlaceholder) {
  EXPECT_EQ(tr(EN, "startup.instance"),
            "Korvane is already running but did not respond. Quit it, then start Korvane again.");
  EXPECT_EQ(tr(DE, "startup.instance"),
            "Korvane läuft bereits, antwortet aber nicht. Beende es und starte Korvane dann erneut.");
  EXPECT_EQ(tr(EN, "startup.storage"),
            "Cannot open the application data folder. Check its location and permissions, then start again.");
}

TEST(I18nText, PluralPicksOneOnlyForOne) {
  struct Case { std::uint64_t n; Language l; const char* want; };
  for (auto c : {Case{1, EN, "1 day ago"}, Case{1, DE, "vor 1 Tag"}, Case{0, EN, "0 days ago"},
                 Case{2, DE, "vor 2 Tagen"}, Case{1000, EN, "1000 days ago"},
                 Case{18446744073709551615ull, EN, "18446744073709551615 days ago"}}) {
    EXPECT_EQ(plural(c.l, "common.time_ago.days", c.n), c.want) << c.n;
  }
  EXPECT_EQ(plural(EN, "common.time_ago.weeks", 3), "");
  EXPECT_EQ(plural(EN, "terminal.search", 2), "");  // no ".other": its caller picks none/one/many
}

TEST(I18nText, SnippetVariablesPassThrough) {
  auto cmd = tr(EN, "snippets.sample.restart_service.command");
  EXPECT_NE(cmd.find("{{service}}"), std::string::npos);
  EXPECT_NE(tr(DE, "snippets.sample.restart_service.command").find("{{dienst}}"), std::string::npos);
}

// Whole-table checks on the compiled table.
TEST(I18nTable, EveryEntryIsCompleteAndConsistent) {
  const std::set<std::string_view> multiline = {"settings.appearance.sample",
                                                "snippets.sample.restart_service.command"};
  const std::regex key_re(R"(^[a-z0-9_]+(\.[a-z0-9_]+){1,4}$)");
  std::set<std::string_view> keys;
  for (const auto& e : entries()) keys.insert(e.key);
  EXPECT_EQ(keys.size(), entries().size()) << "duplicate keys";
  for (const auto& e : entries()) {
    SCOPED_TRACE(std::string(e.key));
    EXPECT_TRUE(std::regex_match(std::string(e.key), key_re));
    EXPECT_GE(e.key.size(), 8u);
    EXPECT_LE(e.key.size(), 44u);
    EXPECT_GE(e.en.size(), 2u);
    EXPECT_GE(e.de.size(), 2u);
    EXPECT_EQ(placeholders(e.en), placeholders(e.de));
    EXPECT_EQ(e.en.find('\t'), std::string_view::npos);
    EXPECT_EQ(e.de.find('\t'), std::string_view::npos);
    if (!multiline.contains(e.key)) {
      EXPECT_EQ(e.en.find('\n'), std::string_view::npos);
      EXPECT_EQ(e.de.find('\n'), std::string_view::npos);
    }
    EXPECT_EQ(e.en.find("Korvane"), std::string_view::npos) << "use {app}";
    EXPECT_EQ(text(e.key, EN), e.en);
    EXPECT_EQ(text(e.key, DE), e.de);
    for (std::string_view form : {".one", ".other"}) {
      if (!e.key.ends_with(form)) continue;
      std::string base(e.key.substr(0, e.key.size() - form.size()));
      if (keys.contains(base + ".many")) continue;
      EXPECT_TRUE(keys.contains(base + ".one") && keys.contains(base + ".other"));
    }
  }
  for (auto k : multiline) EXPECT_NE(text(k, EN)->find('\n'), std::string_view::npos) << k;
}

// Every key the start-up, the window, the error view and the placeholders show.
TEST(I18nTable, KeysUsedBySourcesExist) {
  for (const char* k : {"startup.instance", "startup.storage", "startup.fonts", "startup.runtime", "startup.shell",
                        "startup.window", "menu.file.quit", "workspace.save_failed", "workspace.busy",
                        "nav.hosts", "nav.sessions", "nav.keys", "nav.snippets", "nav.tunnels", "nav.files",
                        "nav.settings", "a11y.main_navigation"}) {
    EXPECT_TRUE(text(k, EN) && text(k, DE)) << k;
  }
}

testsupport::CommandResult run_generator(const std::filesystem::path& keys, const std::filesystem::path& en,
                                     const std::filesystem::path& de, const std::filesystem::path& out) {
  return testsupport::run({"python3", KORVANE_SOURCE_DIR "/desktop/i18n/gen_table.py", keys.string(), en.string(),
                           de.string(), out.string()});
}

// The generator refuses tables that disagree.
TEST(I18nTable, GeneratorRefusesBadTables) {
  testsupport::TempDir dir;
  struct Case { const char* keys; const char* en; const char* de; };
  for (auto c : {Case{"startup.fonts\n", "startup.fonts\tA {x}\n", "startup.fonts\tB\n"},
                 Case{"startup.fonts\n", "startup.fonts\tAb\n", "startup.other\tAb\n"},
                 Case{"startup.fonts\n", "startup.fonts\tA\\nB\n", "startup.fonts\tA B\n"},
                 Case{"common.x_y.one\n", "common.x_y.one\tAb\n", "common.x_y.one\tAb\n"},
                 Case{"startup.fonts\n", "startup.fonts\t\n", "startup.fonts\tAb\n"}}) {
    testsupport::write_file(dir / "keys.txt", c.keys);
    testsupport::write_file(dir / "en.tsv", c.en);
    testsupport::write_file(dir / "de.tsv", c.de);
    auto r = run_generator(dir / "keys.txt", dir / "en.tsv", dir / "de.tsv", dir / "out.inc");
    EXPECT_NE(r.status, 0) << c.en << r.output;
  }
}

// The checked-in tables hold exactly the keys of keys.txt; a table that drops,
// adds or misspells one of them fails the build with a message naming the key.
TEST(I18nTable, GeneratorChecksTheKeyList) {
  const std::filesystem::path src = KORVANE_SOURCE_DIR "/desktop/i18n";
  testsupport::TempDir dir;
  auto ok = run_generator(src / "keys.txt", src / "en.tsv", src / "de.tsv", dir / "out.inc");
  ASSERT_EQ(ok.status, 0) << ok.output;

  auto edited = [&](const std::filesystem::path& from, const std::string& drop, const std::string& add) {
    std::ifstream in(from);
    std::string out, line;
    while (std::getline(in, line)) {
      if (!drop.empty() && line.starts_with(drop + "\t")) continue;
      out += line + "\n";
    }
    return out + add;
  };
  struct Case { const char* name; std::string drop; std::string add; std::vector<std::string> messages; };
  for (const auto& c : {Case{"missing", "nav.more", "", {"nav.more: missing from the tables"}},
                        Case{"extra", "", "nav.printer\tPrinter\n", {"nav.printer: not in the key list"}},
                        Case{"misspelt", "nav.keys", "nav.kyes\tKeys\n",
                             {"nav.keys: missing from the tables", "nav.kyes: not in the key list (misspelt nav.keys?)"}}}) {
    SCOPED_TRACE(c.name);
    testsupport::write_file(dir / "en.tsv", edited(src / "en.tsv", c.drop, c.add));
    testsupport::write_file(dir / "de.tsv", edited(src / "de.tsv", c.drop, c.add));
    auto r = run_generator(src / "keys.txt", dir / "en.tsv", dir / "de.tsv", dir / "bad.inc");
    EXPECT_NE(r.status, 0);
    for (const auto& m : c.messages) EXPECT_NE(r.output.find(m), std::string::npos) << r.output;
  }
}

// Every counted base of the key list has both forms in the compiled table.
TEST(I18nTable, CountedBasesHaveBothForms) {
  std::set<std::string> bases;
  for (const auto& e : entries())
    if (e.key.ends_with(".other")) bases.insert(std::string(e.key.substr(0, e.key.size() - 6)));
  EXPECT_EQ(bases.size(), 50u);  // with the keys page's "and N others" and a folder's "N more items"
  // The catalogue plus the paste notice for control characters, the vault's own
  // notices (new recovery words among them), the two lines of a password the vault did not save, and the Files
  // page's upload button, clear button and local-conflict line, the lock's
  // two notices (a failed core lock, unread lock settings) and "Lock now", the
  // keys page's own texts (its forms, notices and agent line), the known
  // hosts preview's line for revocations it cannot read, the legal panel's
  // privacy policy, the terminal page's blinking cursor, and the edited files'
  // two lines for a copy no program opened, and the server's pane's three
  // lines naming a folder it could not open.
  // and the paste bound, the file chooser's failure and the proxy summary line,
  // and the import review's key file lines and the pane keys' names,
  // the editor's question about a saved password of the old address, the
  // keys page's install line and import refusals, and the update reset,
  // and the import review's unreadable lines, their files and reasons, and the update dialog's "Later",
  // the keys page's "no comment" and its replacement's two step lines,
  // and a plain shell's finished command (done, failed) and the Sessions page's line for a host
  // that forwards no socket, and the tmux tab's close and rename buttons,
  // and its buttons that rename and close the whole session,
  // and the general settings' choice whether a connect looks for tmux and Herdr,
  // and the import's count of records written,
  // and the reason a transfer skipped a file that is already the same there,
  // and the Sessions page's line for a session whose herdr does not answer,
  // and the known hosts' store limit, the import's files it does not read, its
  // marks of changed records, its left-out routes, held keys and its hint,
  // and a line for each storage failure, the join's body when the password joins too,
  // and the target's line after a certificate was declined (the old join body gone),
  // and a failed transfer's reasons, the files still going when the program
  // quits, and the recording's own file chooser,
  // and the groups page's refusal of a deletion that would move a saved password,
  // and the host editor's question when the host changed elsewhere meanwhile,
  // and a failed sync's state line with the last good one, and a storage out of time,
  // and the notice of a support link no browser opened, with its copy button,
  // and what a folder transfer left behind, each with its reason,
  // and the labels the import review names changed fields by,
  // and a device that has not joined the storage's vault, an agent card
  // whose answers cannot be read, and the import's records a field the
  // export left out can touch.
  EXPECT_EQ(entries().size(), 1958u);
  for (const auto& b : bases) {
    EXPECT_TRUE(text(b + ".one", EN) && text(b + ".other", DE)) << b;
    EXPECT_NE(text(b + ".one", EN), text(b + ".other", EN)) << b;  // English tells one from many
  }
}

}  // namespace
}  // namespace korvane::desktop::i18n
